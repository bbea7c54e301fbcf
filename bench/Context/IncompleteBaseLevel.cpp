// CPU time of the module per terrainPreRender while the base level stays incomplete (its tiles
// never arrive), and of the terrainUpdate that builds the levels and preloads the coarsest tiles,
// for a single-level terrain of 32 x 32 to 1024 x 1024 tiles of 4 posts. The base level is
// walked one band of tiles per frame and the preload pins a bounded number of tiles, so both
// times should stay flat once the terrain has more tiles than those bounds, instead of growing
// with its tile count. A silent device keeps the device's share out of the measurement.
// Argument: tiles per side.

#include "Context/TerrainContext.h"
#include "support/LevelSource.h"
#include "support/SilentDevice.h"

#include <Varn/Foundation/Log.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace
{
using namespace Varn;
using namespace Varn::Testing;

struct IncompleteTerrain
{
    explicit IncompleteTerrain(int tiles)
    {
        terrain = terrainCreate();
        terrainInitializeInstance(terrain, &device);
        ClipmapParameters parameters;
        parameters.clipmapSize = 255;
        terrainSetParameters(terrain, &parameters);
        height = std::make_shared<LevelSource>(Format::R32_FLOAT, 4);
        height->addLevel(tiles * 4, tiles * 4);
        terrain->setRasterSources(height, {});
        record.device = &device;
        record.context = &device;
        record.projectionMatrix[5] = 1.7320508f;
        record.projectionMatrix[11] = -1.0f;
        record.projectionMatrix[15] = 0.0f;
    }
    ~IncompleteTerrain() { terrainDestroy(terrain); }

    SilentDevice device;
    Terrain* terrain = nullptr;
    std::shared_ptr<LevelSource> height;
    FrameRecord record;
};

void update(benchmark::State& state)
{
    Log::setSink([](const LogMessage&) {});
    for (auto _ : state) {
        IncompleteTerrain world(int(state.range(0)));
        const auto start = std::chrono::steady_clock::now();
        terrainUpdate(world.terrain);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    Log::resetSink();
}

void preRender(benchmark::State& state)
{
    Log::setSink([](const LogMessage&) {});
    IncompleteTerrain world(int(state.range(0)));
    terrainUpdate(world.terrain);
    // The first passes over the base level make its tile records; the timed frames find them.
    for (int warmUp = 0; warmUp < 64; ++warmUp) {
        terrainPreRender(world.terrain, &world.record);
        terrainPostRender(world.terrain, &world.record);
        world.height->requests.clear();
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(terrainPreRender(world.terrain, &world.record));
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        terrainPostRender(world.terrain, &world.record);
        world.height->requests.clear();
    }
    Log::resetSink();
}

void arguments(benchmark::internal::Benchmark* benchmark)
{
    for (int tiles : {32, 128, 512, 1024})
        benchmark->Arg(tiles);
    benchmark->ArgNames({"tiles"});
    benchmark->Unit(benchmark::kMicrosecond);
    benchmark->UseManualTime();
}

BENCHMARK(update)->Apply(arguments);
BENCHMARK(preRender)->Apply(arguments);
} // namespace
