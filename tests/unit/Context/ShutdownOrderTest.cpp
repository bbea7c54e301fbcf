#include "Raster/RasterSourceRegistry.h"
#include "support/LogCapture.h"
#include "support/RecordingDevice.h"
#include "support/TileHost.h"

#include <Varn/Terrain.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
// A host that destroys its terrain and then its device while requests are still out with its
// loaders, and completes them afterwards.
TEST(ShutdownOrder, ALateCompletionAfterTheLastTerrainOfADeviceReachesNoDevice)
{
    LogCapture logs;
    TileHost host;
    RecordingDevice device;
    RecordingContext& frame = device.createContext("frame");
    Terrain* terrain = terrainCreate();
    terrainInitializeInstance(terrain, &device);
    const RasterSourceDescriptor kept = host.descriptor(41, 3, 16, 1u << 30, SourceKeepTileData);
    const RasterSourceDescriptor registered = host.descriptor(42);
    terrainSetRasterSources(terrain, &kept, nullptr, &registered, 1);
    terrainUpdate(terrain);
    FrameRecord record;
    record.device = &device;
    record.context = &frame;
    terrainPreRender(terrain, &record);
    terrainPostRender(terrain, &record);

    // One tile of each source arrives, and a tile outside the grid shows the placeholder; the
    // rest of the requests stay out with the host.
    std::vector<TileRequest> requests = host.takeRequests();
    ASSERT_GE(requests.size(), 4u);
    for (size_t i : {size_t(0), requests.size() - 1}) {
        TileTexels texels = TileTexels::make(16, 16, Format::R32_FLOAT);
        requests[i].complete(texels.record());
    }
    requests.erase(requests.end() - 1);
    requests.erase(requests.begin());
    EXPECT_GT(host.bytesAllocated.load(), 0u);

    // Source 41 is disposed, so only the requests out hold it; source 42 stays registered.
    terrainDisposeRasterSource(41);
    terrainDestroy(terrain);
    EXPECT_EQ(device.liveObjectCount(), 0u) << "every texture goes while the device exists";
    EXPECT_EQ(device.misuses(), std::vector<std::string>());
    EXPECT_EQ(host.bytesReleased.load(), host.bytesAllocated.load());

    // The device is gone for the module: the late completions and the release of what they held
    // (as at unload) must not call it.
    device.clearCalls();
    for (const TileRequest& request : requests) {
        TileTexels texels = TileTexels::make(16, 16, Format::R32_FLOAT);
        request.complete(texels.record());
    }
    RasterSourceRegistry::instance().releaseRetired();
    EXPECT_EQ(RasterSourceRegistry::instance().retiredCount(), 0u);
    EXPECT_EQ(device.calls().size(), 0u);
    EXPECT_EQ(host.bytesReleased.load(), host.bytesAllocated.load());

    // A terrain on a new device uses the registered source again from an empty cache.
    RecordingDevice second;
    Terrain* again = terrainCreate();
    terrainInitializeInstance(again, &second);
    terrainSetRasterSources(again, &registered, nullptr, nullptr, 0);
    terrainUpdate(again);
    std::vector<TileRequest> anew = host.takeRequests();
    EXPECT_FALSE(anew.empty());
    for (const TileRequest& request : anew) {
        TileTexels texels = TileTexels::make(16, 16, Format::R32_FLOAT);
        request.complete(texels.record());
    }
    EXPECT_EQ(device.calls().size(), 0u);
    EXPECT_FALSE(second.liveHandles(DeviceObjectKind::Texture).empty());
    terrainDestroy(again);
    terrainDisposeRasterSource(42);
    EXPECT_EQ(second.liveObjectCount(), 0u);
    EXPECT_EQ(RasterSourceRegistry::instance().size(), 0u);
}
} // namespace
