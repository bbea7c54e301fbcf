#include "Raster/RasterSourceRegistry.h"
#include "support/LogCapture.h"
#include "support/RecordingDevice.h"
#include "support/TileHost.h"

#include <Varn/Terrain.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
constexpr uint64_t ElevationId = 71;
constexpr uint64_t ImageryId = 72;

// What a session saw of its frames.
struct SessionResult
{
    std::vector<uint64_t> activeLevels; ///< terrainPreRender's result, frame by frame
    std::vector<size_t> frameEnds;      ///< fallible device calls made by the end of each frame
};

// One life of a terrain through the exported interface, as a host drives it: creation, binding,
// parameters and sources, frames with tiles arriving between them, a tile and a source
// invalidated, a reset, and destruction. Tiles are completed on the calling thread, so that the
// device sees the same calls in the same order in every run.
SessionResult runSession(RecordingDevice& device, RecordingContext& frameContext, TileHost& host)
{
    SessionResult result;
    Terrain* terrain = terrainCreate();
    terrainInitializeInstance(terrain, &device);
    ClipmapParameters parameters;
    parameters.clipmapSize = 15;
    parameters.normalMaps = 1;
    parameters.imageryResolution[0] = 1.0;
    terrainSetParameters(terrain, &parameters);
    // Elevation keeps CPU copies, for the query.
    const RasterSourceDescriptor elevation = host.descriptor(ElevationId, 3, 8, 1u << 30, SourceKeepTileData);
    RasterSourceDescriptor imagery = host.descriptor(ImageryId, 3, 8);
    imagery.format = static_cast<uint16_t>(Format::R8G8B8A8_UNORM);
    terrainSetRasterSources(terrain, &elevation, nullptr, &imagery, 1);

    FrameRecord record;
    record.device = &device;
    record.context = &frameContext;
    record.tileBudget = 8;
    // The ocean's grid, sea and passes are made and run too (a small grid, to keep the sweep short).
    record.oceanRequested = 1;
    OceanOptions ocean;
    ocean.gridExponent = 3;
    oceanSetOptions(terrain, &ocean);
    record.projectionMatrix[5] = 1.7320508f;
    record.projectionMatrix[11] = -1.0f;
    record.projectionMatrix[15] = 0.0f;
    record.viewport[2] = 64;
    record.viewport[3] = 32;
    // The host's terrain effects, and custom parameters for them.
    const PreprocessorDefinitions noDefinitions;
    const EffectHandle colorEffect = device.loadEffect("TerrainVS", "TerrainColorPS", noDefinitions, 0);
    const EffectHandle depthEffect = device.loadEffect("TerrainVS", "TerrainDepthPS", noDefinitions, 0);
    record.viewEffects = {{colorEffect, depthEffect, InvalidHandle}};
    record.terrainEffectCallback = [](EffectHandle) {};
    const char custom[16] = "host parameters";
    terrainSetCustomParameters(terrain, custom, 16);
    auto deliverTiles = [&] {
        int count = 0;
        for (const TileRequest& request : host.takeRequests()) {
            // Every fifth imagery tile has no data; the others carry texels of their source's format.
            const bool imageryTile = request.closure->sourceId == ImageryId;
            if (++count % 5 == 0 && imageryTile) {
                const RasterTileLoadData empty;
                request.complete(&empty);
                continue;
            }
            const Format format = request.closure->sourceId == ImageryId ? Format::R8G8B8A8_UNORM : Format::R32_FLOAT;
            TileTexels texels = TileTexels::make(8, 8, format, uint8_t(count), TileHasRange);
            request.complete(texels.record());
        }
    };
    auto frame = [&](double x, double y, double height) {
        record.cameraPosition[0] = x;
        record.cameraPosition[1] = y;
        record.cameraPosition[2] = height;
        terrainUpdate(terrain);
        result.activeLevels.push_back(terrainPreRender(terrain, &record));
        terrainDepthRender(terrain, &record);
        terrainRender(terrain, &record);
        oceanRender(terrain, &record);
        terrainPostRender(terrain, &record);
        terrainProcessQueries(terrain);
        deliverTiles();
        result.frameEnds.push_back(device.fallibleCalls());
    };

    frame(4, 2, 50);
    // A height query answered over the next frames, as the tiles arrive.
    const double positions[4] = {4.5, 2.5, 1.25, 0.75};
    TerrainQuery query;
    query.id = 1;
    query.positions = positions;
    query.valueCount = 4;
    terrainPostQuery(terrain, &query, [](const QueryResult*) {});
    frame(4, 2, 2);
    frame(5, 2.5, 1);
    terrainInvalidateTile(ElevationId, 1, 1, 0, 1);
    record.rayPickId = 1; // a host ray pick makes a depth target of its own
    frame(5, 2.5, 1);
    record.rayPickId = -1;
    terrainInvalidateRasterSource(terrain, ImageryId, true);
    frame(3, 1.5, 1);
    terrainReset(terrain, &record);
    frame(3, 1.5, 1);
    terrainDestroy(terrain);
    for (EffectHandle effect : {colorEffect, depthEffect})
        if (HandleIsValid(effect))
            device.releaseEffect(effect);
    terrainDisposeRasterSource(ElevationId);
    terrainDisposeRasterSource(ImageryId);
    // Requests still out are answered late, as empty tiles: they store nothing and say nothing.
    const RasterTileLoadData empty;
    for (const TileRequest& request : host.takeRequests())
        request.complete(&empty);
    return result;
}

// Every call of the session that can fail on the device (a load, a lookup, a map) is made to fail
// in turn, once per run. For each: nothing crashes, the device is used correctly and left with no
// live object, the failure is logged, and the frame after the one in which it happened works
// as it does in a run without failures.
TEST(DeviceFaultSweep, EveryFailingDeviceCallIsLoggedAndLeavesNothingBehind)
{
    SessionResult clean;
    uint64_t fallible = 0;
    {
        LogCapture logs;
        TileHost host;
        RecordingDevice device;
        RecordingContext& frameContext = device.createContext("frame");
        clean = runSession(device, frameContext, host);
        // A session without failures logs no warning or error, so that every one in the runs
        // below comes from the failed call.
        for (const CapturedMessage& message : logs.messages())
            EXPECT_LT(message.category, Log::Warning) << message.summary();
        fallible = device.fallibleCalls();
        ASSERT_EQ(device.liveObjectCount(), 0u);
        ASSERT_EQ(device.misuses(), std::vector<std::string>());
    }
    ASSERT_GT(fallible, 0u);
    RecordProperty("fallibleDeviceCalls", std::to_string(fallible));
    std::printf("The session makes %llu device calls that can fail.\n", static_cast<unsigned long long>(fallible));

    for (uint64_t n = 1; n <= fallible; ++n) {
        LogCapture logs;
        TileHost host;
        RecordingDevice device;
        RecordingContext& frameContext = device.createContext("frame");
        device.failFallibleCall(n, n % 2 ? Failure::InvalidHandle : Failure::NoHandle);
        const SessionResult failed = runSession(device, frameContext, host);
        const std::string call = device.failedCall();
        SCOPED_TRACE("call " + std::to_string(n) + " (" + call + ")");
        ASSERT_FALSE(call.empty());
        EXPECT_EQ(device.liveObjectCount(), 0u);
        EXPECT_EQ(device.misuses(), std::vector<std::string>());
        EXPECT_EQ(device.openScopes(), 0);
        EXPECT_EQ(RasterSourceRegistry::instance().size(), 0u);
        EXPECT_EQ(RasterSourceRegistry::instance().retiredCount(), 0u);
        bool logged = false;
        for (const CapturedMessage& message : logs.messages())
            logged = logged || message.category >= Log::Warning;
        EXPECT_TRUE(logged) << "the failure is logged";
        // The frame after the failure still finds its level.
        size_t failedFrame = 0;
        while (failedFrame < failed.frameEnds.size() && failed.frameEnds[failedFrame] < n)
            ++failedFrame;
        if (failedFrame + 1 < failed.activeLevels.size()) {
            EXPECT_EQ(failed.activeLevels[failedFrame + 1], clean.activeLevels[failedFrame + 1]);
        }
    }
}
} // namespace
