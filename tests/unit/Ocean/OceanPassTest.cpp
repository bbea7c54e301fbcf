// The ocean pass on the recording device: the take-up of the view's ocean effect, the states and
// textures it binds, the blocks it draws (those the view's terrain pass of the same frame found
// visible, every block otherwise), the parameter block it writes, and its objects' release.
#include "support/ImmediateLoader.h"
#include "support/LevelSource.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;

// Writes a handle the way the recorded calls do, so that expected calls can be compared as text.
std::string h(Handle handle)
{
    return RecordingDevice::handleText(handle);
}

// Fixture for the ocean tests. A test calls build(), then terrainRender() and oceanRender() on the
// shared record; the colour pass comes first because the ocean takes over the visibility it found.
// Results are read from the device's recorded calls and buffer snapshots.
class OceanPass : public TerrainFixture
{
protected:
    // A terrain of five levels of a 4 x 4 tile source (and `layers` imagery layers), clipmap size
    // 31, placed low over the middle so that every level is active, with the host's terrain and
    // ocean effects for views 0 and 1 and the ocean requested.
    void build(int layers = 0, uint8_t bindImagery = 1)
    {
        height = LevelSource::pyramid(5, 4, 4, 16);
        std::vector<std::shared_ptr<RasterSource>> imagery;
        for (int layer = 0; layer < layers; ++layer)
            imagery.push_back(LevelSource::pyramid(5, 4, 4, 16, Format::R8G8B8A8_UNORM));
        imagerySources = imagery;
        ClipmapParameters parameters;
        parameters.clipmapSize = 31;
        for (double& resolution : parameters.imageryResolution)
            resolution = 1.0;
        terrainSetParameters(terrain, &parameters);
        terrain->setRasterSources(height, imagery);
        OceanOptions options;
        options.gridExponent = 3;
        options.bindImagery = bindImagery;
        oceanSetOptions(terrain, &options);
        terrainUpdate(terrain);
        // A perspective projection: entry 5 is the cotangent of half the vertical field of view,
        // here sqrt(3) for 60 degrees, and entries 11 and 15 take w from the depth. Entry 5 and
        // the viewport height of 200 also set the distance at which the ocean coarsens its grids.
        record.projectionMatrix[5] = 1.7320508f;
        record.projectionMatrix[11] = -1.0f;
        record.projectionMatrix[15] = 0.0f;
        record.viewport[2] = 320;
        record.viewport[3] = 200;
        record.oceanRequested = 1;
        // One set of effects for each of two views, in the order colour, depth, ocean. They are
        // appended, so a second build() on the same record would add to the list.
        for (int view = 0; view < 2; ++view) {
            record.viewEffects.push_back({device.loadEffect("TerrainVS", "TerrainColorPS", {}, 0),
                                          device.loadEffect("TerrainVS", "TerrainDepthPS", {}, 0),
                                          device.loadEffect("OceanVS", "OceanPS", {}, 0)});
        }
        record.terrainEffectCallback = [](EffectHandle) {};
        // Notes the effect of each call, so that a test can tell how often and with what the host
        // was asked.
        record.oceanEffectCallback = [this](EffectHandle effect) { oceanCalledWith.push_back(effect); };
        frame();
        frame();
        for (uint64_t view : {0u, 1u}) {
            record.viewIndex = view;
            terrainDepthRender(terrain, &record);
        }
        record.viewIndex = 0;
        // From here on the calls and logs belong to the test alone. oceanCalledWith is not
        // cleared; a test expects exactly one entry after its first ocean pass, so build() must
        // not render the ocean itself.
        device.clearCalls();
        logs.clear();
    }

    // Runs one frame's pre-render and post-render without a colour pass, so visibility found
    // earlier is out of date afterwards. It puts the same camera position in the previous record
    // and the current one; a test that moves the camera must do so after this call.
    void frame()
    {
        internals(terrain).previousRecord.cameraPosition[0] = 2;
        internals(terrain).previousRecord.cameraPosition[1] = 2;
        internals(terrain).previousRecord.cameraPosition[2] = 1e-3;
        std::copy(std::begin(internals(terrain).previousRecord.cameraPosition),
                  std::end(internals(terrain).previousRecord.cameraPosition), std::begin(record.cameraPosition));
        terrainPreRender(terrain, &record);
        terrainPostRender(terrain, &record);
    }

    // A frustum that sees only the render space west of x.
    void westOf(float x)
    {
        // Clears planes left by an earlier call, so that plane 0 alone, with its normal along x,
        // decides what is culled.
        std::memset(record.cullingPlanes, 0, sizeof(record.cullingPlanes));
        record.cullingPlanes[0][0] = 1;
        record.cullingPlanes[0][3] = x;
    }

    // Every write into `buffer` so far: the patch offsets of every block drawn with it.
    std::vector<std::vector<uint8_t>> patches(BufferHandle buffer) const { return device.snapshots(buffer); }

    // What the ocean renderer holds for one view: its effect, buffers and bindings. The tests read
    // it after an oceanRender() for that view.
    const OceanViewBindings& oceanView(uint64_t view = 0)
    {
        return internals(terrain).ocean.getRenderer().oceanViews[view];
    }

    // Counts indexed draws in the "frame" context since the last clearCalls(), so a test clears
    // the calls right before the pass it measures.
    size_t draws() const
    {
        size_t count = 0;
        for (const RecordedCall& call : device.calls())
            count += call.context == "frame" && call.name == "drawIndexed" ? 1 : 0;
        return count;
    }

    // Blocks in the renderer's draw list, culled or not: the number of draws to expect when
    // nothing is left out.
    size_t allBlocks() const
    {
        size_t count = 0;
        const ClipmapDrawList& list = internals(terrain).renderer.getDrawList();
        for (uint64_t i = 0; i < list.renderLevelCount; ++i)
            count += list.renderLevels[i].blockCount;
        return count;
    }

    std::shared_ptr<LevelSource> height;
    std::vector<std::shared_ptr<RasterSource>> imagerySources;
    std::vector<EffectHandle> oceanCalledWith;
};

// Compares the patch data written for each block by the two passes. Whole lists are compared, so
// the ocean must draw the same blocks in the same order, not just as many.
TEST_F(OceanPass, DrawsTheBlocksTheColourPassOfItsViewFoundVisible)
{
    build();
    westOf(1.9f);
    terrainRender(terrain, &record);
    const BufferHandle colourPatches = internals(terrain).renderer.getAllViewBindings()[0].colorSet.buffers[PatchBlock];
    const auto drawnByColour = patches(colourPatches);
    ASSERT_GT(drawnByColour.size(), 0u);
    // If the frustum culled nothing, an ocean pass that ignored the visibility would pass this
    // test too.
    ASSERT_LT(drawnByColour.size(), allBlocks()) << "the frustum must cull some blocks";
    oceanRender(terrain, &record);
    EXPECT_EQ(patches(oceanView().set.buffers[PatchBlock]), drawnByColour);
    EXPECT_EQ(logs.summaries(), Lines());
}

// An empty callback is a valid choice of the host and draws as usual. An exception must not leave
// oceanRender(): it costs that one pass, gives one log line with the exception's text, and leaves
// no trace in the next frame.
TEST_F(OceanPass, AnEmptyCallbackDrawsAndAThrowingOneSkipsThePassWithOneError)
{
    build();
    terrainRender(terrain, &record);
    device.clearCalls();
    oceanRender(terrain, &record);
    const size_t drawn = draws();
    ASSERT_GT(drawn, 0u);
    // Kept so that each case can put the working callback back before it checks the next frame.
    const EffectCallback working = record.oceanEffectCallback;
    struct Case
    {
        const char* name;
        EffectCallback callback;
        Lines logged;
        size_t draws;
    };
    const Case cases[] = {
        {"empty: the ocean needs nothing of the host", EffectCallback(), {}, drawn},
        {"throwing",
         EffectCallback([](EffectHandle) { throw std::runtime_error("no camera"); }),
         {"Terrain:4: oceanRender: the ocean effect callback threw an exception (no camera). Pass skipped."},
         0},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        record.oceanEffectCallback = entry.callback;
        device.clearCalls();
        logs.clear();
        EXPECT_NO_THROW(oceanRender(terrain, &record));
        EXPECT_EQ(logs.summaries(), entry.logged);
        EXPECT_EQ(draws(), entry.draws);
        // The pass opens a scope before its work, so skipping it on an exception must still close
        // that scope.
        EXPECT_EQ(device.openScopes(), 0);
        // The next frame draws.
        record.oceanEffectCallback = working;
        // Frame and colour pass are repeated in full, and the count must equal the first one, so a
        // skipped pass has not switched the ocean off.
        frame();
        terrainRender(terrain, &record);
        device.clearCalls();
        oceanRender(terrain, &record);
        EXPECT_EQ(draws(), drawn);
    }
}

// The ocean may use the colour pass's visibility only if frame, view and level count all match.
// Otherwise it draws each block, since flags made for something else could drop a block that is
// visible and leave a hole in the water.
TEST_F(OceanPass, FlagsMadeForAnotherFrameViewOrLevelCountDrawEveryBlock)
{
    build();
    struct Case
    {
        // Each case after the first changes one condition. In the second, view 0 was culled in the
        // same frame by the case before, but view 1's pass came later, so only the latest
        // selection counts.
        const char* name;
        bool newFrame;       // a pre-render between the colour pass and the ocean
        uint64_t culledView; // the view whose colour pass culled last
        int32_t colourPassKind;
        bool everyBlock;
    };
    // Pass kind 1 drops the two finest of the five levels: that list is shorter than the ocean's.
    for (const Case& c :
         {Case{"same frame and view", false, 0, 0, false}, Case{"another view's selection", false, 1, 0, true},
          Case{"the previous frame's selection", true, 0, 0, true}, Case{"another level count", false, 0, 1, true}}) {
        SCOPED_TRACE(c.name);
        westOf(1.9f);
        record.viewIndex = c.culledView;
        record.passKind = c.colourPassKind;
        terrainRender(terrain, &record);
        if (c.newFrame)
            frame();
        // The ocean is asked for view 0 and pass kind 0 in each case, whichever pass did the
        // culling.
        record.viewIndex = 0;
        record.passKind = 0;
        device.clearCalls();
        oceanRender(terrain, &record);
        const size_t drawn = draws();
        if (c.everyBlock)
            EXPECT_EQ(drawn, allBlocks());
        else
            EXPECT_LT(drawn, allBlocks());
    }
}

// Water that lies below the ground cannot be seen, so a block whose ground is known to be higher
// than the highest wave needs no draw. The test sets the tiles' minimum heights by hand and counts
// what remains.
TEST_F(OceanPass, BlocksWhoseGroundLiesAboveTheHighestWaterAreLeftOut)
{
    build();
    ImmediateLoader loader(*height);
    // Each round delivers the tiles requested so far and then runs a frame, which can ask for
    // more, so that several levels have data whose minimum can be set.
    for (int i = 0; i < 4; ++i) {
        loader.loadRequested();
        frame();
    }
    // The base level's patches are always drawn; the clipmap levels' blocks only where the tiles
    // under them, or under the coarser level they blend towards, reach below the highest water
    // (sea level 0, plus 2.8 m for the default peak period).
    const ClipmapDrawList& list = internals(terrain).renderer.getDrawList();
    // The number of blocks that remain even when all the ground is far above the water.
    auto baseBlocks = [&] {
        size_t count = 0;
        for (uint64_t i = 0; i < list.renderLevelCount; ++i)
            count += list.renderLevels[i].levelParameters->isBase ? list.renderLevels[i].blockCount : 0;
        return count;
    };
    // Gives the loaded tiles one minimum height in the western half and another in the eastern
    // half, then returns the number of ocean draws. The ranges flag says whether the source
    // reports tile ranges at all.
    auto oceanDraws = [&](float westernMinimum, float easternMinimum, bool ranges) {
        height->rangeKnown = ranges;
        for (auto& [code, tile] : height->tiles) {
            if (tile.data)
                tile.data->minimum =
                    double(tile.x0) * std::ldexp(1.0, -tile.level) / 16.0 < 2.0 ? westernMinimum : easternMinimum;
        }
        RenderOptions options;
        // With frustum culling off, only the ground's height can leave a block out.
        options.blockCulling = 0;
        terrainSetRenderOptions(terrain, &options);
        terrainRender(terrain, &record);
        device.clearCalls();
        oceanRender(terrain, &record);
        return draws();
    };
    const size_t every = allBlocks();
    EXPECT_EQ(oceanDraws(100, 100, false), every) << "without tile ranges nothing is known of the ground";
    EXPECT_EQ(oceanDraws(-50, -50, true), every);
    EXPECT_EQ(oceanDraws(2.7f, 2.7f, true), every) << "2.7 m lies within the waves";
    EXPECT_EQ(oceanDraws(100, 100, true), baseBlocks());
    // With low ground in the west and high ground in the east, the count must lie strictly between
    // the two extremes, which shows that blocks are judged one by one.
    const size_t west = oceanDraws(-50, 100, true);
    EXPECT_GT(west, baseBlocks());
    EXPECT_LT(west, every);
    EXPECT_EQ(logs.summaries(), Lines());
}

// Far enough away the waves are less than a pixel high and need fewer vertices. The test works out
// the grid of each block on its own and compares the number of draws for each index buffer.
TEST_F(OceanPass, BlocksBeyondTheFlatDistanceAreDrawnWithCoarserGrids)
{
    build();
    RenderOptions options;
    options.blockCulling = 0;
    terrainSetRenderOptions(terrain, &options);
    // A narrow view: the wave bound (2.8 m for the default peak period) spans one pixel at 0.28
    // render units from the camera. Blocks of clipmap levels whose nearest point lies beyond
    // that take the grid of every 2nd post, beyond twice it every 4th, and so on to every 16th.
    record.projectionMatrix[5] = 0.001f;
    const float bound = internals(terrain).ocean.highestWater(1.0f);
    // The distance is bound * projection entry 5 * half the viewport height: 2.8104 * 0.001 * 100
    // = 0.281. The grids then change at about 0.281, 0.562, 1.124 and 2.248.
    const float flatDistance = OceanRenderer::getFlatDistance(record, bound);
    ASSERT_NEAR(flatDistance, 2.8104 * 0.001 * 100, 1e-3);
    auto drawsByIndexBuffer = [&] {
        terrainRender(terrain, &record);
        device.clearCalls();
        oceanRender(terrain, &record);
        std::map<Handle, size_t> counts;
        // Remembered from call to call, because one setIndexBuffer can serve several draws. The
        // handle is the text up to the comma without its leading sign; a draw before the first
        // setIndexBuffer would make substr throw and fail the test.
        std::string indexBuffer;
        for (const RecordedCall& call : device.calls()) {
            if (call.context != "frame")
                continue;
            if (call.name == "setIndexBuffer")
                indexBuffer = call.arguments.substr(0, call.arguments.find(','));
            if (call.name == "drawIndexed")
                ++counts[std::stoull(indexBuffer.substr(1))];
        }
        return counts;
    };
    const std::map<Handle, size_t> drawn = drawsByIndexBuffer();
    const OceanRenderer::CoarseGrids& grids = internals(terrain).ocean.getRenderer().coarseGrids;

    // The grid each block should get, from its rectangle's nearest point to the camera.
    std::map<Handle, size_t> expected;
    const ClipmapDrawList& list = internals(terrain).renderer.getDrawList();
    for (uint64_t i = 0; i < list.renderLevelCount; ++i) {
        const RenderLevel& level = list.renderLevels[i];
        const GlobalParameters& global = *level.globalParameters;
        for (uint64_t j = 0; j < level.blockCount; ++j) {
            const Block& block = level.blocks[j];
            Handle indices = block.mesh->indexBuffer;
            // Only square blocks of at least 8 and outside the base level have coarse versions.
            // Other shapes keep their own index buffer at any distance.
            if (block.mesh->width == block.mesh->height && block.mesh->width >= 8 && !level.levelParameters->isBase) {
                // Clamping the camera into the block's rectangle, scaled to render space, gives
                // the nearest point. When the camera is above the block the horizontal part is 0
                // and only its height counts.
                const double x = std::clamp(record.renderCameraPosition[0],
                                            double(global.worldScale[0] * block.minX + global.center[0]),
                                            double(global.worldScale[0] * block.maxX + global.center[0]));
                const double y = std::clamp(record.renderCameraPosition[1],
                                            double(global.worldScale[1] * block.minY + global.center[1]),
                                            double(global.worldScale[1] * block.maxY + global.center[1]));
                const double distance = std::hypot(x - record.renderCameraPosition[0],
                                                   y - record.renderCameraPosition[1], record.renderCameraPosition[2]);
                // There is no break, so the last limit passed wins. At distance 1.2 the limits
                // 0.281, 0.562 and 1.124 are passed and 2.248 is not, which gives grid 2, every
                // 8th post.
                for (int grid = 0; grid < OceanRenderer::CoarseGridCount; ++grid) {
                    if (distance >= double(1 << grid) * flatDistance)
                        indices = grids.indexBuffers[grid];
                }
            }
            ++expected[indices];
        }
    }
    EXPECT_EQ(drawn, expected);
    // Guards the setting itself: if all blocks fell into one distance class, the comparison above
    // would say little about the choice of grids.
    EXPECT_GE(expected.size(), 3u) << "the full grid and at least two coarser ones";

    // Seen as a wireframe, or through an orthographic projection, every block has its full grid.
    record.wireframe = 1;
    EXPECT_EQ(drawsByIndexBuffer().count(grids.indexBuffers[0]), 0u);
    record.wireframe = 0;
    // An orthographic image does not shrink with distance, so the flat distance has no meaning
    // there. Wireframe is switched off first, so this check rests on the projection alone.
    record.projectionMatrix[15] = 1.0f;
    EXPECT_EQ(drawsByIndexBuffer().count(grids.indexBuffers[0]), 0u);
    EXPECT_EQ(logs.summaries(), Lines());
}

TEST(OceanCoarseGrids, CoverTheBlockThroughEveryStepthPostAndTheLast)
{
    // A block of 63 cells: 64 posts a row. Every coarse grid covers the block's square exactly
    // once, counter-clockwise seen from above, with posts on its steps and the last row and column.
    const int32_t cells = 63;
    for (int32_t step : {2, 4, 8, 16}) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::vector<uint16_t> indices = OceanRenderer::coarseGridIndices(cells, step);
        ASSERT_EQ(indices.size() % 3, 0u);
        // Cells divided by step, rounded up: 32, 16, 8 and 4 squares a side. Each square is two
        // triangles, hence six indices.
        const size_t perSide = size_t((cells + step - 1) / step);
        EXPECT_EQ(indices.size(), perSide * perSide * 6);
        double area = 0;
        for (size_t t = 0; t < indices.size(); t += 3) {
            double x[3], y[3];
            for (int corner = 0; corner < 3; ++corner) {
                // Posts are numbered row by row with 64 to a row, so index 130 is column 2, row 2.
                const int32_t post = indices[t + size_t(corner)];
                x[corner] = post % (cells + 1);
                y[corner] = post / (cells + 1);
                // 63 is not a multiple of any of the steps, so the last square is narrower than
                // the rest. With step 16 the posts are 0, 16, 32, 48 and 63; without the last one
                // a gap would open towards the neighbouring block.
                EXPECT_TRUE(int32_t(x[corner]) % step == 0 || x[corner] == cells) << post;
                EXPECT_TRUE(int32_t(y[corner]) % step == 0 || y[corner] == cells) << post;
            }
            // Twice the signed area, positive for counter-clockwise corners. A flipped or
            // collapsed triangle would give a value of 0 or less.
            const double twice = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
            EXPECT_GT(twice, 0.0) << "triangle " << t / 3;
            area += twice / 2;
        }
        // The areas are multiples of one half and add up without rounding, so the sum must be 63 *
        // 63 = 3969. A gap would make it smaller and an overlap larger.
        EXPECT_DOUBLE_EQ(area, double(cells) * cells);
    }
}

// Fixes the order of the pass's calls up to its first draw, then which states it chooses for each
// kind of view.
TEST_F(OceanPass, BindsItsEffectStatesWaveTexturesAndBlocksInOrder)
{
    build();
    terrainRender(terrain, &record);
    device.clearCalls();
    oceanRender(terrain, &record);
    const OceanViewBindings& view = oceanView();
    const ClipmapRenderer& renderer = internals(terrain).renderer;
    const OceanRenderer& ocean = internals(terrain).ocean.getRenderer();
    const WaveSpectrum& spectrum = internals(terrain).ocean.getSpectrum();
    const EffectHandle effect = record.viewEffects[0].oceanEffect;
    EXPECT_EQ(view.oceanEffect, effect);
    EXPECT_EQ(oceanCalledWith, std::vector<EffectHandle>{effect});

    // Names of the bindings each setTexture and setSamplerState of the pass went to, before the
    // first block.
    Lines bound;
    for (const RecordedCall& call : device.calls()) {
        if (call.context != "frame")
            continue;
        if (call.name == "drawIndexed")
            break;
        bound.push_back(call.text());
    }
    // The two calls expected for one texture: the texture first, then its sampler, each at the
    // binding the effect gives for that name and unit.
    auto texture = [&](const char* name, TextureHandle handle, SamplerStateHandle sampler, const char* samplerName,
                       uint32_t unit) {
        IEffects& effects = device;
        return Lines{"setTexture(" + h(effects.getTextureBinding(effect, name, unit)) + ", " + h(handle) + ")",
                     "setSamplerState(" + h(effects.getSamplerStateBinding(effect, samplerName, unit)) + ", " +
                         h(sampler) + ")"};
    };
    auto block = [&](ConstantBufferBindingHandle binding, BufferHandle buffer) {
        return "setConstantBuffer(" + h(binding) + ", " + h(buffer) + ", 0, 0)";
    };
    Lines expected = {"beginScope(\"Terrain::renderOcean\")", "setEffect(" + h(effect) + ")",
                      "setInputLayout(" + h(ocean.inputLayout) + ")"};
    for (const Lines& lines : {texture("wavePosition", spectrum.wavePosition, renderer.getStates().textureSamplerState,
                                       "wavePositionSampler", 0),
                               texture("waveDerivatives", spectrum.waveDerivatives,
                                       renderer.getStates().textureSamplerState, "waveDerivativesSampler", 1)})
        expected.insert(expected.end(), lines.begin(), lines.end());
    expected.insert(expected.end(), {"setRasterizerState(" + h(renderer.getStates().defaultRasterizerState) + ")",
                                     "setBlendState(" + h(ocean.blendState) + ", 0)",
                                     "setDepthStencilState(" + h(renderer.getStates().depthLessState) + ")"});
    // The terrain's blocks come first, in this order, from the ocean's own view set; the ocean's
    // parameter block follows them.
    for (ParameterBlock b : {GlobalBlock, LevelBlock, ImageryBlock, PatchBlock, RenderBlock, LevelRenderBlock})
        expected.push_back(block(view.set.bindings[b], view.set.buffers[b]));
    expected.push_back(block(view.oceanBinding, view.oceanBuffer));
    // Must stop the test when too few calls were made, because the next line takes that many from
    // the front. Later calls, such as those of the first block, are not compared.
    ASSERT_GE(bound.size(), expected.size());
    EXPECT_EQ(Lines(bound.begin(), bound.begin() + long(expected.size())), expected);
    // The renderer's texture sampler wraps in all three directions: the wave patch repeats.
    const DeviceObject sampler = device.object(renderer.getStates().textureSamplerState);
    EXPECT_EQ(sampler.samplerState.addressU, 1u);
    EXPECT_EQ(sampler.samplerState.addressV, 1u);
    // Height from unit 5 on: the wave textures keep units 0 and 1.
    EXPECT_EQ(device.bindingName(view.textures.textures[HeightBinding]), h(effect) + " \"heightTexture\"");

    // Wireframe, secondary views and the host's own ocean states.
    struct Case
    {
        // With hostStates set, the pass leaves blending and depth to the host and sets only the
        // rasterizer state. A wireframe view uses the less-or-equal depth test, and a secondary
        // view the rasterizer state with depth bias.
        uint8_t wireframe, secondary, hostStates;
        Lines states;
    };
    for (const Case& c :
         {Case{1,
               0,
               0,
               {"setRasterizerState(" + h(renderer.getStates().wireframeRasterizerState) + ")",
                "setBlendState(" + h(ocean.blendState) + ", 0)",
                "setDepthStencilState(" + h(renderer.getStates().depthLessEqualState) + ")"}},
          Case{0,
               1,
               0,
               {"setRasterizerState(" + h(renderer.getStates().depthBiasRasterizerState) + ")",
                "setBlendState(" + h(ocean.blendState) + ", 0)",
                "setDepthStencilState(" + h(renderer.getStates().depthLessState) + ")"}},
          Case{0, 0, 1, {"setRasterizerState(" + h(renderer.getStates().defaultRasterizerState) + ")"}}}) {
        // Each case sets all three flags, so none carries over from the case before.
        record.wireframe = c.wireframe;
        record.secondaryView = c.secondary;
        record.oceanStateFlag = c.hostStates;
        device.clearCalls();
        oceanRender(terrain, &record);
        Lines states;
        for (const RecordedCall& call : device.calls()) {
            if (call.context == "frame" && (call.name == "setRasterizerState" || call.name == "setBlendState" ||
                                            call.name == "setDepthStencilState"))
                states.push_back(call.text());
        }
        EXPECT_EQ(states, c.states) << int(c.wireframe) << int(c.secondary) << int(c.hostStates);
    }
}

TEST_F(OceanPass, ImageryIsBoundOnlyWhenTheOptionsAskForIt)
{
    for (uint8_t bindImagery : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(bindImagery));
        // The second round needs a terrain built with other options. Tearing down first and
        // setting up again keeps the framework's own calls around the test body in pairs.
        TearDown();
        SetUp();
        build(1, bindImagery);
        terrainRender(terrain, &record);
        device.clearCalls();
        oceanRender(terrain, &record);
        Lines imageryTextures;
        // The leading comma ties the match to the whole last argument of setTexture, so neither
        // the binding's handle nor a longer number can match by chance.
        for (const ClipmapLevel& level : internals(terrain).levels.imageryLevels[0])
            imageryTextures.push_back(", " + h(level.texture.handle));
        size_t imageryBinds = 0;
        for (const RecordedCall& call : device.calls()) {
            if (call.context != "frame" || call.name != "setTexture")
                continue;
            for (const std::string& texture : imageryTextures)
                imageryBinds += call.arguments.ends_with(texture) ? 1 : 0;
        }
        if (bindImagery)
            EXPECT_GT(imageryBinds, 0u);
        else
            EXPECT_EQ(imageryBinds, 0u);
    }
}

// The shader gets the camera as a whole number of patches plus a fraction. A move of exactly one
// period may change only the whole part, so the waves do not jump as the camera crosses a patch
// border.
TEST_F(OceanPass, TheParameterBlockMovesOnlyItsWholePatchesWhenTheCameraMovesOnePeriod)
{
    build();
    OceanOptions options;
    // Repeated from build(), because these options replace the earlier ones as a whole.
    options.gridExponent = 3;
    options.color0[0] = 0.25f; // block 16: set before the ocean's first frame
    oceanSetOptions(terrain, &options);
    const double period = double(options.patchSize * options.patchScale);
    // Renders with the camera at (x, y) and returns the last parameter block written. It does not
    // call frame(), which would move the camera back to its fixed place.
    auto written = [&](double x, double y) {
        record.cameraPosition[0] = x;
        record.cameraPosition[1] = y;
        terrainRender(terrain, &record);
        device.clearCalls();
        oceanRender(terrain, &record);
        const auto snapshots = device.snapshots(oceanView().oceanBuffer);
        OceanParameters parameters;
        std::memcpy(&parameters, snapshots.back().data(), sizeof(parameters));
        return parameters;
    };
    // The starts cover negative coordinates, a place near the origin with opposite signs, and
    // distances of a million units, where a float could no longer hold the fraction precisely.
    for (const auto& start : {std::pair{-1250.0, 730.0}, std::pair{0.3, -0.3}, std::pair{1.0e6 + 17.0, -4.0e5}}) {
        const OceanParameters before = written(start.first, start.second);
        const OceanParameters after = written(start.first + period, start.second - period);
        EXPECT_EQ(before.colour0[0], 0.25f);
        EXPECT_EQ(after.cameraPatch[0], before.cameraPatch[0] + 1);
        EXPECT_EQ(after.cameraPatch[1], before.cameraPatch[1] - 1);
        // The detail pattern repeats 17 times in one patch, so one period moves its whole part by
        // 17 and leaves its fraction alone.
        EXPECT_EQ(after.cameraDetail[0], before.cameraDetail[0] + 17);
        EXPECT_EQ(after.cameraDetail[1], before.cameraDetail[1] - 17);
        // Everything else, the fractions included, is the same image.
        OceanParameters shifted = after;
        std::copy(std::begin(before.cameraPatch), std::end(before.cameraPatch), shifted.cameraPatch);
        std::copy(std::begin(before.cameraDetail), std::end(before.cameraDetail), shifted.cameraDetail);
        for (int axis = 0; axis < 2; ++axis) {
            EXPECT_NEAR(shifted.cameraPatchFraction[axis], before.cameraPatchFraction[axis], 1e-6);
            EXPECT_NEAR(shifted.cameraDetailFraction[axis], before.cameraDetailFraction[axis], 1e-5);
            shifted.cameraPatchFraction[axis] = before.cameraPatchFraction[axis];
            shifted.cameraDetailFraction[axis] = before.cameraDetailFraction[axis];
        }
        EXPECT_EQ(std::memcmp(&shifted, &before, sizeof(before)), 0);
    }
}

// Draws with both views and then gives view 0 a new effect, so that the objects of each view and
// the replaced input layout are all among those to be released.
TEST_F(OceanPass, DestroyingTheTerrainReleasesTheOceansObjects)
{
    build(1);
    for (uint64_t view : {0u, 1u}) {
        record.viewIndex = view;
        terrainRender(terrain, &record);
        oceanRender(terrain, &record);
    }
    // A new ocean effect for view 0 replaces the input layout.
    record.viewIndex = 0;
    record.viewEffects[0].oceanEffect = device.loadEffect("OceanVS", "OceanPS", {}, 0);
    oceanRender(terrain, &record);
    terrainDestroy(terrain);
    // The terrain is gone, so the fixture must not be left with a pointer to it.
    terrain = nullptr;
    // Covers the kinds of object listed here. Effects are loaded by the test itself and are not
    // among them.
    for (DeviceObjectKind kind : {DeviceObjectKind::Buffer, DeviceObjectKind::InputLayout, DeviceObjectKind::BlendState,
                                  DeviceObjectKind::Texture, DeviceObjectKind::RenderTarget})
        EXPECT_EQ(device.liveHandles(kind), std::vector<Handle>()) << int(kind);
}
} // namespace
