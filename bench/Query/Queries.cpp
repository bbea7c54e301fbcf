// Height queries of 10^4 points spread over a terrain of 8 levels (0..8 x 0..4 degrees, tiles of
// 16 posts; the finest level has 256 x 128 tiles), answered at the finest level through the
// progressive steps 0, 1, 2, 4 and 7.
//
// - AnsweredWithTilesCached: every tile the points need is loaded and cached; each iteration posts
//   the query and processes it until its finest answer. Reported: points answered per second.
// - FramesToFinestAnswer: the cache starts empty (the source is invalidated between iterations);
//   every frame processes the queries and the host then completes every tile asked for, so tiles
//   arrive one frame after they are requested. Reported: frames from posting to the finest answer.
//
// The device is the silent device of the tests; tiles are completed on the calling thread.

#include "Context/TerrainContext.h"
#include "support/SilentDevice.h"
#include "support/TileHost.h"

#include <Varn/Foundation/Log.h>
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using namespace Varn;
using namespace Varn::Testing;

constexpr int Levels = 8;
constexpr int PostsPerTile = 16;
constexpr int Points = 10000;
constexpr uint64_t SourceId = 900;

int finestAnswers = 0;
void countFinest(const QueryResult* result)
{
    if (result->level == Levels - 1)
        ++finestAnswers;
}

class QueryBench
{
public:
    QueryBench()
    {
        Log::setSink([](const LogMessage&) {});
        terrain = terrainCreate();
        terrainInitializeInstance(terrain, &device);
        RasterSourceDescriptor descriptor =
            host.descriptor(SourceId, Levels, PostsPerTile, 1u << 31, SourceKeepTileData);
        terrainSetRasterSources(terrain, &descriptor, nullptr, nullptr, 0);
        terrainUpdate(terrain);
        record.device = &device;
        record.context = &device;
        terrainPostRender(terrain, &record);
        serve();

        std::mt19937 random(5);
        std::uniform_real_distribution<double> longitude(0.0, 8.0);
        std::uniform_real_distribution<double> latitude(0.0, 4.0);
        for (int i = 0; i < Points; ++i) {
            positions.push_back(longitude(random));
            positions.push_back(latitude(random));
        }
        texels = TileTexels::make(PostsPerTile, PostsPerTile, Format::R32_FLOAT);
    }
    ~QueryBench()
    {
        host.drain();
        terrainDestroy(terrain);
        terrainDisposeRasterSource(SourceId);
        Log::resetSink();
    }

    void post()
    {
        TerrainQuery query;
        query.positions = positions.data();
        query.valueCount = int32_t(positions.size());
        query.level = -1;
        terrainPostQuery(terrain, &query, &countFinest);
    }

    // Completes every tile asked for so far; returns how many.
    size_t serve()
    {
        const std::vector<TileRequest> requests = host.takeRequests();
        for (const TileRequest& request : requests)
            request.complete(texels.record());
        return requests.size();
    }

    // Frames (process, then the host's tiles) until the query's finest answer.
    int64_t runToFinest()
    {
        const int before = finestAnswers;
        int64_t frames = 0;
        while (finestAnswers == before) {
            terrainProcessQueries(terrain);
            serve();
            ++frames;
        }
        return frames;
    }

    SilentDevice device;
    TileHost host;
    Terrain* terrain = nullptr;
    FrameRecord record;
    std::vector<double> positions;
    TileTexels texels;
};

void AnsweredWithTilesCached(benchmark::State& state)
{
    QueryBench bench;
    bench.post();
    bench.runToFinest(); // loads and caches every tile the points need
    for (auto _ : state) {
        bench.post();
        bench.runToFinest();
    }
    state.SetItemsProcessed(state.iterations() * Points);
}

void FramesToFinestAnswer(benchmark::State& state)
{
    QueryBench bench;
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        terrainInvalidateRasterSource(bench.terrain, SourceId, false);
        state.ResumeTiming();
        bench.post();
        frames += bench.runToFinest();
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * Points);
}

BENCHMARK(AnsweredWithTilesCached)->Unit(benchmark::kMillisecond);
BENCHMARK(FramesToFinestAnswer)->Unit(benchmark::kMillisecond);
} // namespace
