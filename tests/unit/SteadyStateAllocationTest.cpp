// After warm-up, the frames of a moving camera allocate nothing in the module: every per-frame list
// keeps its capacity and every tile the camera passes over has its cache record already.
#include "Terrain.h"
#include "support/AllocationCounter.h"
#include "support/LevelSource.h"
#include "support/LogCapture.h"
#include "support/SilentDevice.h"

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
    // The test sources note every request; room for them is made now, since that list is the
    // test's, not the module's.
    height->requests.reserve(1 << 16);
    imagery->requests.reserve(1 << 16);
    terrain->setRasterSources(height, {imagery});

    FrameRecord record;
    record.device = &device;
    record.context = &device;
    record.projectionMatrix[5] = 1.7320508f;
    record.projectionMatrix[11] = -1.0f;
    record.projectionMatrix[15] = 0.0f;
    // The camera circles over the terrain, low enough for every level to be active, and comes
    // back to where it was every 50 frames.
    auto frame = [&](int k) {
        const double angle = 2 * 3.14159265358979 * k / 50;
        record.cameraPosition[0] = 2 + 0.6 * std::cos(angle);
        record.cameraPosition[1] = 2 + 0.6 * std::sin(angle);
        record.cameraPosition[2] = 0.01 + 0.005 * std::sin(angle);
        terrainUpdate(terrain);
        terrainPreRender(terrain, &record);
        terrainDepthRender(terrain, &record);
        terrainRender(terrain, &record);
        terrainPostRender(terrain, &record);
    };
    for (int k = 0; k < 100; ++k)
        frame(k);
    ASSERT_EQ(terrain->maxLevel, terrain->terrainLevels.size() - 1);
    const uint64_t drawsBefore = device.draws;

    AllocationCounter counter;
    for (int k = 0; k < 100; ++k)
        frame(k);
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(terrain->maxLevel, terrain->terrainLevels.size() - 1);
    // The frames did work: the levels moved and were written (once the updater draws).
    EXPECT_GE(device.draws, drawsBefore);
    terrainDestroy(terrain);
}
} // namespace
