// The render passes on the recording device: the order of their calls, which levels and targets
// each draws, the take-up of the host's effects, the parameter buffers they write, the render
// states under reverse depth, and the orderly refusal of records that name impossible views,
// ray picks or viewports.
#include "Clipmap/LevelTextures.h"
#include "support/LevelSource.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;

// Writes a handle as the recorder prints it in call texts, so that expected lines can be built
// from live handles: 901 becomes "#901".
std::string h(Handle handle)
{
    return RecordingDevice::handleText(handle);
}

// Fixture for the pass tests. The usual order is build, then terrainDepthRender, which takes up
// the host's effects for the view, then terrainRender, which draws nothing until that has
// happened. Tests that loop over cases often destroy the terrain and create another, so that
// bindings, depth targets and options do not carry over; the record does carry over, so each case
// sets the fields it depends on.
class Passes : public TerrainFixture
{
protected:
    // A terrain of `levelCount` levels of a 4 x 4 tile source (and `layers` imagery layers),
    // clipmap size 31, built by terrainUpdate and placed by one pre-render low over the middle, so
    // that every level is active; the host's effects for view 0 are in the record.
    void build(int levelCount, int layers = 0, bool normalMaps = false)
    {
        height = LevelSource::pyramid(levelCount, 4, 4, 16);
        std::vector<std::shared_ptr<RasterSource>> imagery;
        for (int layer = 0; layer < layers; ++layer)
            imagery.push_back(LevelSource::pyramid(levelCount, 4, 4, 16, Format::R8G8B8A8_UNORM));
        imagerySources = imagery;
        ClipmapParameters parameters;
        parameters.clipmapSize = 31;
        parameters.normalMaps = normalMaps ? 1 : 0;
        // Sets every element, whatever the number of layers, so the layer count can vary without
        // touching the parameters.
        for (double& resolution : parameters.imageryResolution)
            resolution = 1.0;
        terrainSetParameters(terrain, &parameters);
        terrain->setRasterSources(height, imagery);
        terrainUpdate(terrain);
        // A perspective projection: 1.7320508 is the cotangent of 30 degrees, a field of view of
        // 60 degrees, and the -1 and 0 make w depend on depth.
        record.projectionMatrix[5] = 1.7320508f;
        record.projectionMatrix[11] = -1.0f;
        record.projectionMatrix[15] = 0.0f;
        // Plain numbers, not objects loaded from the device. They mark the host's own targets in
        // the recorded calls, where they appear as #901 and #902.
        record.colorTarget = 901;
        record.depthStencilTarget = 902;
        // The origin is not zero, so a pass that ignored the viewport's corner would show up in
        // the expected calls.
        record.viewport[0] = 3;
        record.viewport[1] = 4;
        record.viewport[2] = 320;
        record.viewport[3] = 200;
        colorEffect = device.loadEffect("TerrainVS", "TerrainColorPS", {}, 0);
        depthEffect = device.loadEffect("TerrainVS", "TerrainDepthPS", {}, 0);
        // One entry, for view 0, with no ocean effect. Tests that use another view must lengthen
        // the list themselves.
        record.viewEffects = {{colorEffect, depthEffect, InvalidHandle}};
        record.terrainEffectCallback = [this](EffectHandle effect) { calledWith.push_back(effect); };
        frame();
        frame();
        // Cleared last, so that a test counts its own calls and messages and none from the set-up.
        device.clearCalls();
        logs.clear();
    }

    // Runs a pre-render and a post-render with no pass between them. The camera is written to the
    // terrain's previous record and copied from there into the host's, so both name the same
    // position. The default height of 0.001 is low enough to keep the levels active.
    void frame(double cameraHeight = 1e-3)
    {
        internals(terrain).previousRecord.cameraPosition[0] = 2;
        internals(terrain).previousRecord.cameraPosition[1] = 2;
        internals(terrain).previousRecord.cameraPosition[2] = cameraHeight;
        std::copy(std::begin(internals(terrain).previousRecord.cameraPosition),
                  std::end(internals(terrain).previousRecord.cameraPosition), std::begin(record.cameraPosition));
        terrainPreRender(terrain, &record);
        terrainPostRender(terrain, &record);
    }

    // The calls made on the frame's context, optionally only those named.
    Lines frameCalls(const Lines& names = {}) const
    {
        // Calls on other contexts, and those made on the device itself such as loads, are left
        // out; tests read those through device.count or callTexts. The recorded order is kept.
        Lines lines;
        for (const RecordedCall& call : device.calls()) {
            if (call.context == "frame" &&
                (names.empty() || std::find(names.begin(), names.end(), call.name) != names.end()))
                lines.push_back(call.text());
        }
        return lines;
    }

    // Counts since the last clearCalls, so a test must clear before the pass it wants to measure.
    size_t draws() const { return frameCalls({"drawIndexed"}).size(); }

    // The levelIndex (offset 72) of every LevelParameters write of view 0's colour set, from
    // write `first` on.
    std::vector<int32_t> writtenLevelIndices(size_t first = 0) const
    {
        // View 0's buffers exist once a depth pass has taken up the effects, so call this after
        // one. Snapshots of a buffer outlast clearCalls; to see a single pass, take their count
        // beforehand and hand it in as the first index.
        const BufferHandle buffer = internals(terrain).renderer.getAllViewBindings()[0].colorSet.buffers[LevelBlock];
        std::vector<int32_t> indices;
        const auto snapshots = device.snapshots(buffer);
        for (size_t i = first; i < snapshots.size(); ++i) {
            const std::vector<uint8_t>& bytes = snapshots[i];
            int32_t index = 0;
            // Copied out because the bytes have no alignment promise for an int32_t.
            std::memcpy(&index, bytes.data() + 72, 4);
            indices.push_back(index);
        }
        return indices;
    }

    // Held by the fixture so that a test can pass the same elevation source again when it changes
    // the imagery.
    std::shared_ptr<LevelSource> height;
    std::vector<std::shared_ptr<RasterSource>> imagerySources;
    EffectHandle colorEffect = InvalidHandle;
    EffectHandle depthEffect = InvalidHandle;
    // The effects handed to the terrain effect callback, in call order. The set-up does not empty
    // it, so a test that compares it clears it first.
    std::vector<EffectHandle> calledWith;
};

// Pins the start of a colour pass call by call. The draws that follow depend on the levels, so
// they are left to other tests.
TEST_F(Passes, TheColourPassSetsUpItsEffectStatesAndBlocksInOrder)
{
    build(3);
    // The depth pass comes first because it takes up the effects; its calls and callback entries
    // are then cleared away.
    terrainDepthRender(terrain, &record);
    const ViewBindings& views = internals(terrain).renderer.getAllViewBindings()[0];
    device.clearCalls();
    calledWith.clear();
    terrainRender(terrain, &record);
    const Lines calls = frameCalls();
    const ClipmapRenderer& renderer = internals(terrain).renderer;
    const ParameterBufferSet& set = views.colorSet;
    // Pairs a block's binding with the buffer of the same block, so a buffer bound to the wrong
    // slot gives a different line.
    auto bind = [&](ParameterBlock block) {
        return "setConstantBuffer(" + h(set.bindings[block]) + ", " + h(set.buffers[block]) + ", 0, 0)";
    };
    const Lines expected = {"beginScope(\"Terrain::render\")",
                            "setRenderTargets(#901, #902)",
                            "setViewport(3, 4, 320, 200)",
                            "setEffect(" + h(colorEffect) + ")",
                            "setInputLayout(" + h(renderer.getInputLayout()) + ")",
                            "setRasterizerState(" + h(renderer.getStates().defaultRasterizerState) + ")",
                            "setDepthStencilState(" + h(renderer.getStates().depthLessWriteState) + ")",
                            bind(GlobalBlock),
                            bind(LevelBlock),
                            bind(ImageryBlock),
                            bind(PatchBlock),
                            bind(RenderBlock),
                            bind(LevelRenderBlock)};
    // The pass must go on after its set-up. This also keeps the prefix taken below within the
    // list.
    ASSERT_GT(calls.size(), expected.size());
    EXPECT_EQ(Lines(calls.begin(), calls.begin() + long(expected.size())), expected);
    EXPECT_EQ(calls.back(), "endScope()");
    // The callback runs once for the pass, not once per level.
    EXPECT_EQ(calledWith, std::vector<EffectHandle>{colorEffect});
    // Levels 2, 1, 0 and the base level, finest first.
    EXPECT_EQ(writtenLevelIndices(), (std::vector<int32_t>{2, 1, 0, 2}));
    EXPECT_EQ(logs.summaries(), Lines());

    // Wireframe and secondary views choose their own states.
    struct Case
    {
        uint8_t wireframe, secondary;
        RasterizerStateHandle rasterizer;
        DepthStencilStateHandle depthStencil;
    };
    // The second case sets both flags and expects the wireframe states, so wireframe wins over a
    // secondary view. A secondary view alone changes just the rasterizer state, to the one with
    // depth bias.
    for (const Case& c :
         {Case{1, 0, renderer.getStates().wireframeRasterizerState, renderer.getStates().depthLessEqualWriteState},
          Case{1, 1, renderer.getStates().wireframeRasterizerState, renderer.getStates().depthLessEqualWriteState},
          Case{0, 1, renderer.getStates().depthBiasRasterizerState, renderer.getStates().depthLessWriteState}}) {
        record.wireframe = c.wireframe;
        record.secondaryView = c.secondary;
        device.clearCalls();
        terrainRender(terrain, &record);
        // Comparing the whole filtered list also shows that each state is set once and not changed
        // again between levels.
        EXPECT_EQ(
            frameCalls({"setRasterizerState", "setDepthStencilState"}),
            (Lines{"setRasterizerState(" + h(c.rasterizer) + ")", "setDepthStencilState(" + h(c.depthStencil) + ")"}));
    }
}

// Counts draws to tell what culling removes. For 1, 3 and 5 levels, f is 0, 2 and 4, which gives
// 27, 65 and 103 draws without culling, and 1, 3 and 5 with culling and a frustum that sees
// nothing.
TEST_F(Passes, WithoutCullingAPassDrawsEveryBlockOfEveryLevel)
{
    // 26 blocks of the finest level, 19 of every other, and the base level's patches (one here:
    // a 32 x 32 texel base level).
    for (int levels : {1, 3, 5}) {
        SCOPED_TRACE(std::to_string(levels) + " levels");
        build(levels);
        RenderOptions options;
        options.blockCulling = 0;
        terrainSetRenderOptions(terrain, &options);
        terrainDepthRender(terrain, &record);
        device.clearCalls();
        terrainRender(terrain, &record);
        const size_t f = size_t(levels - 1);
        EXPECT_EQ(draws(), 26 + 19 * f + 1);
        // A frustum that sees nothing of the terrain: only the border rings stay with culling.
        for (auto& plane : record.cullingPlanes) {
            // A point would need x - 1e9 >= 0 to be inside, which no block of this small terrain
            // reaches.
            plane[0] = 1;
            plane[1] = plane[2] = 0;
            plane[3] = -1e9f;
        }
        // The same frustum with culling still off draws everything, so the option alone decides
        // whether the planes count.
        device.clearCalls();
        terrainRender(terrain, &record);
        EXPECT_EQ(draws(), 26 + 19 * f + 1);
        options.blockCulling = 1;
        terrainSetRenderOptions(terrain, &options);
        device.clearCalls();
        terrainRender(terrain, &record);
        EXPECT_EQ(draws(), f + 1);
        // The record outlives the terrain, so the planes go back to zero before the next level
        // count is built.
        std::memset(record.cullingPlanes, 0, sizeof(record.cullingPlanes));
        terrainDestroy(terrain);
        terrain = terrainCreate();
        terrainInitializeInstance(terrain, &device);
    }
}

// With six levels, active level 5 starts the pass at 3, which is 5 - 2, while active levels 2 and
// 1 lose nothing. The closing 2 in each list is the index written for the base level; it stays 2
// whatever the active level.
TEST_F(Passes, PassKindOneDropsTheTwoFinestLevelsAboveLevelTwo)
{
    build(6);
    record.passKind = 1;
    struct Case
    {
        uint64_t active;
        std::vector<int32_t> levels;
    };
    for (const Case& c : {Case{2, {2, 1, 0, 2}}, Case{5, {3, 2, 1, 0, 2}}, Case{1, {1, 0, 2}}}) {
        // Set directly in the clipmap, after the frames of the set-up, so the camera does not
        // choose the level.
        internals(terrain).clipmap.setActiveLevel(c.active);
        terrainDepthRender(terrain, &record); // takes up the effects; pass kind 1 draws no depth target
        // Counts the writes made so far, because snapshots add up over the three cases; the
        // comparison below starts from this index.
        const size_t written =
            internals(terrain).renderer.getAllViewBindings()[0].initialized
                ? device.snapshots(internals(terrain).renderer.getAllViewBindings()[0].colorSet.buffers[LevelBlock])
                      .size()
                : 0;
        device.clearCalls();
        terrainRender(terrain, &record);
        EXPECT_EQ(writtenLevelIndices(written), c.levels) << "active level " << c.active;
        EXPECT_EQ(frameCalls({"clearDepth"}), Lines());
    }
}

// Each case gives one depth pass a reason to draw or skip a target. Ray pick 3 on a fresh terrain
// shows the growth rule: targets 1, 2 and 3 are added to target 0, which makes four, but one clear
// and one drawn target follow. A ray pick also takes the place of the normal and the query
// rendering, even when the nearest sample was asked for.
TEST_F(Passes, TheDepthPassDrawsTheTargetsItsRecordAsksFor)
{
    struct Case
    {
        std::string name;
        // -1 means no ray pick; a positive value is the index of the depth target to draw.
        int32_t rayPick;
        int32_t passKind;
        // Belongs to the frame before, not to the record passed in: a secondary view there keeps
        // this depth pass from drawing.
        uint8_t previousSecondary;
        // The query rendering is not made until terrainGetNearestSample has been called; from then
        // on it adds a scope and a second clear.
        bool nearestSampleAsked;
        uint16_t width, height;
        Lines scopes;
        // Target 0 counts too, so 1 means that nothing was added.
        size_t targets; // depth targets the renderer holds afterwards
        size_t clears;  // clearDepth calls
        bool drawsBlocks;
    };
    const std::vector<Case> cases = {
        {"normal depth pass",
         -1,
         0,
         0,
         false,
         320,
         200,
         {"beginScope(\"Terrain::renderDepth\")", "beginScope(\"DepthOnly\")"},
         1,
         1,
         true},
        {"normal depth pass once the nearest sample was asked for",
         -1,
         0,
         0,
         true,
         320,
         200,
         {"beginScope(\"Terrain::renderDepth\")", "beginScope(\"DepthOnly\")", "beginScope(\"DepthQuery\")"},
         1,
         2,
         true},
        {"ray pick 3 on a fresh terrain",
         3,
         0,
         0,
         true,
         320,
         200,
         {"beginScope(\"Terrain::renderDepth\")", "beginScope(\"RayPickDepth\")"},
         4,
         1,
         true},
        {"pass kind 2", -1, 2, 0, true, 320, 200, {"beginScope(\"Terrain::renderDepth\")"}, 1, 0, false},
        {"after a secondary view", -1, 0, 1, true, 320, 200, {"beginScope(\"Terrain::renderDepth\")"}, 1, 0, false},
        {"ray pick into a 0 x 0 viewport", 2, 0, 0, true, 0, 0, {"beginScope(\"Terrain::renderDepth\")"}, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(3);
        record.rayPickId = c.rayPick;
        record.passKind = c.passKind;
        record.viewport[2] = c.width;
        record.viewport[3] = c.height;
        // Set after build and with no further pre-render, so that the pass sees this value.
        internals(terrain).previousRecord.secondaryView = c.previousSecondary;
        if (c.nearestSampleAsked)
            terrainGetNearestSample(terrain);
        // Comes after the nearest-sample request, so that whatever it calls is not counted as part
        // of the pass.
        device.clearCalls();
        terrainDepthRender(terrain, &record);
        const ClipmapRenderer& renderer = internals(terrain).renderer;
        EXPECT_EQ(frameCalls({"beginScope"}), c.scopes);
        // Cases that skip their drawing must still close the scope they opened.
        EXPECT_EQ(device.openScopes(), 0);
        // Fatal, because the loop below indexes the targets up to this count.
        ASSERT_EQ(renderer.getDepthTargetCount(), c.targets);
        EXPECT_EQ(frameCalls({"clearDepth"}).size(), c.clears);
        EXPECT_EQ(draws() > 0, c.drawsBlocks);
        // The effects were taken up in every case, and the frame's targets are restored last.
        EXPECT_TRUE(renderer.getAllViewBindings()[0].initialized);
        const Lines calls = frameCalls();
        ASSERT_GE(calls.size(), 3u);
        // The restore happens even in the cases that draw nothing, and even for a 0 x 0 viewport,
        // whose size is passed on as it is.
        EXPECT_EQ(Lines(calls.end() - 3, calls.end()),
                  (Lines{"setRenderTargets(#901, #902)",
                         "setViewport(3, 4, " + std::to_string(c.width) + ", " + std::to_string(c.height) + ")",
                         "endScope()"}));
        if (c.rayPick > 0 && c.width > 0) {
            // Targets 1 to 3 were made at the viewport's size; only the last was drawn into.
            for (size_t t = 1; t < renderer.getDepthTargetCount(); ++t) {
                const DeviceObject texture = device.object(renderer.getDepthTarget(t).texture);
                EXPECT_EQ(texture.width, c.width);
                EXPECT_EQ(texture.height, c.height);
                EXPECT_EQ(renderer.getDepthTarget(t).rendered, t == size_t(c.rayPick));
            }
            EXPECT_FALSE(renderer.getDepthTarget(0).rendered);
        }
        // A ray pick into an empty viewport is reported with one message and adds no target; the
        // other cases log nothing.
        const bool zeroViewport = c.rayPick > 0 && c.width == 0;
        EXPECT_EQ(logs.summaries().size(), zeroViewport ? 1u : 0u);
        terrainDestroy(terrain);
        terrain = terrainCreate();
        terrainInitializeInstance(terrain, &device);
    }
}

// A record can name an attachment of its colour pass that holds depth. The depth pass then leaves
// out its "DepthOnly" rendering, and the colour pass ends by copying that attachment to a buffer.
// Both passes must decide alike: if one skipped and the other did not copy, target 0 would have no
// depth for the frame. Hence each case runs both and checks them together.
TEST_F(Passes, AColourPassThatNamesItsDepthGivesTargetZeroInsteadOfADepthPass)
{
    struct Case
    {
        std::string name;
        // An attachment of 0 names none, and 8 is refused. The float count is per texel: 0 is read
        // as 1, and 5 is refused.
        uint8_t attachment, floats, wireframe, secondary, depthOverlay;
        int32_t passKind, rayPick;
        bool nearestSampleAsked;
        // A ray pick or a nearest-sample query still needs its own rendering, so those scopes
        // appear even when the depth comes from the colour pass.
        Lines depthScopes; // below "Terrain::renderDepth"
        bool copies;       // the colour pass ends with the copy of its depth
        // Messages over both passes together: a refused attachment or float count is reported
        // once, not once per pass. Wireframe, a secondary view and the overlay fall back to the
        // depth pass silently.
        size_t errors;
    };
    const std::vector<Case> cases = {
        {"named", 1, 2, 0, 0, 0, 0, -1, false, {}, true, 0},
        {"named, the nearest sample asked for", 1, 2, 0, 0, 0, 0, -1, true, {"DepthQuery"}, true, 0},
        {"named, one float a texel (0 taken as 1)", 3, 0, 0, 0, 0, 0, -1, false, {}, true, 0},
        {"named, with a ray pick", 1, 2, 0, 0, 0, 0, 2, false, {"RayPickDepth"}, true, 0},
        {"wireframe", 1, 2, 1, 0, 0, 0, -1, false, {"DepthOnly"}, false, 0},
        {"a secondary view", 1, 2, 0, 1, 0, 0, -1, false, {"DepthOnly"}, false, 0},
        {"pass kind 1", 1, 2, 0, 0, 0, 1, -1, false, {}, false, 0},
        {"attachment 8", 8, 2, 0, 0, 0, 0, -1, false, {"DepthOnly"}, false, 1},
        {"five floats", 1, 5, 0, 0, 0, 0, -1, false, {"DepthOnly"}, false, 1},
        {"the depth targets' overlay on", 1, 2, 0, 0, 1, 0, -1, false, {"DepthOnly"}, false, 0},
        {"not named", 0, 0, 0, 0, 0, 0, -1, false, {"DepthOnly"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(3);
        record.colorDepthAttachment = c.attachment;
        record.colorDepthFloats = c.floats;
        record.wireframe = c.wireframe;
        record.secondaryView = c.secondary;
        record.passKind = c.passKind;
        record.rayPickId = c.rayPick;
        DebugOptions debug;
        debug.showDepthTargets = c.depthOverlay;
        terrainSetDebugOptions(terrain, &debug);
        if (c.nearestSampleAsked)
            terrainGetNearestSample(terrain);
        device.clearCalls();
        terrainDepthRender(terrain, &record);
        // The outer scope opens in every case, with or without a rendering inside it.
        Lines scopes = {"beginScope(\"Terrain::renderDepth\")"};
        for (const std::string& scope : c.depthScopes)
            scopes.push_back("beginScope(\"" + scope + "\")");
        EXPECT_EQ(frameCalls({"beginScope"}), scopes);
        device.clearCalls();
        terrainRender(terrain, &record);
        const ClipmapRenderer& renderer = internals(terrain).renderer;
        const DepthTarget& image = renderer.getColorDepth();
        const Lines calls = frameCalls();
        if (c.copies) {
            // After the last draw, on the colour pass's targets: the viewport's rectangle of the
            // named texture, into a buffer of its size and texels.
            const int floats = c.floats == 0 ? 1 : c.floats;
            ASSERT_GE(calls.size(), 4u);
            // The two closing lines are the copy's scope and then the pass's own, so the copy is
            // made before the pass ends.
            EXPECT_EQ(Lines(calls.end() - 4, calls.end()),
                      (Lines{"beginScope(\"ColorDepthCopy\")",
                             "copyToBuffer(" + h(image.readbackBuffer) + ", 3, 4, 320, 200, " +
                                 std::to_string(c.attachment) + ")",
                             "endScope()", "endScope()"}));
            // Two floats a texel give 320 * 200 * 2 * 4 = 512000 bytes; the case with 0 floats
            // gives 256000.
            EXPECT_EQ(device.object(image.readbackBuffer).size, size_t(320 * 200 * floats * 4));
            EXPECT_TRUE(image.rendered);
        } else {
            EXPECT_EQ(frameCalls({"copyToBuffer"}), Lines());
            // Without a copy the image must not count as rendered, or a later read would take
            // stale contents for this frame's depth.
            EXPECT_FALSE(image.rendered);
        }
        EXPECT_EQ(logs.summaries().size(), c.errors);
        terrainDestroy(terrain);
        terrain = terrainCreate();
        terrainInitializeInstance(terrain, &device);
    }
}

// The view index and the ray pick are used to size lists, so a value such as 2^40 has to be turned
// away before a list grows to hold it. The cases take values beyond both ends: ray picks 16 and
// -2, and the smallest int32_t.
TEST_F(Passes, ImpossibleViewsAndRayPicksAreRefusedBeforeAnythingGrows)
{
    build(2);
    struct Case
    {
        uint64_t view;
        int32_t rayPick;
    };
    for (const Case& c : {Case{64, -1}, Case{1ull << 40, -1}, Case{0, 16}, Case{0, -2}, Case{0, INT32_MIN}}) {
        SCOPED_TRACE("view " + std::to_string(c.view) + ", ray pick " + std::to_string(c.rayPick));
        record.viewIndex = c.view;
        record.rayPickId = c.rayPick;
        device.clearCalls();
        logs.clear();
        terrainDepthRender(terrain, &record);
        terrainRender(terrain, &record);
        EXPECT_EQ(frameCalls(), Lines());
        // One message from each of the two passes. Neither makes a call on the frame's context,
        // not even a scope.
        EXPECT_EQ(logs.summaries().size(), 2u);
        // The ocean frame has no ray pick; it refuses the view index alone.
        oceanRender(terrain, &record);
        // For the bad ray picks the view is 0, so the ocean frame does make calls; for views 64
        // and 2^40 it makes none.
        EXPECT_EQ(frameCalls().empty(), c.view > 63);
        // The host's list and the renderer's own lists keep the sizes they had, which shows that
        // the refusal came before any resize.
        EXPECT_EQ(record.viewEffects.size(), 1u);
        EXPECT_LE(internals(terrain).renderer.getAllViewBindings().size(), 4u);
        EXPECT_EQ(internals(terrain).renderer.getDepthTargetCount(), 1u);
    }
}

TEST_F(Passes, AColourPassWithoutTakenUpEffectsDrawsNothingAndSaysWhy)
{
    build(2);
    // No depth pass has run since the set-up, so view 0 has no bindings and the pass stops with
    // one message.
    terrainRender(terrain, &record);
    EXPECT_EQ(frameCalls(), Lines());
    EXPECT_EQ(logs.summaries().size(), 1u);
    // An invalid colour effect is never taken up, so the same holds after a depth pass with it.
    record.viewEffects[0].colorEffect = InvalidHandle;
    logs.clear();
    terrainDepthRender(terrain, &record);
    terrainRender(terrain, &record);
    // Checks draws and not calls, since here a depth pass has run as well.
    EXPECT_EQ(draws(), 0u);
    EXPECT_EQ(logs.summaries().size(), 2u);
}

// Effects are compared by the colour effect alone. The test follows one view through a first
// take-up, a changed depth effect, which is not noticed, and a changed colour effect, which brings
// in both.
TEST_F(Passes, EffectsAreTakenUpOnlyWhenTheColourEffectChanges)
{
    build(2, 1);
    // Raised by hand so that the take-up can be seen to lower it.
    internals(terrain).effectParametersChanged = true;
    terrainDepthRender(terrain, &record);
    const ClipmapRenderer& renderer = internals(terrain).renderer;
    const ViewBindings& views = renderer.getAllViewBindings()[0];
    // The renderer's list has four entries after view 0 is used, although the host's has one.
    EXPECT_EQ(renderer.getAllViewBindings().size(), 4u);
    // The host's list already covers the view.
    EXPECT_EQ(record.viewEffects.size(), 1u);
    EXPECT_FALSE(internals(terrain).effectParametersChanged);
    EXPECT_EQ(views.colorEffect, colorEffect);
    EXPECT_EQ(views.depthEffect, depthEffect);
    // A copy of the handle, kept to ask later whether the replaced layout is still alive.
    const InputLayoutHandle firstLayout = renderer.getInputLayout();
    EXPECT_EQ(device.object(firstLayout).effect, colorEffect);

    // One imagery layer: one entry, its coarse sampler the imagery sampler; the coarse normal
    // sampler is "normalSampler" at slot 3; the depth set binds no render blocks.
    for (const TextureBindingSet* set : {&views.colorTextures, &views.depthTextures}) {
        ASSERT_GE(set->imagery.size(), 1u);
        EXPECT_EQ(set->imagery[0].coarseSampler, set->imagery[0].sampler);
        EXPECT_NE(device.bindingName(set->imagery[0].coarseTexture).find("coarseImageryTexture[0]"), std::string::npos);
        EXPECT_NE(device.bindingName(set->samplers[CoarseNormalBinding]).find("normalSampler"), std::string::npos);
        // Entries without a layer stay invalid, which is how a pass can tell that there is nothing
        // to bind.
        for (size_t k = 1; k < set->imagery.size(); ++k)
            EXPECT_EQ(set->imagery[k].texture, InvalidHandle);
    }
    EXPECT_EQ(views.depthSet.bindings[RenderBlock], InvalidHandle);
    EXPECT_EQ(views.depthSet.bindings[LevelRenderBlock], InvalidHandle);
    EXPECT_TRUE(HandleIsValid(views.colorSet.bindings[RenderBlock]));
    const Lines lookups = device.callTexts({"getSamplerStateBinding"});
    EXPECT_NE(std::find(lookups.begin(), lookups.end(),
                        "getSamplerStateBinding(" + h(colorEffect) + ", \"normalSampler\", 3)"),
              lookups.end());

    // The same colour effect, or a new depth effect alone: no take-up.
    const EffectHandle otherDepth = device.loadEffect("TerrainVS", "OtherDepthPS", {}, 0);
    record.viewEffects[0].depthEffect = otherDepth;
    device.clearCalls();
    terrainDepthRender(terrain, &record);
    // No binding lookup means that no take-up ran, so the view keeps the depth effect it had.
    EXPECT_EQ(device.count("getConstantBufferBinding"), 0u);
    EXPECT_EQ(renderer.getAllViewBindings()[0].depthEffect, depthEffect);

    // A new colour effect takes up both, and the replaced input layout goes back to the device.
    const size_t layouts = device.liveHandles(DeviceObjectKind::InputLayout).size();
    const EffectHandle otherColor = device.loadEffect("TerrainVS", "OtherColorPS", {}, 0);
    record.viewEffects[0].colorEffect = otherColor;
    terrainDepthRender(terrain, &record);
    // The depth effect set earlier arrives now, together with the new colour effect.
    EXPECT_EQ(renderer.getAllViewBindings()[0].depthEffect, otherDepth);
    EXPECT_FALSE(device.isLive(firstLayout));
    EXPECT_TRUE(device.isLive(renderer.getInputLayout()));
    EXPECT_EQ(device.liveHandles(DeviceObjectKind::InputLayout).size(), layouts);
    // The view's buffers were made once.
    EXPECT_EQ(device.count("loadBuffer"), 0u);
}

// Layer 1 is disabled but still has its bindings, because those come from the effect and the
// layers, not from the enabled flags. The flag shows in the parameter block instead, where the
// layer's element is zero.
TEST_F(Passes, TwoImageryLayersBindOneEntryEachAndLeaveTheOtherElementsZero)
{
    build(2, 2);
    const char enabled[2] = {1, 0};
    terrainSetImageryEnabled(terrain, enabled, 2);
    terrainDepthRender(terrain, &record);
    device.clearCalls();
    terrainRender(terrain, &record);
    const ViewBindings& views = internals(terrain).renderer.getAllViewBindings()[0];
    for (size_t k = 0; k < 2; ++k) {
        const ImageryBinding& binding = views.colorTextures.imagery[k];
        EXPECT_NE(device.bindingName(binding.texture).find("imageryTexture[" + std::to_string(k) + "]"),
                  std::string::npos);
        EXPECT_NE(device.bindingName(binding.coarseSampler).find("imagerySampler"), std::string::npos);
    }
    const Lines lookups = device.callTexts({"getTextureBinding"});
    // Every ImageryParameters write: layer 0 filled, disabled layer 1 and absent layers 2 and 3 zero.
    const auto snapshots = device.snapshots(views.colorSet.buffers[ImageryBlock]);
    // One write for each drawn level: level 1, level 0 and the base level.
    ASSERT_EQ(snapshots.size(), 3u);
    for (const std::vector<uint8_t>& bytes : snapshots) {
        ImageryParameters p;
        ASSERT_EQ(bytes.size(), sizeof(p));
        std::memcpy(&p, bytes.data(), sizeof(p));
        EXPECT_NE(p.inverseSize[0].x, 0.0f);
        // Element 1 is the disabled layer; 2 and 3 have no layer at all. The shader side must find
        // zeros in each, not values left from an earlier write.
        for (size_t k = 1; k < 4; ++k) {
            // The six arrays share an element type, so one loop can check x and y in each of them.
            const ImageryElement* arrays[] = {p.coarseFirstPost, p.postRatio,   p.coarseRatio,
                                              p.firstPost,       p.inverseSize, p.inverseCoarseSize};
            for (const ImageryElement* array : arrays) {
                EXPECT_EQ(array[k].x, 0.0f) << "layer " << k;
                EXPECT_EQ(array[k].y, 0.0f) << "layer " << k;
            }
        }
    }
}

// Each level blends with the normal map of the next coarser one. Level 0 has no coarser clipmap
// level, so it takes the base level's map, and the base level takes its own.
TEST_F(Passes, LevelZeroBlendsTowardTheBaseLevelsNormalMap)
{
    build(2, 0, true);
    terrainDepthRender(terrain, &record);
    device.clearCalls();
    terrainRender(terrain, &record);
    const TextureBindingSet& set = internals(terrain).renderer.getAllViewBindings()[0].colorTextures;
    // The start of a recorded line up to the texture argument. With binding #7, the line
    // "setTexture(#7, #9)" passes the prefix test and leaves "#9)", which is why the expected
    // texts end in a bracket.
    const std::string coarseNormal = "setTexture(" + h(set.textures[CoarseNormalBinding]) + ", ";
    Lines bound;
    for (const std::string& line : frameCalls({"setTexture"}))
        if (line.rfind(coarseNormal, 0) == 0)
            bound.push_back(line.substr(coarseNormal.size()));
    const LevelStacks& levels = internals(terrain).levels;
    // Level 1, level 0, the base level.
    EXPECT_EQ(bound,
              (Lines{h(levels.normalLevels[0].texture.handle) + ")", h(levels.baseNormalLevel.texture.handle) + ")",
                     h(levels.baseNormalLevel.texture.handle) + ")"}));
}

// Follows the custom parameter buffer from its upload to its replacement. The terrain keeps the
// bytes themselves, so the buffer can be made again without the host handing them over a second
// time.
TEST_F(Passes, CustomParametersAreUploadedByADepthPassAndComeBackAfterANewView)
{
    build(2);
    // The text has 18 characters, so the last two of the 20 bytes are zero; they must be uploaded
    // too.
    const char bytes[20] = "custom parameters!";
    terrainSetCustomParameters(terrain, bytes, 20);
    ClipmapRenderer& renderer = internals(terrain).renderer;
    terrainRender(terrain, &record); // not taken up yet: nothing, no upload
    EXPECT_EQ(device.count("loadBuffer"), 0u);
    terrainDepthRender(terrain, &record);
    const BufferHandle first = renderer.getCustomParameterBuffer();
    ASSERT_TRUE(HandleIsValid(first));
    EXPECT_EQ(device.object(first).bytes, std::vector<uint8_t>(bytes, bytes + 20));
    const ParameterBufferSet& colorSet = renderer.getAllViewBindings()[0].colorSet;
    device.clearCalls();
    terrainRender(terrain, &record);
    const Lines bound = frameCalls({"setConstantBuffer"});
    // Being last shows that the custom block is bound after the built-in blocks of the pass.
    EXPECT_EQ(bound.back(), "setConstantBuffer(" + h(colorSet.bindings[CustomBlock]) + ", " + h(first) + ", 0, 0)");

    // No bytes keep the buffer.
    terrainSetCustomParameters(terrain, nullptr, 0);
    terrainDepthRender(terrain, &record);
    EXPECT_EQ(renderer.getCustomParameterBuffer(), first);

    // A new view's first take-up releases the buffer; the next depth pass uploads the same bytes.
    const size_t buffers = device.liveHandles(DeviceObjectKind::Buffer).size();
    record.viewIndex = 1;
    // The list must reach index 1 before the entry is written; the renderer does not lengthen it
    // here.
    record.viewEffects.resize(4);
    record.viewEffects[1] = {colorEffect, depthEffect, InvalidHandle};
    device.clearCalls();
    terrainDepthRender(terrain, &record);
    EXPECT_FALSE(device.isLive(first));
    ASSERT_TRUE(HandleIsValid(renderer.getCustomParameterBuffer()));
    EXPECT_EQ(device.object(renderer.getCustomParameterBuffer()).bytes, std::vector<uint8_t>(bytes, bytes + 20));
    // The view's twelve buffers are new; the custom parameter buffer was replaced, not added.
    EXPECT_EQ(device.liveHandles(DeviceObjectKind::Buffer).size(), buffers + 12);
}

// The comparison direction and the sign of the depth bias belong to the state objects, so a change
// of the flag means making the states again. 1 becomes 5 and 2 becomes 4, in the states that write
// depth and in those that do not; the bias goes from 1 to -1.
TEST_F(Passes, ReverseDepthRemakesTheStatesAndClearsToZero)
{
    build(2);
    ClipmapRenderer& renderer = internals(terrain).renderer;
    // Reads the handles from the renderer on each call, so the same lambda describes the old
    // states and the new ones.
    auto comparisons = [&] {
        return std::vector<uint32_t>{
            device.object(renderer.getStates().depthLessWriteState).depthStencilState.comparisonFunction,
            device.object(renderer.getStates().depthLessEqualWriteState).depthStencilState.comparisonFunction,
            device.object(renderer.getStates().depthLessState).depthStencilState.comparisonFunction,
            device.object(renderer.getStates().depthLessEqualState).depthStencilState.comparisonFunction};
    };
    EXPECT_EQ(comparisons(), (std::vector<uint32_t>{1, 2, 1, 2}));
    EXPECT_EQ(device.object(renderer.getStates().depthBiasRasterizerState).rasterizerState.depthBias, 1.0f);
    // The two states without "Write" in their names test depth but leave it unchanged.
    EXPECT_EQ(device.object(renderer.getStates().depthLessState).depthStencilState.depthWriteEnable, 0);
    // Handles copied before the change, because the renderer's own are replaced by it.
    const std::vector<Handle> before = {
        renderer.getStates().defaultRasterizerState,   renderer.getStates().depthQueryRasterizerState,
        renderer.getStates().depthBiasRasterizerState, renderer.getStates().wireframeRasterizerState,
        renderer.getStates().depthLessWriteState,      renderer.getStates().depthLessEqualWriteState,
        renderer.getStates().depthLessState,           renderer.getStates().depthLessEqualState};

    auto liveStates = [&] {
        return device.liveHandles(DeviceObjectKind::RasterizerState).size() +
               device.liveHandles(DeviceObjectKind::DepthStencilState).size();
    };
    const size_t statesBefore = liveStates();
    record.reverseDepth = 1;
    // A frame without passes is enough to make the states again.
    frame();
    EXPECT_EQ(comparisons(), (std::vector<uint32_t>{5, 4, 5, 4}));
    EXPECT_EQ(device.object(renderer.getStates().depthBiasRasterizerState).rasterizerState.depthBias, -1.0f);
    for (Handle state : before)
        EXPECT_FALSE(device.isLive(state));
    // Eight states replaced the eight released ones.
    EXPECT_EQ(liveStates(), statesBefore);

    // With the depth query on, both of the depth pass's targets clear to 0.
    terrainGetNearestSample(terrain);
    device.clearCalls();
    terrainDepthRender(terrain, &record);
    EXPECT_EQ(frameCalls({"clearRenderTarget", "clearDepth"}),
              (Lines{"clearRenderTarget({0, 0, 0, 1})", "clearDepth(0)", "clearRenderTarget({0, 0, 0, 1})",
                     "clearDepth(0)"}));
    // The same flag again changes nothing.
    device.clearCalls();
    // The flag is unchanged since the last frame, so no depth-stencil state is loaded.
    frame();
    EXPECT_EQ(device.count("loadDepthStencilState"), 0u);
}

// Crosses both passes with three bad callbacks, and after each one runs the same pass again with
// the working callback. That second run shows that the failure leaves no state behind: the effects
// need not be taken up again, and the draw count is the usual one.
TEST_F(Passes, AnEmptyOrThrowingEffectCallbackSkipsThePassWithOneErrorAndTheNextFrameDraws)
{
    build(2);
    // Copied before the loop, because each case overwrites the record's callback.
    const EffectCallback working = record.terrainEffectCallback;
    terrainDepthRender(terrain, &record);
    device.clearCalls();
    terrainRender(terrain, &record);
    // Also the expected count for the depth pass, whose depth-only rendering draws the same
    // blocks.
    const size_t colourDraws = draws();
    ASSERT_GT(colourDraws, 0u);

    struct Pass
    {
        const char* name;
        void (*run)(Terrain*, FrameRecord*);
        size_t draws; // with a working callback; no nearest sample asked for: the depth-only rendering
    };
    struct Callback
    {
        const char* name;
        EffectCallback callback;
        // Follows the pass's name in the message, so one text serves both passes. A thrown value
        // that is no std::exception has no text of its own, and a fixed phrase takes its place.
        const char* error; // after the pass's name
    };
    const Pass passes[] = {{"terrainDepthRender", &terrainDepthRender, colourDraws},
                           {"terrainRender", &terrainRender, colourDraws}};
    const Callback callbacks[] = {
        {"empty", EffectCallback(), ": the frame record's terrain effect callback is empty. Pass skipped."},
        {"throwing a standard exception", EffectCallback([](EffectHandle) { throw std::runtime_error("no matrix"); }),
         ": the terrain effect callback threw an exception (no matrix). Pass skipped."},
        {"throwing something else", EffectCallback([](EffectHandle) { throw 7; }),
         ": the terrain effect callback threw an exception (not a standard exception). Pass skipped."},
    };
    for (const Pass& pass : passes) {
        for (const Callback& callback : callbacks) {
            SCOPED_TRACE(std::string(pass.name) + " with a callback " + callback.name);
            record.terrainEffectCallback = callback.callback;
            device.clearCalls();
            logs.clear();
            EXPECT_NO_THROW(pass.run(terrain, &record));
            EXPECT_EQ(logs.summaries(), Lines{std::string("ClipmapManager:4: ") + pass.name + callback.error});
            // The callback comes before the first draw, so a failing one leaves no half-drawn
            // pass.
            EXPECT_EQ(draws(), 0u);
            EXPECT_EQ(device.openScopes(), 0);
            // The host's targets are bound again when the pass returns.
            const Lines targets = frameCalls({"setRenderTargets"});
            // A pass that gives up before it binds a target has nothing to restore, so an empty
            // list is accepted.
            if (!targets.empty()) {
                EXPECT_EQ(targets.back(), "setRenderTargets(" + h(901) + ", " + h(902) + ")");
            }

            record.terrainEffectCallback = working;
            device.clearCalls();
            logs.clear();
            pass.run(terrain, &record);
            EXPECT_EQ(draws(), pass.draws);
            EXPECT_EQ(logs.summaries(), Lines());
        }
    }
}

// A pick reads depth that the post-render made available. The first half shows that the pick works
// after a normal frame, so that its refusal in the second half can be put down to the skipped
// rendering.
TEST_F(Passes, AThrowingCallbackLeavesNoDepthRenderingForPicks)
{
    build(2);
    terrainDepthRender(terrain, &record);
    terrainPostRender(terrain, &record);
    const float position[2] = {0.5f, 0.5f};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Nines, so that a write to any element can be noticed.
    float result[4] = {9, 9, 9, 9};
    // The recording device's read-back holds zeros, which the pick takes for ground.
    EXPECT_TRUE(terrainRayPick(terrain, position, identity, result, 0));

    record.terrainEffectCallback = [](EffectHandle) { throw std::runtime_error("no matrix"); };
    // Begins a new frame; the depth of the earlier one must not answer for it.
    terrainPreRender(terrain, &record);
    terrainDepthRender(terrain, &record);
    terrainPostRender(terrain, &record);
    const float untouched[4] = {9, 9, 9, 9};
    std::memcpy(result, untouched, sizeof result);
    // The skipped rendering is not read back: the pick finds no depth of this frame.
    EXPECT_FALSE(terrainRayPick(terrain, position, identity, result, 0));
    // A refused pick returns false and leaves the caller's result as it was.
    EXPECT_EQ(std::memcmp(result, untouched, sizeof result), 0);
}

// A buffer that cannot be mapped loses its update, but the pass goes on with what the buffer
// holds.
TEST_F(Passes, AFailedMapSkipsItsWriteAndNotTheDraw)
{
    build(2);
    terrainDepthRender(terrain, &record);
    device.clearCalls();
    terrainRender(terrain, &record);
    const size_t drawn = draws();
    const auto before =
        device.snapshots(internals(terrain).renderer.getAllViewBindings()[0].colorSet.buffers[LevelBlock]).size();
    // Limited to maps of view 0's level block, so the other buffers are still written. No snapshot
    // is added below, so the failure covers each level's write and not just the first.
    device.failCall("map", Failure::NoHandle, 0,
                    h(internals(terrain).renderer.getAllViewBindings()[0].colorSet.buffers[LevelBlock]));
    device.clearCalls();
    terrainRender(terrain, &record);
    EXPECT_EQ(draws(), drawn);
    EXPECT_EQ(device.snapshots(internals(terrain).renderer.getAllViewBindings()[0].colorSet.buffers[LevelBlock]).size(),
              before);
}

// Visibility is worked out by the colour pass and kept while following is off. The frustum is
// moved twice to the same place: the first move must change nothing, and the second, with
// following on again, must change the result. Without the second, the equality could also mean
// that the move was too small to matter.
TEST_F(Passes, FrozenCullingKeepsTheVisibleBlocksOfTheFrameFollowingStopped)
{
    build(3);
    terrainDepthRender(terrain, &record);
    // A frustum that sees only the west half of the render space.
    auto westOf = [&](float x) {
        // The other planes stay zero, so plane 0 alone decides what is visible.
        std::memset(record.cullingPlanes, 0, sizeof(record.cullingPlanes));
        record.cullingPlanes[0][0] = 1;
        record.cullingPlanes[0][3] = x;
    };
    westOf(1.9f);
    terrainRender(terrain, &record);
    terrainPostRender(terrain, &record);
    auto visible = [&] {
        const ClipmapDrawList& list = internals(terrain).renderer.getDrawList();
        // Flattens the rows of the levels in use into one vector. Rows are kMaxNumBlocks long and
        // lie one after another; rows past renderLevelCount are left out, as they may hold old
        // values.
        return std::vector<uint8_t>(&list.visibleBlocks[0][0],
                                    &list.visibleBlocks[0][0] + kMaxNumBlocks * list.renderLevelCount);
    };
    // A copy, since the list itself is rewritten by later passes.
    const std::vector<uint8_t> frozen = visible();
    UpdateOptions options;
    options.followCamera = 0;
    terrainSetUpdateOptions(terrain, &options);
    westOf(2.1f);
    terrainRender(terrain, &record);
    EXPECT_EQ(visible(), frozen);
    options.followCamera = 1;
    terrainSetUpdateOptions(terrain, &options);
    westOf(2.1f);
    terrainRender(terrain, &record);
    EXPECT_NE(visible(), frozen);
}

// A redraw is requested when the ocean is enabled and the pass kind is 0; either condition alone
// is not enough.
TEST_F(Passes, TheOceanFrameAsksForARedrawOnlyWhenTheOceanWouldDraw)
{
    build(2);
    struct Case
    {
        bool enabled;
        int32_t passKind;
        bool redraw;
    };
    for (const Case& c : {Case{false, 0, false}, Case{true, 1, false}, Case{true, 0, true}}) {
        internals(terrain).oceanEnabled = c.enabled;
        // Lowered before each case, so that a value of true can come from this ocean frame alone.
        internals(terrain).redrawRequired = false;
        record.passKind = c.passKind;
        device.clearCalls();
        oceanRender(terrain, &record);
        EXPECT_EQ(internals(terrain).redrawRequired, c.redraw)
            << "enabled " << c.enabled << ", pass kind " << c.passKind;
        EXPECT_EQ(frameCalls({"beginScope", "endScope"}),
                  (Lines{"beginScope(\"Terrain::renderOcean\")", "endScope()"}));
        // The set-up gives view 0 no ocean effect, so even the enabled case draws nothing, yet it
        // still asks for the redraw.
        EXPECT_EQ(draws(), 0u);
    }
}

// Brings about as many kinds of objects as it can before the terrain goes: imagery and normal
// maps, a custom buffer, extra depth targets for a ray pick, both passes, and states made a second
// time for reverse depth.
TEST_F(Passes, DestroyingTheTerrainReleasesEveryRendererObject)
{
    build(3, 1, true);
    const char bytes[8] = "1234567";
    terrainSetCustomParameters(terrain, bytes, 8);
    record.rayPickId = 2;
    terrainDepthRender(terrain, &record);
    record.rayPickId = -1;
    terrainDepthRender(terrain, &record);
    terrainRender(terrain, &record);
    record.reverseDepth = 1;
    frame();
    terrainDestroy(terrain);
    // The fixture must not go on holding the destroyed terrain.
    terrain = nullptr;
    // Effects are not in the list, because the test loaded them itself and the terrain does not
    // own them.
    for (DeviceObjectKind kind :
         {DeviceObjectKind::Texture, DeviceObjectKind::Buffer, DeviceObjectKind::InputLayout,
          DeviceObjectKind::SamplerState, DeviceObjectKind::RasterizerState, DeviceObjectKind::DepthStencilState,
          DeviceObjectKind::RenderTarget, DeviceObjectKind::DepthStencilTarget, DeviceObjectKind::VertexBuffer,
          DeviceObjectKind::IndexBuffer})
        EXPECT_EQ(device.liveHandles(kind), std::vector<Handle>()) << int(kind);
}

// The base level is covered by patches whose mesh depends on its size. A new source can change
// that size while the clipmap parameters stay the same, so the meshes cannot be tied to the
// parameters alone.
TEST_F(Passes, BasePatchesAreMadeAgainWhenTheirSizeChanges)
{
    build(2);
    terrainDepthRender(terrain, &record);
    // A copy of the mesh with its handles, so that the old buffers can be asked about after the
    // replacement.
    const Mesh first = internals(terrain).geometry.meshes[ClipmapGeometry::BasePatch];
    ASSERT_TRUE(HandleIsValid(first.vertexBuffer));
    terrainRender(terrain, &record);
    // An unchanged size keeps the same buffers from pass to pass.
    EXPECT_EQ(internals(terrain).geometry.meshes[ClipmapGeometry::BasePatch].vertexBuffer, first.vertexBuffer);

    // A wider coarsest level without new parameters: the same meshes, another base level size.
    auto wider = LevelSource::pyramid(2, 12, 4, 16);
    height = wider;
    terrain->setRasterSources(wider, {});
    terrainUpdate(terrain);
    frame();
    frame();
    device.clearCalls();
    terrainDepthRender(terrain, &record);
    const Mesh second = internals(terrain).geometry.meshes[ClipmapGeometry::BasePatch];
    EXPECT_FALSE(device.isLive(first.vertexBuffer));
    EXPECT_FALSE(device.isLive(first.indexBuffer));
    EXPECT_TRUE(device.isLive(second.vertexBuffer));
    EXPECT_NE(second.width, first.width);
    // Every post of the base level lies under a patch, and none lies past the last post.
    const ClipmapLevel& base = internals(terrain).levels.baseLevel;
    // The base level is the last entry of the draw list, after the clipmap levels.
    const RenderLevel& level = internals(terrain)
                                   .renderer.getDrawList()
                                   .renderLevels[internals(terrain).renderer.getDrawList().renderLevelCount - 1];
    float end = 0;
    // Finds the right edge of the patch that reaches furthest. The edge is measured in steps
    // between posts, not in posts: posts 0 to 31 are 32 posts but 31 steps, so the last patch has
    // to end at maxX - minX.
    for (uint64_t j = 0; j < level.blockCount; ++j)
        end = std::max(end, level.blocks[j].offsetX + float(level.blocks[j].mesh->width));
    EXPECT_EQ(end, float(base.writtenExtent.maxX - base.writtenExtent.minX));
}

// Needs two things together: the option switched on and a texture that has a mip chain. The test
// has them first apart and then together.
TEST_F(Passes, ImageryMipmapsAreRegeneratedOnlyForTexturesWithAMipChain)
{
    build(3, 1);
    RenderOptions options;
    options.imageryMipmaps = 1;
    terrainSetRenderOptions(terrain, &options);
    terrainDepthRender(terrain, &record);
    terrainRender(terrain, &record);
    // The level set-up makes imagery textures without mip chains: nothing to regenerate.
    EXPECT_EQ(device.count("generateMipmaps"), 0u);

    // Imagery level 1 made again with a mip chain: the first of the colour and depth passes
    // regenerates it, once a frame; the ocean pass does not.
    ClipmapLevel& level = internals(terrain).levels.imageryLevels[0][1];
    // Copied before the release, since the new texture takes its size and clear value from it.
    const LevelTexture old = level.texture;
    LevelTextures::release(device, level.texture);
    LevelTextures::create(level.texture, device, old.width, old.height, Format::R8G8B8A8_UNORM, true, old.clearValue);
    // The first round runs on the current frame and the second after a new one, so the
    // regeneration is seen to come back with each frame.
    for (int frames = 0; frames < 2; ++frames) {
        SCOPED_TRACE(frames);
        if (frames > 0)
            frame();
        device.clearCalls();
        terrainDepthRender(terrain, &record);
        terrainRender(terrain, &record);
        oceanRender(terrain, &record);
        // Compares the whole list, so three passes in a frame give exactly one call, for this
        // texture and no other.
        EXPECT_EQ(device.callTexts({"generateMipmaps"}), Lines(1, "generateMipmaps(" + h(level.texture.handle) + ")"));
    }
    options.imageryMipmaps = 0;
    terrainSetRenderOptions(terrain, &options);
    device.clearCalls();
    terrainRender(terrain, &record);
    EXPECT_EQ(device.count("generateMipmaps"), 0u);
    EXPECT_EQ(logs.summaries(), Lines());
}
// A layer without levels must keep its place: layer 1 stays at index 1 and does not move down to
// fill the gap.
TEST_F(Passes, AnImageryLayerWithoutLevelsIsSkipped)
{
    build(2, 1);
    // Layer 0's source has no levels; layer 1 has.
    imagerySources = {std::make_shared<LevelSource>(Format::R8G8B8A8_UNORM),
                      LevelSource::pyramid(2, 4, 4, 16, Format::R8G8B8A8_UNORM)};
    terrain->setRasterSources(height, imagerySources);
    terrainUpdate(terrain);
    frame();
    frame();
    ASSERT_TRUE(internals(terrain).levels.imageryLevels[0].empty());
    // Bindings are taken up again when the colour effect changes, so a new one is loaded to get
    // bindings for two layers instead of the one from the set-up.
    record.viewEffects[0].colorEffect = device.loadEffect("TerrainVS", "TwoLayersPS", {}, 0);
    logs.clear();
    device.clearCalls();
    terrainDepthRender(terrain, &record);
    terrainRender(terrain, &record);
    EXPECT_GT(draws(), 0u);
    const ViewBindings& views = internals(terrain).renderer.getAllViewBindings()[0];
    ImageryParameters p;
    const auto snapshots = device.snapshots(views.colorSet.buffers[ImageryBlock]);
    ASSERT_FALSE(snapshots.empty());
    // The last write of the pass is enough, as the element of an empty layer is zero at whatever
    // level.
    std::memcpy(&p, snapshots.back().data(), sizeof(p));
    EXPECT_EQ(p.inverseSize[0].x, 0.0f);
    EXPECT_NE(p.inverseSize[1].x, 0.0f);
    // Nothing is bound to layer 0's texture binding.
    const std::string layer0 = "setTexture(" + h(views.colorTextures.imagery[0].texture) + ", ";
    // Finding the prefix at position 0 would mean a texture bound to layer 0. A pass that bound
    // the invalid handle there would be caught as well.
    for (const std::string& line : frameCalls({"setTexture"}))
        EXPECT_NE(line.rfind(layer0, 0), 0u) << line;
    EXPECT_EQ(logs.summaries(), Lines());
}
} // namespace
