#include "Raster/RasterSourceRegistry.h"
#include "support/LogCapture.h"
#include "support/RecordingDevice.h"
#include "support/TileHost.h"

#include <Varn/Terrain.h>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
// Loader threads complete requests while the host destroys the last terrain of the device: once
// terrainDestroy has returned, no completion, whether it was running then or comes later, calls
// the device, and every object it made is gone.
TEST(ShutdownWhileLoading, CompletionsRacingTheLastTerrainLeaveTheDeviceAlone)
{
    LogCapture logs;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TileHost host;
        RecordingDevice device;
        Terrain* terrain = terrainCreate();
        terrainInitializeInstance(terrain, &device);
        const RasterSourceDescriptor height = host.descriptor(61, 5, 16);
        const RasterSourceDescriptor imagery = host.descriptor(62, 5, 16);
        terrainSetRasterSources(terrain, &height, nullptr, &imagery, 1);
        terrainUpdate(terrain);
        const std::vector<TileRequest> requests = host.takeRequests();
        ASSERT_GE(requests.size(), 4u);

        // Four loaders share the requests; the render thread destroys the terrain meanwhile.
        std::atomic<size_t> next{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> loaders;
        for (int i = 0; i < 4; ++i) {
            loaders.emplace_back([&] {
                TileTexels texels = TileTexels::make(16, 16, Format::R32_FLOAT);
                while (!go.load()) {
                }
                for (size_t k = next.fetch_add(1); k < requests.size(); k = next.fetch_add(1))
                    requests[k].complete(texels.record());
            });
        }
        go.store(true);
        terrainDisposeRasterSource(61);
        terrainDestroy(terrain);
        const size_t callsAtDestroy = device.calls().size();
        EXPECT_EQ(device.liveObjectCount(), 0u);
        for (std::thread& loader : loaders)
            loader.join();
        RasterSourceRegistry::instance().releaseRetired();
        EXPECT_EQ(device.calls().size(), callsAtDestroy);
        EXPECT_EQ(device.liveObjectCount(), 0u);
        EXPECT_EQ(device.misuses(), std::vector<std::string>());
        terrainDisposeRasterSource(62);
        EXPECT_EQ(RasterSourceRegistry::instance().size(), 0u);
        EXPECT_EQ(RasterSourceRegistry::instance().retiredCount(), 0u);
    }
}
} // namespace
