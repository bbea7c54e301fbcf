#include "Raster/BridgeRasterSource.h"
#include "Raster/RasterSourceRegistry.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
constexpr int Posters = 4;
constexpr int QueriesPerPoster = 60;
constexpr int Levels = 4;
constexpr int TileSide = 8;

// What the render thread heard of each query: its levels in order.
std::mutex heardLock;
std::map<uint64_t, std::vector<int32_t>> heard;

void hear(const QueryResult* result)
{
    std::lock_guard<std::mutex> guard(heardLock);
    heard[result->id].push_back(result->level);
}

// Loader threads: each completes the oldest request with four-byte texels (read as floats by the
// elevation source and as colours by the imagery source), a few without data.
class Loaders
{
public:
    explicit Loaders(TileHost& tileHost) : host(tileHost)
    {
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([this, i] { run(i); });
    }
    ~Loaders() { stop(); }
    void stop()
    {
        stopping.store(true);
        for (std::thread& thread : threads) {
            if (thread.joinable())
                thread.join();
        }
    }

private:
    void run(int index)
    {
        std::mt19937 random(index);
        TileTexels texels = TileTexels::make(TileSide, TileSide, Format::R32_FLOAT, uint8_t(index));
        while (!stopping.load()) {
            TileRequest request;
            if (!host.waitForRequest(request, std::chrono::milliseconds(2)))
                continue;
            // The texels are four bytes each whatever the source's format says.
            texels.data.format =
                request.closure->sourceId % 2 == 0 ? uint16_t(Format::R8G8B8A8_UNORM) : uint16_t(Format::R32_FLOAT);
            RasterTileLoadData empty;
            request.complete(random() % 16 == 0 ? &empty : texels.record());
        }
    }

    TileHost& host;
    std::vector<std::thread> threads;
    std::atomic<bool> stopping{false};
};

class QueryConcurrency : public TerrainFixture
{
protected:
    // Elevation source `first` (odd) and imagery source `first + 1` (even).
    void setSources(uint64_t first)
    {
        RasterSourceDescriptor height = sourceDescriptor(first, Levels, TileSide, 1u << 30, SourceKeepTileData);
        RasterSourceDescriptor imagery = sourceDescriptor(first + 1, Levels, TileSide, 1u << 30, SourceKeepTileData);
        imagery.format = static_cast<uint16_t>(Format::R8G8B8A8_UNORM);
        terrainSetRasterSources(terrain, &height, nullptr, &imagery, 1);
    }
};

// Four threads post elevation and imagery queries (some with points outside, some without points)
// while the render thread processes them, the loaders complete tiles, and the render thread now and
// then invalidates a source, replaces both sources and rebuilds the levels. Once the posting and
// the churn stop, every query completes with its levels in increasing order up to the finest, and no
// tile is left pinned by a query.
TEST_F(QueryConcurrency, PostersLoadersAndTheRenderThreadShareTheQueries)
{
    {
        std::lock_guard<std::mutex> guard(heardLock);
        heard.clear();
    }
    ClipmapParameters parameters;
    parameters.imageryResolution[0] = 1.0;
    terrainSetParameters(terrain, &parameters);
    setSources(1);
    terrainUpdate(terrain);

    Loaders loaders(host);
    std::atomic<int> postersDone{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < Posters; ++p) {
        posters.emplace_back([this, p, &postersDone] {
            std::mt19937 random(100 + p);
            std::uniform_real_distribution<double> longitude(-0.5, 8.5);
            std::uniform_real_distribution<double> latitude(-0.5, 4.5);
            for (int q = 0; q < QueriesPerPoster; ++q) {
                std::vector<double> positions(2 * (random() % 6));
                for (size_t i = 0; i < positions.size(); i += 2) {
                    positions[i] = longitude(random);
                    positions[i + 1] = latitude(random);
                }
                if (!positions.empty() && random() % 8 == 0)
                    positions[0] = std::numeric_limits<double>::quiet_NaN();
                TerrainQuery query;
                query.id = uint64_t(p) * 1000 + uint64_t(q);
                query.positions = positions.data();
                query.valueCount = int32_t(positions.size());
                query.layer = int32_t(random() % 2);
                query.level = -1;
                terrainPostQuery(terrain, &query, &hear);
                // Spread over the render thread's rounds, so that posts meet processing, swaps and purges.
                std::this_thread::sleep_for(std::chrono::microseconds(100 + random() % 200));
            }
            postersDone.fetch_add(1);
        });
    }

    uint64_t first = 1;
    for (int round = 0; postersDone.load() < Posters || round < 200; ++round) {
        terrainUpdate(terrain);
        terrainPostRender(terrain, &record);
        terrainProcessQueries(terrain);
        if (round % 37 == 36)
            terrainInvalidateRasterSource(terrain, first, round % 2 == 0);
        if (round % 53 == 52) {
            first = first == 1 ? 3 : 1;
            setSources(first);
        }
    }
    for (std::thread& poster : posters)
        poster.join();

    // No more churn: the queries finish as their tiles arrive.
    for (int round = 0; round < 4000 && internals(terrain).queryHandler.pendingCount() != 0; ++round) {
        terrainUpdate(terrain);
        terrainPostRender(terrain, &record);
        terrainProcessQueries(terrain);
        if (round % 16 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(internals(terrain).queryHandler.pendingCount(), 0u);
    loaders.stop();

    {
        std::lock_guard<std::mutex> guard(heardLock);
        EXPECT_EQ(heard.size(), size_t(Posters * QueriesPerPoster));
        for (const auto& [id, levels] : heard) {
            ASSERT_FALSE(levels.empty()) << id;
            EXPECT_EQ(levels.back(), Levels - 1) << id;
            for (size_t i = 1; i < levels.size(); ++i)
                EXPECT_LT(levels[i - 1], levels[i]) << id;
        }
    }

    // Level 0 is pinned by the terrain's own preload; the finer tiles only by queries, all done.
    for (const RasterSourceSubscription* subscription :
         {&internals(terrain).heightSubscription, &internals(terrain).imagerySubscriptions[0]}) {
        RasterSource& source = *subscription->rasterSource;
        std::lock_guard<std::mutex> guard(source.getCacheLock());
        for (const RasterLevel& level : source.getLevels()) {
            if (level.getLevel() == 0)
                continue;
            for (int y = 0; y < level.getLatitudePosts() / TileSide; ++y) {
                for (int x = 0; x < level.getLongitudePosts() / TileSide; ++x)
                    EXPECT_EQ(source.getTile({level.getLevel(), x, y})->usage.load(), 0);
            }
        }
    }
}
} // namespace
