// CPU time of the module's render passes (the depth pass with its depth-only and depth-query
// renderings, then the colour pass) on a device that records nothing, for 5, 10 and 20 elevation
// levels with an imagery layer and normal maps, clipmap size 255, a stationary camera low over the
// middle so that every level is active, and culling on and off. Only the two passes are timed;
// the pre-render and post-render run between iterations. Draws per frame are reported.
// Arguments: levels, culling (0 or 1).

#include "Context/TerrainContext.h"
#include "support/ImmediateLoader.h"
#include "support/LevelSource.h"
#include "support/SilentDevice.h"
#include "support/TerrainInternals.h"

#include <Varn/Foundation/Log.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <memory>

namespace
{
using namespace Varn;
using namespace Varn::Testing;

void passes(benchmark::State& state)
{
    const int levels = int(state.range(0));
    const bool culling = state.range(1) != 0;
    Log::setSink([](const LogMessage&) {});

    SilentDevice device;
    Terrain* terrain = terrainCreate();
    terrainInitializeInstance(terrain, &device);
    ClipmapParameters parameters;
    parameters.clipmapSize = 255;
    parameters.normalMaps = 1;
    parameters.imageryResolution[0] = 1.0;
    terrainSetParameters(terrain, &parameters);
    RenderOptions options;
    options.blockCulling = culling ? 1 : 0;
    terrainSetRenderOptions(terrain, &options);
    const int tiles = 4;
    auto height = LevelSource::pyramid(levels, tiles, tiles, 64);
    auto imagery = LevelSource::pyramid(levels, tiles, tiles, 64, Format::R8G8B8A8_UNORM);
    ImmediateLoader heightLoader(*height);
    ImmediateLoader imageryLoader(*imagery);
    terrain->setRasterSources(height, {imagery});

    FrameRecord record;
    record.device = &device;
    record.context = &device;
    record.viewport[2] = 1280;
    record.viewport[3] = 720;
    record.projectionMatrix[5] = 1.7320508f;
    record.projectionMatrix[11] = -1.0f;
    record.projectionMatrix[15] = 0.0f;
    const PreprocessorDefinitions noDefinitions;
    record.viewEffects = {{device.loadEffect("TerrainVS", "TerrainColorPS", noDefinitions, 0),
                           device.loadEffect("TerrainVS", "TerrainDepthPS", noDefinitions, 0), InvalidHandle}};
    record.terrainEffectCallback = [](EffectHandle) {};
    const double finestSpacing = 1.0 / (64.0 * double(int64_t(1) << (levels - 1)));
    record.cameraPosition[0] = tiles / 2.0;
    record.cameraPosition[1] = tiles / 2.0;
    record.cameraPosition[2] = 1e-3 * finestSpacing * 255;
    // A frustum that keeps the half-space west of the camera: culling has work to do and removes
    // about half of the blocks.
    record.cullingPlanes[0][0] = 1.0f;
    record.cullingPlanes[0][3] = 0.0f;
    record.cullingCameraPosition[0] = record.cameraPosition[0];
    record.cullingCameraPosition[1] = record.cameraPosition[1];

    auto prepare = [&] {
        terrainUpdate(terrain);
        terrainPreRender(terrain, &record);
    };
    record.tileBudget = 1 << 20;
    for (int warmUp = 0; warmUp < 8; ++warmUp) {
        prepare();
        terrainDepthRender(terrain, &record);
        terrainRender(terrain, &record);
        terrainPostRender(terrain, &record);
        heightLoader.loadRequested();
        imageryLoader.loadRequested();
    }
    if (internals(terrain).clipmap.getActiveLevel() + 1 != internals(terrain).levels.terrainLevels.size())
        state.SkipWithError("not every level is active");

    uint64_t draws = 0;
    for (auto _ : state) {
        prepare();
        const uint64_t before = device.draws;
        const auto start = std::chrono::steady_clock::now();
        terrainDepthRender(terrain, &record);
        terrainRender(terrain, &record);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        draws = device.draws - before;
        terrainPostRender(terrain, &record);
    }
    state.counters["levels"] = double(internals(terrain).levels.terrainLevels.size());
    state.counters["draws"] = double(draws);
    terrainDestroy(terrain);
    Log::resetSink();
}

BENCHMARK(passes)
    ->ArgsProduct({{5, 10, 20}, {0, 1}})
    ->ArgNames({"levels", "culling"})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
} // namespace
