// CPU time of the module per terrainPreRender in steady state, for a stationary and a moving
// camera, with 5, 10 and 20 elevation levels (and an imagery layer beside them) on terrains of
// 2 x 2 to 256 x 256 tiles of 64 posts at the coarsest level, each level twice as wide. The time
// should grow with the number of levels, and not with the size of the terrain. Only the
// pre-render itself is timed.
//
// A level is at most 2^30 posts wide (post indices are 32-bit): where doubling would make it
// wider, the level covers the western and southern 2^30 posts, and the camera stays over the part
// that every level covers.
//
// Two devices: the recording device of the unit tests, whose text records of every call are part
// of the measured time (the records are dropped between iterations, outside the timing), and a
// silent device whose calls cost next to nothing, so that the module's own time shows. Tiles load
// between frames (outside the timing), as a host's loaders would deliver them: in the steady state
// the levels under a moving camera request and draw the tiles their strips expose.
// Arguments: levels, moving (0 or 1), tiles per side of the coarsest level.

#include "Context/TerrainContext.h"
#include "support/ImmediateLoader.h"
#include "support/LevelSource.h"
#include "support/RecordingDevice.h"
#include "support/SilentDevice.h"
#include "support/TerrainInternals.h"

#include <Varn/Foundation/Log.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace Varn;
using namespace Varn::Testing;

IContext& frameContext(RecordingDevice& device)
{
    return device.createContext("frame");
}
IContext& frameContext(SilentDevice& device)
{
    return device;
}
void dropRecords(RecordingDevice& device)
{
    device.clearCalls();
}
void dropRecords(SilentDevice&) {}

constexpr int64_t MaxLevelPosts = int64_t(1) << 30;

/// `levelCount` levels of `tiles` x `tiles` tiles of 64 posts at level 0, doubling per level, each
/// clipped to MaxLevelPosts posts per side.
std::shared_ptr<LevelSource> clippedPyramid(int levelCount, int tiles, Format format)
{
    auto source = std::make_shared<LevelSource>(format, 64);
    for (int level = 0; level < levelCount; ++level) {
        const int posts = int(std::min<int64_t>(MaxLevelPosts, (int64_t(tiles) << level) * 64));
        source->addLevel(posts, posts);
    }
    return source;
}

template <typename Device> void preRender(benchmark::State& state)
{
    const int levels = int(state.range(0));
    const bool moving = state.range(1) != 0;
    const int tiles = int(state.range(2));
    Log::setSink([](const LogMessage&) {});

    Device device;
    Terrain* terrain = terrainCreate();
    terrainInitializeInstance(terrain, &device);
    ClipmapParameters parameters;
    parameters.clipmapSize = 255;
    parameters.normalMaps = 1;
    parameters.imageryResolution[0] = 1.0;
    terrainSetParameters(terrain, &parameters);
    auto height = clippedPyramid(levels, tiles, Format::R32_FLOAT);
    auto imagery = clippedPyramid(levels, tiles, Format::R8G8B8A8_UNORM);
    ImmediateLoader heightLoader(*height);
    ImmediateLoader imageryLoader(*imagery);
    terrain->setRasterSources(height, {imagery});

    FrameRecord record;
    record.device = &device;
    record.context = &frameContext(device);
    record.projectionMatrix[5] = 1.7320508f;
    record.projectionMatrix[11] = -1.0f;
    record.projectionMatrix[15] = 0.0f;
    // Low over the middle of the terrain, so that every level is active. A moving camera flies
    // east and back at 3 posts of the finest level per frame, turning every 64 frames: the finest
    // level writes strips of 3 posts in every frame, each coarser level half as many.
    const double finestSpacing = 1.0 / (64.0 * double(int64_t(1) << (levels - 1)));
    const double middle = std::min(tiles / 2.0, double(MaxLevelPosts) * finestSpacing / 2.0);
    const double lowest = 1e-3 * finestSpacing * 255;
    int64_t frame = 0;
    auto place = [&] {
        const int64_t phase = frame % 128;
        const int64_t posts = 3 * (phase < 64 ? phase : 128 - phase);
        record.cameraPosition[0] = middle + (moving ? double(posts) * finestSpacing : 0.0);
        record.cameraPosition[1] = middle;
        record.cameraPosition[2] = lowest;
    };
    auto step = [&] {
        place();
        terrainUpdate(terrain);
        terrainPreRender(terrain, &record);
        terrainPostRender(terrain, &record);
        heightLoader.loadRequested();
        imageryLoader.loadRequested();
        ++frame;
    };
    // The warm-up flies the whole path twice and takes every notice as it comes; then the
    // per-frame budget of 2 holds.
    record.tileBudget = 1 << 20;
    for (int warmUp = 0; warmUp < 256; ++warmUp)
        step();
    record.tileBudget = 2;
    if (internals(terrain).clipmap.getActiveLevel() + 1 != internals(terrain).levels.terrainLevels.size())
        state.SkipWithError("not every level is active");

    const ClipmapLevel& finest = internals(terrain).levels.terrainLevels.back();
    int64_t framesMoved = 0;
    for (auto _ : state) {
        place();
        const Extent before = finest.extent;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(terrainPreRender(terrain, &record));
        const auto end = std::chrono::steady_clock::now();
        framesMoved += finest.extent != before ? 1 : 0;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        terrainPostRender(terrain, &record);
        heightLoader.loadRequested();
        imageryLoader.loadRequested();
        dropRecords(device);
        ++frame;
    }
    state.counters["levels"] = double(internals(terrain).levels.terrainLevels.size());
    // The share of frames in which the finest level moved: 1 for a moving camera, 0 for a
    // stationary one.
    state.counters["moved"] = double(framesMoved) / double(std::max<int64_t>(1, int64_t(state.iterations())));
    terrainDestroy(terrain);
    Log::resetSink();
}

void arguments(benchmark::internal::Benchmark* benchmark)
{
    for (int tiles : {2, 4, 16, 64, 256})
        for (int moving : {0, 1})
            for (int levels : {5, 10, 20})
                benchmark->Args({levels, moving, tiles});
    benchmark->ArgNames({"levels", "moving", "tiles"});
    benchmark->Unit(benchmark::kMicrosecond);
    // Only the pre-render is timed; the post-render and dropping the records are not.
    benchmark->UseManualTime();
    // On a shared machine a repetition is now and then slowed as a whole by other work: the
    // fastest of several repetitions, run interleaved with the other sizes
    // (--benchmark_enable_random_interleaving), compares the sizes with that noise left out.
    benchmark->ComputeStatistics("min", [](const std::vector<double>& values) {
        return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
    });
}

BENCHMARK_TEMPLATE(preRender, RecordingDevice)->Apply(arguments);
BENCHMARK_TEMPLATE(preRender, SilentDevice)->Apply(arguments);
} // namespace
