#pragma once

#include "Terrain.h"
#include "support/LogCapture.h"
#include "support/RecordingDevice.h"

#include <gtest/gtest.h>

namespace Varn::Testing
{
/// A terrain bound to a recording device, with a frame record whose drawing context is the
/// device's context "frame", and every log message captured. Set-up calls and messages are
/// cleared before the test body runs. At the end, the test fails if the terrain misused the
/// device or left a scope open.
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
        device.clearCalls();
        logs.clear();
    }

    void TearDown() override
    {
        terrainDestroy(terrain);
        EXPECT_EQ(device.misuses(), std::vector<std::string>());
        EXPECT_EQ(device.openScopes(), 0);
    }

    RecordingDevice device;
    RecordingContext& frameContext = device.createContext("frame");
    LogCapture logs;
    Terrain* terrain = nullptr;
    FrameRecord record;
};
} // namespace Varn::Testing
