// The debug overlays on the recording device: where the tiles go for several viewports and tile
// sizes, which textures they show in which order, the states they set and give back, refused tile
// sizes, and the release of their device objects with the terrain.
#include "support/LevelSource.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;

// Gives the text the recording device writes for a handle in a call's arguments, so expected calls
// built with it can be compared with recorded ones as plain strings.
std::string h(Handle handle)
{
    return RecordingDevice::handleText(handle);
}

// Each test calls build first, then picks switches and a viewport, runs terrainPostRender and
// reads the result back from the recorded calls and captured logs. Both accumulate until cleared,
// so a test that renders more than once clears them between passes when it needs the counts of one
// pass.
class Overlays : public TerrainFixture
{
protected:
    // A terrain of `levelCount` levels (and one imagery layer when asked), built and placed so
    // that levels exist; no render pass runs, the overlays draw into the record's targets.
    void build(int levelCount, bool imagery = false)
    {
        // The source is kept in a member as well as handed to the terrain, because the last test
        // builds a second terrain from it.
        height = LevelSource::pyramid(levelCount, 4, 4, 16);
        std::vector<std::shared_ptr<RasterSource>> layers;
        if (imagery)
            layers.push_back(LevelSource::pyramid(levelCount, 4, 4, 16, Format::R8G8B8A8_UNORM));
        ClipmapParameters parameters;
        parameters.clipmapSize = 31;
        for (double& resolution : parameters.imageryResolution)
            resolution = 1.0;
        terrainSetParameters(terrain, &parameters);
        terrain->setRasterSources(height, layers);
        terrainUpdate(terrain);
        // Arbitrary handle values that no device call produced here. They only have to be
        // recognisable in the recorded setRenderTargets calls, where they appear as #901 and #902.
        record.colorTarget = 901;
        record.depthStencilTarget = 902;
        terrainPreRender(terrain, &record);
        // Drops what building the levels recorded and logged, so a test sees only what its own
        // passes cause.
        device.clearCalls();
        logs.clear();
    }

    // Starts from default options on every call, so nothing carries over from an earlier call. A
    // test that wants to keep the current switches and change only the tile size has to copy the
    // terrain's options instead.
    void setOptions(bool depth, bool elevation, bool imagery, float tileWidth = 256, float tileHeight = 256)
    {
        DebugOptions options;
        options.showDepthTargets = depth ? 1 : 0;
        options.showElevationLevels = elevation ? 1 : 0;
        options.showImageryLevels = imagery ? 1 : 0;
        options.tileWidth = tileWidth;
        options.tileHeight = tileHeight;
        terrainSetDebugOptions(terrain, &options);
    }

    void setViewport(uint16_t x, uint16_t y, uint16_t viewportWidth, uint16_t viewportHeight)
    {
        record.viewport[0] = x;
        record.viewport[1] = y;
        record.viewport[2] = viewportWidth;
        record.viewport[3] = viewportHeight;
    }

    // The calls of the overlay scope on the frame's context.
    Lines overlayCalls() const
    {
        // The two scope markers are left out of the result. The first endScope closes the capture,
        // whatever scope it belongs to, and the calls of several passes are appended one after
        // another unless the recording is cleared in between.
        Lines lines;
        bool inside = false;
        for (const RecordedCall& call : device.calls()) {
            if (call.context != "frame")
                continue;
            if (call.text() == "beginScope(\"Terrain::renderDebugOverlays\")")
                inside = true;
            else if (inside && call.name == "endScope")
                inside = false;
            else if (inside)
                lines.push_back(call.text());
        }
        return lines;
    }

    // The viewport of every tile drawn and the texture it showed, in order.
    struct Drawn
    {
        std::array<int, 4> rectangle;
        TextureHandle texture;
        bool operator==(const Drawn&) const = default;
    };
    // Replays the recording as a small state machine: the viewport and the texture keep their last
    // value, and each draw takes a snapshot of both. It looks at the whole frame context rather
    // than the overlay scope alone, so a draw made outside that scope would show up as an extra
    // tile.
    std::vector<Drawn> drawnTiles() const
    {
        std::vector<Drawn> tiles;
        std::array<int, 4> viewport{};
        TextureHandle texture = NoHandle;
        for (const RecordedCall& call : device.calls()) {
            if (call.context != "frame")
                continue;
            if (call.name == "setViewport")
                std::sscanf(call.arguments.c_str(), "%d, %d, %d, %d", &viewport[0], &viewport[1], &viewport[2],
                            &viewport[3]);
            // The prefix ends in '#', so only a bind of a real handle matches. The unbind after a
            // tile is recorded with NoHandle and leaves the remembered texture as it was. The
            // digits after '#' are the handle: "#12" gives 12.
            if (call.name == "setTextureByName" && call.arguments.rfind("\"diffuseTexture\", 0, #", 0) == 0)
                texture = std::stoull(call.arguments.substr(call.arguments.find('#') + 1));
            if (call.name == "draw")
                tiles.push_back({viewport, texture});
        }
        return tiles;
    }

    // Listed in the order of terrainLevels, which is also the order in which the tests expect the
    // tiles.
    std::vector<TextureHandle> elevationTextures() const
    {
        std::vector<TextureHandle> textures;
        for (const ClipmapLevel& level : internals(terrain).levels.terrainLevels)
            textures.push_back(level.texture.handle);
        return textures;
    }

    // Messages of a category (3 warning, 4 error).
    size_t messages(int category) const
    {
        size_t count = 0;
        for (const CapturedMessage& message : logs.messages())
            count += message.category == category ? 1 : 0;
        return count;
    }

    std::shared_ptr<LevelSource> height;
};

TEST_F(Overlays, TilesFillRowsThatFitInsideTheViewport)
{
    // Depth target 0, the depth query texture and five elevation levels: seven tiles. Expected
    // rectangles are worked out by hand: a row holds floor(U / w) tiles from the viewport's
    // top-left corner (y counts up from the viewport's bottom), rows below it are not drawn.
    struct Case
    {
        const char* name;
        std::array<uint16_t, 4> viewport;
        float tileWidth, tileHeight;
        std::vector<std::array<int, 2>> corners; // of the tiles drawn, in order
    };
    // Worked through for the offset viewport: sizes truncate to 100 x 50, and 320 / 100 gives 3
    // tiles a row at x = 3, 103 and 203. The top row starts at 4 + 200 - 50 = 154, the next ones
    // at 104 and 54, so seven tiles fall 3, 3, 1. With 1000 x 300 at (10, 20) the first row lies
    // at 20 + 300 - 256 = 64 and the second would lie at -192, below the viewport's bottom, so
    // only three tiles remain.
    const std::vector<Case> cases = {
        {"four 256-pixel tiles in 1024",
         {0, 0, 1024, 768},
         256,
         256,
         {{0, 512}, {256, 512}, {512, 512}, {768, 512}, {0, 256}, {256, 256}, {512, 256}}},
        {"offset viewport, fractional sizes truncated",
         {3, 4, 320, 200},
         100.9f,
         50.5f,
         {{3, 154}, {103, 154}, {203, 154}, {3, 104}, {103, 104}, {203, 104}, {3, 54}}},
        {"one pixel short of a fourth tile",
         {0, 0, 1023, 600},
         256,
         256,
         {{0, 344}, {256, 344}, {512, 344}, {0, 88}, {256, 88}, {512, 88}}},
        {"the second row would leave the viewport", {10, 20, 1000, 300}, 256, 256, {{10, 64}, {266, 64}, {522, 64}}},
        {"a tile wider than the viewport", {0, 0, 200, 600}, 256, 100, {}},
        {"one tile per row", {0, 0, 300, 260}, 256, 100, {{0, 160}, {0, 60}}},
    };
    build(5);
    // Both depth tiles and the five elevation levels make the seven tiles that the corners above
    // are counted for.
    setOptions(true, true, false);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A copy of the current options keeps the switches set before the loop; only the tile size
        // changes from case to case.
        DebugOptions options = internals(terrain).debugOptions;
        options.tileWidth = test.tileWidth;
        options.tileHeight = test.tileHeight;
        terrainSetDebugOptions(terrain, &options);
        setViewport(test.viewport[0], test.viewport[1], test.viewport[2], test.viewport[3]);
        device.clearCalls();
        terrainPostRender(terrain, &record);
        // Depth target, depth query texture, then the levels: tiles that do not fit are lost from
        // the end of this list, so the corners of a case always pair with its first entries.
        std::vector<TextureHandle> shown = {internals(terrain).renderer.getDepthTarget(0).texture,
                                            internals(terrain).renderer.getDepthQueryTarget().texture};
        for (TextureHandle texture : elevationTextures())
            shown.push_back(texture);
        std::vector<Drawn> expected;
        const int w = int(test.tileWidth), hgt = int(test.tileHeight);
        for (size_t i = 0; i < test.corners.size(); ++i)
            expected.push_back({{test.corners[i][0], test.corners[i][1], w, hgt}, shown[i]});
        EXPECT_EQ(drawnTiles(), expected);
        // Running out of room is an ordinary outcome, so dropped tiles must not be logged as
        // errors.
        EXPECT_EQ(messages(4), 0u);
    }
}

TEST_F(Overlays, EachSwitchShowsItsTexturesInOrderAndNoImageryWithoutALayer)
{
    build(3, true);
    // Eight default tiles of 256 pixels fill exactly one row of 2048, so even the case with every
    // switch on loses no tile to the layout.
    setViewport(0, 0, 2048, 1024);
    const std::vector<TextureHandle> elevation = elevationTextures();
    std::vector<TextureHandle> imagery;
    for (const ClipmapLevel& level : internals(terrain).levels.imageryLevels.front())
        imagery.push_back(level.texture.handle);
    const ClipmapRenderer& renderer = internals(terrain).renderer;
    struct Case
    {
        bool depth, elevation, imagery;
        std::vector<TextureHandle> textures;
    };
    const std::vector<Case> cases = {
        {false, false, false, {}},
        {true, false, false, {renderer.getDepthTarget(0).texture, renderer.getDepthQueryTarget().texture}},
        {false, true, false, elevation},
        {false, false, true, imagery},
        {true,
         true,
         true,
         {renderer.getDepthTarget(0).texture, renderer.getDepthQueryTarget().texture, elevation[0], elevation[1],
          elevation[2], imagery[0], imagery[1], imagery[2]}},
    };
    for (const Case& test : cases) {
        setOptions(test.depth, test.elevation, test.imagery);
        device.clearCalls();
        terrainPostRender(terrain, &record);
        std::vector<TextureHandle> shown;
        for (const Drawn& tile : drawnTiles())
            shown.push_back(tile.texture);
        EXPECT_EQ(shown, test.textures) << test.depth << test.elevation << test.imagery;
    }
}

TEST_F(Overlays, ATerrainWithoutImageryDrawsNoImageryTiles)
{
    build(3);
    setViewport(0, 0, 1024, 1024);
    setOptions(false, false, true);
    terrainPostRender(terrain, &record);
    EXPECT_TRUE(drawnTiles().empty());
    EXPECT_EQ(messages(4), 0u);
}

TEST_F(Overlays, ATileSetsItsStatesAndTheHostsAreGivenBack)
{
    build(1);
    // With 64 x 32 tiles the single tile's lower edge lies at 4 + 200 - 32 = 172, the y of the
    // first setViewport expected below.
    setViewport(3, 4, 320, 200);
    setOptions(false, true, false, 64, 32);
    terrainPostRender(terrain, &record);
    const ClipmapDebugOverlay& overlay = internals(terrain).debugOverlay;
    // The overlay's objects are made during the pass above, so their handles can be read only
    // after it; without them the expected lines below would mean nothing.
    ASSERT_TRUE(overlay.hasResources());
    const TextureHandle texture = internals(terrain).levels.terrainLevels[0].texture.handle;
    // The order matters as much as the calls: targets and states come first, then the tile, then
    // its texture is unbound, and last the record's targets and viewport are set again. A vertex
    // has a stride of 20 bytes, and the six vertices drawn are the quad's two triangles.
    const Lines expected = {
        "setRenderTargets(#901, #902)",
        "setRasterizerState(NoHandle)",
        "setBlendState(NoHandle, 4294967295)",
        "setDepthStencilState(" + h(overlay.depthStencilState) + ")",
        "setViewport(3, 172, 64, 32)",
        "setVertexBuffers({" + h(overlay.quadVertexBuffer) + "}, 1, {20}, {0})",
        "setEffect(" + h(overlay.effect) + ")",
        "setInputLayout(" + h(overlay.inputLayout) + ")",
        "setMatrix(\"projectionMatrix\", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1})",
        "setVector4(\"diffuseColor\", {0.0005, 0.0005, 0.0005, 1})",
        "setVector4(\"channelMode\", {1, 0, 0, 0})",
        "setTextureByName(\"diffuseTexture\", 0, " + h(texture) + ")",
        "setSamplerStateByName(\"diffuseSampler\", 0, " + h(overlay.samplerState) + ")",
        "draw(0, 0, 6)",
        "setTextureByName(\"diffuseTexture\", 0, NoHandle)",
        "setDepthStencilState(NoHandle)",
        "setRenderTargets(#901, #902)",
        "setViewport(3, 4, 320, 200)",
        "setDepthStencilState(NoHandle)",
    };
    EXPECT_EQ(overlayCalls(), expected);

    // A record that names no colour target draws into what the host has bound.
    record.colorTarget = record.depthStencilTarget = InvalidHandle;
    // Without this the setRenderTargets calls of the first pass would still be in the recording
    // and fail the loop below.
    device.clearCalls();
    terrainPostRender(terrain, &record);
    for (const std::string& call : overlayCalls())
        EXPECT_EQ(call.rfind("setRenderTargets", 0), std::string::npos) << call;
    // Guards against an empty pass, for which the loop above would succeed without checking a
    // call.
    EXPECT_EQ(drawnTiles().size(), 1u);

    // Nothing the tiles draw is tested against or written into the depth target.
    const DepthStencilStateDescription depth = device.object(overlay.depthStencilState).depthStencilState;
    EXPECT_EQ(depth.depthEnable, 0);
    EXPECT_EQ(depth.depthWriteEnable, 0);
    const DeviceObject effect = device.object(overlay.effect);
    EXPECT_EQ(effect.vertexShader, "Terrain/ClipmapDebugVS.glsl");
    EXPECT_EQ(effect.pixelShader, "Terrain/ClipmapDebugPS.glsl");
    // North up: the quad's bottom edge (clip y = -1) takes texture row 0, the southern one.
    const std::vector<uint8_t> bytes = device.object(overlay.quadVertexBuffer).bytes;
    // Six vertices of five floats each. The assertion has to stop the test on a mismatch, since
    // the loop copies from the buffer by offset.
    ASSERT_EQ(bytes.size(), 6u * 20u);
    for (size_t vertex = 0; vertex < 6; ++vertex) {
        float values[5];
        // Copied out rather than cast, as the buffer is a plain byte array. Values 0 and 1 are the
        // clip position's x and y, values 3 and 4 the texture coordinates.
        std::memcpy(values, bytes.data() + vertex * 20, sizeof(values));
        EXPECT_EQ(values[4], values[1] < 0 ? 0.0f : 1.0f) << vertex;
        EXPECT_EQ(values[3], values[0] < 0 ? 0.0f : 1.0f) << vertex;
    }
}

TEST_F(Overlays, TileSizesBelowOnePixelAreRefusedOnce)
{
    build(2);
    setViewport(0, 0, 640, 480);
    // NaN is in the list because every ordered comparison with it is false: a check of the form
    // "size < 1" alone would let it through. Only the width varies; the height stays at a valid
    // 64.
    for (float size : {0.5f, 0.0f, -3.0f, std::nanf("")}) {
        setOptions(true, true, false, size, 64);
        // Cleared for each size, so the count below is that of one setting over two passes: the
        // first pass warns, the second stays quiet, and the next size has to warn anew.
        logs.clear();
        device.clearCalls();
        terrainPostRender(terrain, &record);
        terrainPostRender(terrain, &record);
        EXPECT_TRUE(drawnTiles().empty()) << size;
        EXPECT_EQ(messages(3), 1u) << size;
    }
    // The objects are made only for a tile that is drawn.
    EXPECT_FALSE(internals(terrain).debugOverlay.hasResources());
}

TEST_F(Overlays, TheirObjectsGoWithTheTerrainAndAFailedEffectIsReportedOnce)
{
    build(2);
    setViewport(0, 0, 640, 480);
    setOptions(false, true, false);
    // Makes loading the overlay's effect fail. Two passes must then log one error between them,
    // draw nothing and leave no partly made set of objects behind.
    device.failCall("loadEffect", Failure::InvalidHandle, 0, "ClipmapDebug");
    terrainPostRender(terrain, &record);
    terrainPostRender(terrain, &record);
    EXPECT_EQ(messages(4), 1u);
    EXPECT_TRUE(drawnTiles().empty());
    EXPECT_FALSE(internals(terrain).debugOverlay.hasResources());

    // Lifts the failure so that the second terrain, which uses the same device, can load its
    // effect.
    device.clearFailures();
    Terrain* second = terrainCreate();
    terrainInitializeInstance(second, &device);
    // A second terrain on the same device makes and releases objects of its own.
    internals(second).debugOptions = internals(terrain).debugOptions;
    terrainSetParameters(second, &internals(terrain).parameters);
    second->setRasterSources(height, {});
    terrainUpdate(second);
    // A copy of the record, so the second terrain draws with the same targets and viewport while
    // the fixture's own record is left alone.
    FrameRecord other = record;
    terrainPreRender(second, &other);
    // Counted after the levels exist and before the first overlay pass, so the growth of six is
    // the overlay's alone: one object for each handle collected in the list below.
    const size_t withLevels = device.liveObjectCount();
    terrainPostRender(second, &other);
    EXPECT_TRUE(internals(second).debugOverlay.hasResources());
    EXPECT_EQ(device.liveObjectCount(), withLevels + 6);
    const ClipmapDebugOverlay& overlay = internals(second).debugOverlay;
    // The handles are copied by value because the overlay reference points into the second terrain
    // and dangles once that terrain is destroyed.
    const std::vector<Handle> made = {overlay.effect,           overlay.vertexFormat, overlay.inputLayout,
                                      overlay.quadVertexBuffer, overlay.samplerState, overlay.depthStencilState};
    terrainDestroy(second);
    for (Handle handle : made)
        EXPECT_FALSE(device.isLive(handle)) << h(handle);
    // The first terrain has not rendered since its effect failed, so it still holds nothing: what
    // the second terrain made was never shared with it.
    EXPECT_FALSE(internals(terrain).debugOverlay.hasResources());
}
} // namespace
