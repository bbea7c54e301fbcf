#pragma once

#include "Context/TerrainContext.h"
#include "Raster/RasterSourceRegistry.h"
#include "support/LogCapture.h"
#include "support/RecordingDevice.h"
#include "support/TileHost.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace Varn::Testing
{
/// A terrain bound to a recording device, with a frame record whose drawing context is the
/// device's context "frame", every log message captured, and a test host that serves raster
/// sources. Set-up calls and messages are cleared before the test body runs. At the end the
/// host's outstanding requests are completed, the terrain is destroyed and the sources made with
/// sourceDescriptor are disposed; the test fails if the terrain misused the device, left a scope
/// open, or left a source alive.
class TerrainFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        terrain = terrainCreate();
        ASSERT_NE(terrain, nullptr);
        terrainInitializeInstance(terrain, &device);
        record.device = &device;
        record.context = &frameContext;
        for (Handle handle : device.liveHandles(DeviceObjectKind::Texture))
            instanceObjects.push_back(handle);
        for (Handle handle : device.liveHandles(DeviceObjectKind::RenderTarget))
            instanceObjects.push_back(handle);
        device.clearCalls();
        logs.clear();
    }

    void TearDown() override
    {
        host.drain();
        terrainDestroy(terrain);
        for (uint64_t id : registeredIds)
            terrainDisposeRasterSource(id);
        EXPECT_EQ(RasterSourceRegistry::instance().size(), 0u);
        EXPECT_EQ(RasterSourceRegistry::instance().retiredCount(), 0u);
        EXPECT_EQ(device.misuses(), std::vector<std::string>());
        EXPECT_EQ(device.openScopes(), 0);
    }

    /// A descriptor of a source served by `host` (TileHost::descriptor); the id is disposed at
    /// the end of the test.
    RasterSourceDescriptor sourceDescriptor(uint64_t id, int levels = 3, int postsPerTile = 16,
                                            uint32_t memoryBudget = 1u << 30, uint32_t flags = 0)
    {
        registeredIds.push_back(id);
        return host.descriptor(id, levels, postsPerTile, memoryBudget, flags);
    }

    /// The live objects of `kind` other than the fixed ones terrainInitializeInstance made (the
    /// renderer's depth targets and depth query texture): the level textures and tile textures.
    std::vector<Handle> liveLevelObjects(DeviceObjectKind kind) const
    {
        std::vector<Handle> handles;
        for (Handle handle : device.liveHandles(kind))
            if (std::find(instanceObjects.begin(), instanceObjects.end(), handle) == instanceObjects.end())
                handles.push_back(handle);
        return handles;
    }

    RecordingDevice device;
    RecordingContext& frameContext = device.createContext("frame");
    LogCapture logs;
    TileHost host;
    std::vector<uint64_t> registeredIds;
    std::vector<Handle> instanceObjects; ///< textures and render targets live after terrainInitializeInstance
    Terrain* terrain = nullptr;
    FrameRecord record;
};
} // namespace Varn::Testing
