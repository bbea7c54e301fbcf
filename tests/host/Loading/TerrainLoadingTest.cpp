// The host's loader pool feeding a real terrain context (on the recording device) through the
// registry's loadTile: stopping the pool with requests still queued, and disposing of a source
// while its tiles are being read, complete every request once and leave no texture, source or
// reader behind (the address sanitizer run checks the memory).

#include "Raster/RasterSourceRegistry.h"
#include "host/GatedSource.h"
#include "support/RecordingDevice.h"

#include <Loading/LoaderPool.h>
#include <Loading/SourceRegistry.h>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace Varn;
using namespace Varn::Host;
using namespace Varn::HostTest;
using namespace Varn::Testing;

namespace
{
class TerrainLoadingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        terrain = terrainCreate();
        ASSERT_NE(terrain, nullptr);
        terrainInitializeInstance(terrain, &device);
        ClipmapParameters parameters;
        parameters.clipmapSize = 7;
        terrainSetParameters(terrain, &parameters);
        id = SourceRegistry::instance().add(source, pool);
        RasterSourceDescriptor descriptor = source->getDescriptor();
        terrainSetRasterSources(terrain, &descriptor, nullptr, nullptr, 0);
        record.device = &device;
        record.context = &device.immediateContext();
    }

    void TearDown() override
    {
        source->openGate();
        pool->shutdown(LoaderPool::Shutdown::Cancel);
        SourceRegistry::instance().remove(id);
        if (terrain) {
            terrainDestroy(terrain);
        }
        terrainDisposeRasterSource(id);
        // Nothing of the source is left: not in the module, not in a loader thread, not on the device.
        EXPECT_EQ(RasterSourceRegistry::instance().size(), 0u);
        EXPECT_EQ(RasterSourceRegistry::instance().retiredCount(), 0u);
        EXPECT_EQ(source->liveReaders(), 0);
        EXPECT_EQ(device.liveHandles(DeviceObjectKind::Texture), std::vector<Handle>());
        EXPECT_EQ(device.misuses(), std::vector<std::string>());
        LoaderPool::Statistics statistics = pool->getStatistics();
        EXPECT_EQ(statistics.accepted, statistics.loaded + statistics.failed + statistics.cancelled);
    }

    void frame()
    {
        terrainUpdate(terrain);
        terrainPreRender(terrain, &record);
        terrainPostRender(terrain, &record);
    }

    // Closes the gate and runs frames until two reads wait at it with more requests queued.
    void holdReadsWithMoreQueued()
    {
        source->close();
        frame();
        frame();
        source->waitForWaitingReads(2);
        ASSERT_GT(pool->getQueuedCount(), 0u);
    }

    // Waits until `count` requests have been completed without being read.
    void waitForCancelled(uint64_t count)
    {
        while (pool->getStatistics().cancelled < count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    RecordingDevice device;
    Terrain* terrain = nullptr;
    FrameRecord record;
    std::shared_ptr<LoaderPool> pool = std::make_shared<LoaderPool>(2);
    std::shared_ptr<GatedSource> source = std::make_shared<GatedSource>("gated");
    uint64_t id = 0;
};
} // namespace

TEST_F(TerrainLoadingTest, PoolStoppedWithRequestsQueued)
{
    holdReadsWithMoreQueued();
    const size_t queued = pool->getQueuedCount();

    // The queued requests are completed at once, unread, while the two reads are still held.
    std::thread stopper([&] { pool->shutdown(LoaderPool::Shutdown::Cancel); });
    waitForCancelled(queued);
    source->openGate();
    stopper.join();
    EXPECT_EQ(pool->getStatistics().loaded, 2u);

    // The terrain goes on; what it asks for now is refused, and the module frees those requests.
    frame();
    frame();
    EXPECT_EQ(pool->getStatistics().accepted, queued + 2);
}

TEST_F(TerrainLoadingTest, SourceDisposedWhileItsTilesLoad)
{
    holdReadsWithMoreQueued();
    const size_t queued = pool->getQueuedCount();

    // The module lets go of the source while two of its tiles are being read and more are queued:
    // only the requests still out with the host hold it now.
    terrainDisposeRasterSource(id);
    terrainDestroy(terrain);
    terrain = nullptr;
    EXPECT_EQ(RasterSourceRegistry::instance().size(), 0u);

    // The host unregisters it too: its queued requests complete unread, the held reads finish.
    std::thread remover([&] { SourceRegistry::instance().remove(id); });
    waitForCancelled(queued);
    source->openGate();
    remover.join();
    EXPECT_EQ(pool->getStatistics().loaded, 2u);
    EXPECT_EQ(source->liveReaders(), 0);

    // The last completion retired the module's source; the next call on the render thread
    // destroys it with its textures.
    terrainDisposeRasterSource(id);
    EXPECT_EQ(RasterSourceRegistry::instance().retiredCount(), 0u);
    EXPECT_EQ(device.liveHandles(DeviceObjectKind::Texture), std::vector<Handle>());
}
