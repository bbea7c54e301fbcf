// After warm-up, the frames of a moving camera (update, pre-render, depth, colour and ocean
// passes, post-render) allocate nothing in the module: every per-frame list
// keeps its capacity and every tile the camera passes over has its cache record already. Tiles keep
// arriving meanwhile (some are invalidated every frame and load again), so that the loaded-tile
// path runs in the steady state too.
#include "Context/TerrainContext.h"
#include "support/AllocationCounter.h"
#include "support/ImmediateLoader.h"
#include "support/LevelSource.h"
#include "support/LogCapture.h"
#include "support/SilentDevice.h"
#include "support/TerrainInternals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
TEST(SteadyState, FramesOfAMovingCameraAllocateNothing)
{
    LogCapture logs;
    SilentDevice device;
    Terrain* terrain = terrainCreate();
    terrainInitializeInstance(terrain, &device);

    ClipmapParameters parameters;
    parameters.clipmapSize = 31;
    parameters.normalMaps = 1;
    parameters.imageryResolution[0] = 2.0;
    terrainSetParameters(terrain, &parameters);
    auto height = LevelSource::pyramid(6, 4, 4, 16);
    auto imagery = LevelSource::pyramid(7, 4, 4, 16, Format::R8G8B8A8_UNORM);
    ImmediateLoader heightLoader(*height);
    ImmediateLoader imageryLoader(*imagery);
    terrain->setRasterSources(height, {imagery});

    FrameRecord record;
    record.device = &device;
    record.context = &device;
    record.projectionMatrix[5] = 1.7320508f;
    record.projectionMatrix[11] = -1.0f;
    record.projectionMatrix[15] = 0.0f;
    // The host's effects for view 0, taken up by the first depth pass; both passes then draw.
    const PreprocessorDefinitions noDefinitions;
    record.viewEffects = {{device.loadEffect("TerrainVS", "TerrainColorPS", noDefinitions, 0),
                           device.loadEffect("TerrainVS", "TerrainDepthPS", noDefinitions, 0),
                           device.loadEffect("OceanVS", "OceanPS", noDefinitions, 0)}};
    record.terrainEffectCallback = [](EffectHandle) {};
    // The ocean animates over the blocks every frame.
    OceanOptions ocean;
    ocean.gridExponent = 4;
    oceanSetOptions(terrain, &ocean);
    record.oceanRequested = 1;
    record.oceanEffectCallback = [](EffectHandle) {};
    // The camera circles over the terrain, low enough for every level to be active, and comes
    // back to where it was every 50 frames.
    int redrawFrames = 0;
    auto frame = [&](int k) {
        const double angle = 2 * 3.14159265358979 * k / 50;
        record.cameraPosition[0] = 2 + 0.6 * std::cos(angle);
        record.cameraPosition[1] = 2 + 0.6 * std::sin(angle);
        record.cameraPosition[2] = 0.01 + 0.005 * std::sin(angle);
        AllocationCounter counter;
        terrainUpdate(terrain);
        terrainPreRender(terrain, &record);
        terrainDepthRender(terrain, &record);
        terrainRender(terrain, &record);
        oceanRender(terrain, &record);
        terrainPostRender(terrain, &record);
        const uint64_t allocations = counter.count();
        redrawFrames += terrainRequiresRedraw(terrain) ? 1 : 0;
        heightLoader.loadRequested();
        imageryLoader.loadRequested();
        // A tile under a coarse elevation level and one under a fine imagery level go stale.
        heightLoader.invalidateMiddleOf(internals(terrain).levels.terrainLevels[2]);
        imageryLoader.invalidateMiddleOf(internals(terrain).levels.imageryLevels[0][4]);
        return allocations;
    };
    // The warm-up takes every notice as it comes, so that none of the first loads is still
    // queued, naming tiles away from the camera's path, when the counting starts.
    record.tileBudget = 1 << 20;
    for (int k = 0; k < 100; ++k)
        frame(k);
    record.tileBudget = 2;
    ASSERT_EQ(internals(terrain).clipmap.getActiveLevel(), internals(terrain).levels.terrainLevels.size() - 1);
    const uint64_t drawsBefore = device.draws;
    logs.clear();
    redrawFrames = 0;

    uint64_t allocations = 0;
    for (int k = 0; k < 100; ++k)
        allocations += frame(k);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(internals(terrain).clipmap.getActiveLevel(), internals(terrain).levels.terrainLevels.size() - 1);
    // The frames did work: strips and the tiles loaded again were drawn.
    EXPECT_GT(device.draws, drawsBefore + 100);
    EXPECT_EQ(redrawFrames, 100);
    EXPECT_TRUE(internals(terrain).ocean.getRenderer().oceanViews.at(0).initialized);
    EXPECT_EQ(logs.summaries(), std::vector<std::string>());
    terrainDestroy(terrain);
}
} // namespace
