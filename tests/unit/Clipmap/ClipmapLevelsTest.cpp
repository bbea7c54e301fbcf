// The level stacks: what initializeLevels builds from the raster sources and the parameters, how
// the levels link, what their textures are made with, and how they are reset and released.
#include "support/LevelSource.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;

// The default of 31 keeps level textures small and satisfies the rule that n + 1 is a multiple of
// 4. Tests that check sizes at full scale pass 255 instead.
ClipmapParameters smallParameters(uint64_t n = 31)
{
    ClipmapParameters parameters;
    parameters.clipmapSize = n;
    return parameters;
}

// Builds level stacks on the fixture's terrain and offers views of the result. One test may call
// build several times on the same terrain, so a later build also exercises the release of the
// levels before it.
class LevelStacks : public TerrainFixture
{
protected:
    // Sets the clipmap parameters and the sources and builds the levels, with the calls of the
    // set-up cleared.
    void build(std::shared_ptr<LevelSource> height, std::vector<std::shared_ptr<RasterSource>> imagery = {},
               ClipmapParameters parameters = smallParameters())
    {
        terrainSetParameters(terrain, &parameters);
        // The height pointer is a by-value copy, so moving it here leaves the test's own pointer
        // usable for comparing raster level addresses afterwards.
        terrain->setRasterSources(std::move(height), imagery);
        // Calls and logs are dropped just before initializeLevels, so the counts and messages a
        // test checks come from the level build alone and start afresh with every build.
        device.clearCalls();
        logs.clear();
        internals(terrain).clipmap.initializeLevels(internals(terrain).parameters);
    }

    // (width, height, format) of a level's texture as the device made it.
    std::string made(const ClipmapLevel& level) const
    {
        // Reads the device's record of the texture instead of the level's own fields, so the check
        // covers what was really requested. Format and flags are printed as plain integers, which
        // is why the expected strings carry numbers.
        const DeviceObject object = device.object(level.texture.handle);
        return std::to_string(object.width) + "x" + std::to_string(object.height) + " format " +
               std::to_string(int(object.format)) + " flags " + std::to_string(object.flags);
    }

    // The sum of the sizes of every live texture the device holds.
    uint64_t liveTextureBytes() const
    {
        // Serves as an independent total for metrics.levelTextureBytes: the metric must equal what
        // the device still holds, also after rebuilds and failed loads.
        uint64_t bytes = 0;
        for (Handle handle : liveLevelObjects(DeviceObjectKind::Texture))
            bytes += device.object(handle).size;
        return bytes;
    }
};

TEST_F(LevelStacks, ElevationLevelsShowTheirRasterLevelsAndLinkToTheBaseLevel)
{
    // Five raster levels give five elevation levels, with index 0 the coarsest. The base level is
    // an extra texture that shows raster level 0 once more, as a whole.
    auto height = LevelSource::pyramid(5, 2, 1, 32);
    build(height, {}, smallParameters(255));

    ASSERT_EQ(internals(terrain).levels.terrainLevels.size(), 5u);
    for (size_t j = 0; j < 5; ++j) {
        const ClipmapLevel& level = internals(terrain).levels.terrainLevels[j];
        SCOPED_TRACE(j);
        EXPECT_EQ(level.index, int64_t(j));
        EXPECT_EQ(level.rasterLevel, &height->getLevels()[j]);
        EXPECT_EQ(made(level), "255x255 format 45 flags 2");
        EXPECT_EQ(level.texture.size, 255u * 255u * 4u);
        // The chain runs from the finest level down to the base level, so level 0 has the base as
        // its coarser neighbour.
        EXPECT_EQ(level.coarser,
                  j == 0 ? &internals(terrain).levels.baseLevel : &internals(terrain).levels.terrainLevels[j - 1]);
        EXPECT_EQ(level.finer, j == 4 ? nullptr : &internals(terrain).levels.terrainLevels[j + 1]);
        // A minimum of 1 above a maximum of 0 is the empty extent: nothing has been written to the
        // level yet.
        EXPECT_EQ(level.writtenExtent.minX, 1);
        EXPECT_EQ(level.writtenExtent.maxX, 0);
        EXPECT_EQ(level.normalLevel, nullptr);
    }
    const ClipmapLevel& base = internals(terrain).levels.baseLevel;
    EXPECT_TRUE(base.wholeLevel);
    EXPECT_EQ(base.index, 0);
    EXPECT_EQ(base.rasterLevel, &height->getLevels()[0]);
    // The base level is its own coarser level, so following the coarser links ends in a loop on
    // the base and never meets a null pointer.
    EXPECT_EQ(base.coarser, &base);
    EXPECT_EQ(base.finer, &internals(terrain).levels.terrainLevels[0]);
    EXPECT_EQ(made(base), "32x16 format 45 flags 2");
    EXPECT_TRUE(internals(terrain).levels.normalLevels.empty());
    EXPECT_EQ(internals(terrain).metrics.levelTextureBytes, liveTextureBytes());
    // Five levels of 255 x 255 texels and one base of 32 x 16, each texel 4 bytes.
    EXPECT_EQ(internals(terrain).metrics.levelTextureBytes, 5u * 255 * 255 * 4 + 32 * 16 * 4);

    // Every texture is made, given a render target and cleared on the immediate context, inside
    // the set-up's scope.
    const Lines immediate = device.contextCallTexts("immediate");
    ASSERT_FALSE(immediate.empty());
    EXPECT_EQ(immediate.front(), "beginScope(\"Terrain::initializeLevels\")");
    EXPECT_EQ(immediate.back(), "endScope()");
    const ClipmapLevel& first = internals(terrain).levels.terrainLevels[0];
    const std::string target = RecordingDevice::handleText(first.texture.renderTarget);
    // The entry at 0 opens the scope, so entries 1 to 3 are the first texture's: bind its target,
    // clear it, unbind it. Elevation level 0 comes first in that order.
    EXPECT_EQ(Lines(immediate.begin() + 1, immediate.begin() + 4),
              (Lines{"setRenderTargets(" + target + ", InvalidHandle)", "clearRenderTarget({0, 0, 0, 0})",
                     "setRenderTargets(NoHandle, NoHandle)"}));
    // Five levels and the base level: one texture and one render target each.
    EXPECT_EQ(device.count("loadTexture"), 6u);
    EXPECT_EQ(device.count("createRenderTarget"), 6u);
    EXPECT_EQ(logs.summaries(), Lines());
}

TEST_F(LevelStacks, BaseLevelsHoldTheWholeCoarsestLevelAtCappedSizes)
{
    struct Case
    {
        int longitudePosts, latitudePosts;
        float noData;
        std::string elevationBase; // size of the base level of an elevation level this size
        std::string imageryBase;   // size of the base imagery level of an imagery level this size
        std::string clear;         // the base level's clear value
    };
    // NaN as the no-data value must not reach the clear colour; the base level is then cleared to
    // 0. Other no-data values are repeated over all four channels.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The elevation base has half the posts per side, rounded down, at least 1 and at most 2048:
    // 5000 x 3000 gives 2500 x 1500, held at 2048 x 1500. The imagery base is held at 4096 and
    // comes out even unless it is 1: 33 posts give 32, and 1025 give 1024.
    const std::vector<Case> cases = {
        {5000, 3000, -9999.0f, "2048x1500", "4096x3000", "{-9999, -9999, -9999, -9999}"},
        {4097, 4096, nan, "2048x2048", "4096x4096", "{0, 0, 0, 0}"},
        {4097, 1025, 7.0f, "2048x512", "4096x1024", "{7, 7, 7, 7}"},
        {33, 1, 0.0f, "16x1", "32x1", "{0, 0, 0, 0}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elevationBase);
        auto height = std::make_shared<LevelSource>();
        height->add(c.longitudePosts, c.latitudePosts, 0.01, 0.01, c.noData);
        auto imagery = std::make_shared<LevelSource>(Format::R8G8B8A8_UNORM);
        imagery->add(c.longitudePosts, c.latitudePosts, 0.01, 0.01);
        build(height, {imagery});

        const ClipmapLevel& base = internals(terrain).levels.baseLevel;
        EXPECT_EQ(made(base), c.elevationBase + " format 45 flags 2");
        const std::string target = RecordingDevice::handleText(base.texture.renderTarget);
        const Lines immediate = device.contextCallTexts("immediate");
        // The clear is looked up by the base level's own target, because the finer elevation level
        // and the imagery textures are cleared in the same list.
        const auto clear =
            std::find(immediate.begin(), immediate.end(), "setRenderTargets(" + target + ", InvalidHandle)");
        // Stops the test before the iterator is dereferenced; the entry after the binding is the
        // clear itself.
        ASSERT_NE(clear, immediate.end());
        EXPECT_EQ(*(clear + 1), "clearRenderTarget(" + c.clear + ")");

        ASSERT_EQ(internals(terrain).levels.baseImageryLevels.size(), 1u);
        const ClipmapLevel& baseImagery = internals(terrain).levels.baseImageryLevels[0];
        EXPECT_EQ(made(baseImagery), c.imageryBase + " format 4 flags 2");
        EXPECT_TRUE(baseImagery.wholeLevel);
        EXPECT_EQ(baseImagery.rasterLevel, &imagery->getLevels()[0]);
        // Imagery links like elevation: the base closes on itself and points to level 0 of its own
        // layer's stack.
        EXPECT_EQ(baseImagery.coarser, &baseImagery);
        EXPECT_EQ(baseImagery.finer, &internals(terrain).levels.imageryLevels[0][0]);
        EXPECT_EQ(internals(terrain).levels.imageryLevels[0][0].coarser, &baseImagery);
        EXPECT_EQ(internals(terrain).metrics.levelTextureBytes, liveTextureBytes());
    }
}

TEST_F(LevelStacks, ImageryLevelsTakeTheCoarsestRasterLevelFineEnough)
{
    // Elevation spacing 0.01 degrees on every level, imagery levels 0.02, 0.01, 0.005, 0.0025.
    auto height = std::make_shared<LevelSource>();
    // Equal spacing on all three elevation levels makes them ask for the same imagery level, so
    // differences within a row come from the offset alone.
    for (int j = 0; j < 3; ++j)
        height->add(64, 64, 0.01, 0.01);
    auto imagery = std::make_shared<LevelSource>(Format::R8G8B8A8_UNORM);
    for (double spacing : {0.02, 0.01, 0.005, 0.0025})
        imagery->add(64, 64, spacing, spacing);

    // The resolution divides the elevation spacing to give the spacing wanted: 0.01 / 2 = 0.005
    // selects raster level 2, the coarsest that is at least that fine. The offset is then added to
    // that index, and a result outside 0 to 3 leaves the choice as it was.
    struct Case
    {
        double resolution;
        int64_t offset;
        std::vector<int> rasterLevels; // per elevation level
        int side;                      // texels per side of the finest imagery level
    };
    // The largest offset is an edge case of its own: added to index 2 as a plain 64-bit sum it
    // would overflow, so the range must be tested without forming that sum.
    const std::vector<Case> cases = {
        {2.0, 0, {2, 2, 2}, 62},                                   // 0.01 x 31 / 0.005
        {2.0, 1, {2, 3, 3}, 124},                                  // the coarsest level never takes the offset
        {2.0, 3, {2, 2, 2}, 62},                                   // 2 + 3 is past the finest level
        {2.0, std::numeric_limits<int64_t>::max(), {2, 2, 2}, 62}, // no index however far
        {2.0, std::numeric_limits<int64_t>::min(), {2, 2, 2}, 62},
        {2.0, -2, {2, 0, 0}, 16}, // ceil(0.01 x 31 / 0.02) = 16
        {8.0, 0, {3, 3, 3}, 124}, // none fine enough: the finest
        {1.0, 0, {1, 1, 1}, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.resolution << " offset " << c.offset);
        ClipmapParameters parameters = smallParameters();
        parameters.imageryResolution[0] = c.resolution;
        parameters.imageryLevelOffset[0] = c.offset;
        build(height, {imagery}, parameters);
        ASSERT_EQ(internals(terrain).levels.imageryLevels.size(), 1u);
        const std::vector<ClipmapLevel>& stack = internals(terrain).levels.imageryLevels[0];
        ASSERT_EQ(stack.size(), 3u);
        for (size_t j = 0; j < 3; ++j) {
            SCOPED_TRACE(j);
            EXPECT_EQ(stack[j].rasterLevel, &imagery->getLevels()[size_t(c.rasterLevels[j])]);
            EXPECT_EQ(stack[j].index, int64_t(j));
            EXPECT_EQ(stack[j].coarser, j == 0 ? &internals(terrain).levels.baseImageryLevels[0] : &stack[j - 1]);
            EXPECT_EQ(stack[j].finer, j == 2 ? nullptr : &stack[j + 1]);
        }
        // The side is the ground width of the elevation level divided by the imagery spacing,
        // rounded up. With offset 1 the finest level takes raster level 3, and 0.01 x 31 / 0.0025
        // gives 124 texels.
        EXPECT_EQ(made(stack[2]), std::to_string(c.side) + "x" + std::to_string(c.side) + " format 4 flags 2");
    }
}

TEST_F(LevelStacks, ImageryTexturesRoundUpAndStayWithinATextureSide)
{
    // 0.01 x 255 / 0.01 is 255.00000000000003 in double precision: one texel more.
    auto height = std::make_shared<LevelSource>();
    height->add(512, 512, 0.01, 0.01);
    auto imagery = std::make_shared<LevelSource>(Format::R8G8B8A8_UNORM);
    imagery->add(512, 512, 0.01, 0.01);
    ClipmapParameters parameters = smallParameters(255);
    parameters.imageryResolution[0] = 1.0;
    build(height, {imagery}, parameters);
    // Without the rounding up, a side of 255 texels would fall just short of the ground the
    // elevation level covers.
    EXPECT_EQ(made(internals(terrain).levels.imageryLevels[0][0]), "256x256 format 4 flags 2");

    // An imagery source far finer than the elevation asks for more texels than a side can hold.
    auto fine = std::make_shared<LevelSource>(Format::R8G8B8A8_UNORM, 512);
    // 0.01 x 255 / 1e-6 asks for 2.55 million texels per side. The layer is still built at the
    // 16384 limit: in tiles of 512 posts, at most 33 x 33 = 1089 tiles lie under it, well below
    // 32768.
    fine->add(512, 512, 1e-6, 1e-6);
    build(height, {fine}, parameters);
    EXPECT_EQ(made(internals(terrain).levels.imageryLevels[0][0]), "16384x16384 format 4 flags 2");
    EXPECT_EQ(logs.count("An imagery level texture of 2.55e+06 texels per side is held at 16384 texels."), 2u);

    // In tiles of 16 posts, 1025 x 1025 of them would lie under that texture: the layer is refused.
    auto fineInSmallTiles = std::make_shared<LevelSource>(Format::R8G8B8A8_UNORM, 16);
    // Only the tile size differs from the source before: 16384 / 16 = 1024 tiles per side, and one
    // more for a texture that does not start on a tile edge. The product 1025 x 1025 = 1050625 is
    // over the limit.
    fineInSmallTiles->add(512, 512, 1e-6, 1e-6);
    build(height, {fineInSmallTiles}, parameters);
    // The refused layer keeps its place in imageryLevels as an empty stack, so layer numbers stay
    // in step with the sources.
    EXPECT_TRUE(internals(terrain).levels.imageryLevels[0].empty());
    EXPECT_EQ(logs.count("Imagery raster source \"test\": 1050625 tiles of its raster level 0 lie under the "
                         "imagery level beside elevation level 0, more than 32768; imagery layer 0 has no levels."),
              1u);
}

TEST_F(LevelStacks, NormalMapsSitBesideEveryElevationLevelUntilSwitchedOff)
{
    auto height = LevelSource::pyramid(3, 1, 1, 32);
    ClipmapParameters parameters = smallParameters();
    parameters.normalMaps = 1;
    build(height, {}, parameters);

    ASSERT_EQ(internals(terrain).levels.normalLevels.size(), 3u);
    for (size_t j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        const ClipmapLevel& normal = internals(terrain).levels.normalLevels[j];
        EXPECT_EQ(internals(terrain).levels.terrainLevels[j].normalLevel, &normal);
        EXPECT_EQ(made(normal), "31x31 format 44 flags 2");
        // A normal map shows no raster level of its own: it carries index -1 and a null raster
        // level, and is reached through its elevation level's normalLevel pointer.
        EXPECT_EQ(normal.index, -1);
        EXPECT_EQ(normal.rasterLevel, nullptr);
        // Unlike elevation level 0, the coarsest normal map is its own coarser level and does not
        // link to the base normal map, although the base normal map names it as finer.
        EXPECT_EQ(normal.coarser, j == 0 ? &normal : &internals(terrain).levels.normalLevels[j - 1]);
        EXPECT_EQ(normal.finer, j == 2 ? nullptr : &internals(terrain).levels.normalLevels[j + 1]);
    }
    const ClipmapLevel& baseNormal = internals(terrain).levels.baseNormalLevel;
    EXPECT_EQ(internals(terrain).levels.baseLevel.normalLevel, &baseNormal);
    EXPECT_EQ(made(baseNormal), "16x16 format 44 flags 2");
    EXPECT_TRUE(baseNormal.wholeLevel);
    EXPECT_EQ(baseNormal.coarser, &baseNormal);
    EXPECT_EQ(baseNormal.finer, &internals(terrain).levels.normalLevels[0]);
    EXPECT_EQ(internals(terrain).metrics.levelTextureBytes, liveTextureBytes());
    // Holds the handles of all eight textures, three levels and a base with a normal map each, to
    // look them up after the rebuild.
    const std::vector<Handle> first = liveLevelObjects(DeviceObjectKind::Texture);

    parameters.normalMaps = 0;
    build(height, {}, parameters);
    EXPECT_TRUE(internals(terrain).levels.normalLevels.empty());
    for (const ClipmapLevel& level : internals(terrain).levels.terrainLevels)
        EXPECT_EQ(level.normalLevel, nullptr);
    EXPECT_EQ(internals(terrain).levels.baseLevel.normalLevel, nullptr);
    // The rebuild released every texture of the first set, the normal maps included.
    for (Handle handle : first)
        EXPECT_FALSE(device.isLive(handle)) << RecordingDevice::handleText(handle);
    // Three elevation levels and the base level remain, each with one texture and one render
    // target.
    EXPECT_EQ(liveLevelObjects(DeviceObjectKind::Texture).size(), 4u);
    EXPECT_EQ(liveLevelObjects(DeviceObjectKind::RenderTarget).size(), 4u);
    EXPECT_EQ(internals(terrain).metrics.levelTextureBytes, liveTextureBytes());
}

TEST_F(LevelStacks, SourcesWithoutLevelsLeaveEmptyStacks)
{
    // An elevation source without levels: the error, and no levels at all; a rebuild without
    // levels after one with levels releases the earlier textures exactly once.
    auto height = LevelSource::pyramid(2, 1, 1, 32);
    auto imagery = LevelSource::pyramid(2, 1, 1, 32);
    // This first build only provides textures for the next one to release. Its messages do not
    // matter, since build clears the log each time.
    build(height, {imagery});
    build(std::make_shared<LevelSource>(), {imagery});
    EXPECT_EQ(logs.summaries(), Lines{"ClipmapManager:4: No valid terrain levels found in raster source."});
    EXPECT_TRUE(internals(terrain).levels.terrainLevels.empty());
    // The imagery source does have levels, but imagery levels are sized beside elevation levels,
    // so without any of those the layer's stack stays empty.
    EXPECT_EQ(internals(terrain).levels.imageryLevels.size(), 1u);
    EXPECT_TRUE(internals(terrain).levels.imageryLevels[0].empty());
    EXPECT_TRUE(internals(terrain).levels.levelsReleased);
    EXPECT_TRUE(liveLevelObjects(DeviceObjectKind::Texture).empty());
    EXPECT_EQ(internals(terrain).metrics.levelTextureBytes, 0u);
    // The rebuild has already released the levels. Releasing again must hand no handle back to the
    // device a second time, which it would list as a misuse.
    internals(terrain).clipmap.releaseLevels();
    EXPECT_EQ(device.misuses(), Lines());

    // An imagery layer whose source has no levels, or that has no source: an empty stack, no base
    // texture, and the layer takes part in nothing.
    build(height, {std::make_shared<LevelSource>(), nullptr, imagery});
    ASSERT_EQ(internals(terrain).levels.imageryLevels.size(), 3u);
    EXPECT_TRUE(internals(terrain).levels.imageryLevels[0].empty());
    EXPECT_TRUE(internals(terrain).levels.imageryLevels[1].empty());
    EXPECT_EQ(internals(terrain).levels.imageryLevels[2].size(), 2u);
    // There is one base entry per source, the null one included, so layer 2 is still found at
    // index 2. The unused entries keep NoHandle.
    ASSERT_EQ(internals(terrain).levels.baseImageryLevels.size(), 3u);
    EXPECT_EQ(internals(terrain).levels.baseImageryLevels[0].texture.handle, NoHandle);
    EXPECT_EQ(internals(terrain).levels.baseImageryLevels[1].texture.handle, NoHandle);
    EXPECT_TRUE(HandleIsValid(internals(terrain).levels.baseImageryLevels[2].texture.handle));
    EXPECT_FALSE(internals(terrain).levels.isImageryLayerActive(0));
    EXPECT_FALSE(internals(terrain).levels.isImageryLayerActive(1));
    EXPECT_TRUE(internals(terrain).levels.isImageryLayerActive(2));
    EXPECT_EQ(logs.summaries(), Lines());
}

TEST_F(LevelStacks, DeepPyramidsKeepTheirCoarsestLevels)
{
    auto height = std::make_shared<LevelSource>();
    // The spacing halves down to 1 / 2^20 and then stays there. Capping the shift keeps 1 << j
    // within an int, which j = 31 and 32 would exceed.
    for (int j = 0; j < 33; ++j)
        height->add(64, 64, 1.0 / (1 << std::min(j, 20)), 1.0 / (1 << std::min(j, 20)));
    build(height);
    ASSERT_EQ(internals(terrain).levels.terrainLevels.size(), 31u);
    // Raster level 0 is the coarsest, so the 31 levels kept are 0 to 30 and the two finest, 31 and
    // 32, are dropped.
    EXPECT_EQ(internals(terrain).levels.terrainLevels.back().rasterLevel, &height->getLevels()[30]);
    EXPECT_EQ(internals(terrain).levels.terrainLevels.back().finer, nullptr);
    EXPECT_EQ(
        logs.summaries(),
        Lines{
            "ClipmapManager:3: The elevation source has 33 raster levels; the terrain uses the 31 coarsest of them."});
}

TEST_F(LevelStacks, ATextureTheDeviceCannotMakeIsReportedAndNotCharged)
{
    struct Case
    {
        std::string operation;
        std::string message;
    };
    for (const Case& c :
         std::vector<Case>{{"loadTexture", "Terrain:4: HandleIsValid(texture.handle) && \"Texture handle not valid.\""},
                           {"createRenderTarget",
                            "Terrain:4: HandleIsValid(texture.renderTarget) && \"Render target handle not valid.\""}}) {
        SCOPED_TRACE(c.operation);
        // The build asks for three textures, two levels and a base. The failure hits one of the
        // levels, which leaves the base valid and two targets to clear.
        device.failCall(c.operation, Failure::InvalidHandle, 2);
        build(LevelSource::pyramid(2, 1, 1, 32));
        // Failures are lifted as soon as the build is over, so that they cannot carry into the
        // next case or the release at the end.
        device.clearFailures();
        EXPECT_EQ(logs.summaries(), Lines{c.message});
        // The set-up went on: both levels and the base level exist.
        ASSERT_EQ(internals(terrain).levels.terrainLevels.size(), 2u);
        EXPECT_TRUE(HandleIsValid(internals(terrain).levels.baseLevel.texture.handle));
        // The total must match what the device still holds, whichever of the two calls failed.
        EXPECT_EQ(internals(terrain).metrics.levelTextureBytes, liveTextureBytes());
        // No clear is issued on a level without a render target.
        EXPECT_EQ(device.count("clearRenderTarget"), 2u);
    }
    internals(terrain).clipmap.releaseLevels();
    EXPECT_TRUE(liveLevelObjects(DeviceObjectKind::Texture).empty());
    EXPECT_TRUE(liveLevelObjects(DeviceObjectKind::RenderTarget).empty());
}

TEST_F(LevelStacks, ABaseLevelTheDeviceCannotMakeKeepsNoOtherTextureFromRelease)
{
    // The elevation base level (16 x 16, format 45) fails; its normal map and the imagery base
    // level are made and must go with the rest.
    ClipmapParameters parameters = smallParameters();
    parameters.normalMaps = 1;
    // The text picks out a single texture by its size and format: the elevation levels are 31 x
    // 31, and the base normal map, also 16 x 16, has format 44.
    device.failCall("loadTexture", Failure::InvalidHandle, 0, "16, 16, 45");
    build(LevelSource::pyramid(2, 1, 1, 32), {LevelSource::pyramid(2, 1, 1, 32)}, parameters);
    device.clearFailures();
    // These asserts confirm the mixed state the test needs: an invalid elevation base beside a
    // valid normal map and a valid imagery base. A release that gave up at the invalid handle
    // would leave the other two live.
    ASSERT_FALSE(HandleIsValid(internals(terrain).levels.baseLevel.texture.handle));
    ASSERT_TRUE(HandleIsValid(internals(terrain).levels.baseNormalLevel.texture.handle));
    ASSERT_TRUE(HandleIsValid(internals(terrain).levels.baseImageryLevels[0].texture.handle));
    internals(terrain).clipmap.releaseLevels();
    EXPECT_TRUE(liveLevelObjects(DeviceObjectKind::Texture).empty());
    EXPECT_TRUE(liveLevelObjects(DeviceObjectKind::RenderTarget).empty());
    EXPECT_EQ(internals(terrain).metrics.levelTextureBytes, 0u);
}

TEST_F(LevelStacks, ResetMarksEveryLevelAndClearsOnlyTheInvalidatedSource)
{
    auto height = LevelSource::pyramid(2, 1, 1, 32);
    auto imagery = LevelSource::pyramid(2, 1, 1, 32);
    // A second layer that is never named as the reset source: its extents must be marked like the
    // others, while its textures must not be cleared.
    auto other = LevelSource::pyramid(2, 1, 1, 32);
    ClipmapParameters parameters = smallParameters();
    parameters.normalMaps = 1;
    parameters.imageryResolution[0] = parameters.imageryResolution[1] = 1.0;
    build(height, {imagery, other}, parameters);

    // Gathers pointers to the elevation and imagery levels of both layers and their base levels.
    // Normal maps are left out, so their extents are not checked. The pointers are collected anew
    // on each call and hold only until the stacks are rebuilt.
    auto allLevels = [&] {
        std::vector<ClipmapLevel*> levels;
        for (ClipmapLevel& level : internals(terrain).levels.terrainLevels)
            levels.push_back(&level);
        for (auto& stack : internals(terrain).levels.imageryLevels)
            for (ClipmapLevel& level : stack)
                levels.push_back(&level);
        levels.push_back(&internals(terrain).levels.baseLevel);
        for (ClipmapLevel& level : internals(terrain).levels.baseImageryLevels)
            levels.push_back(&level);
        return levels;
    };
    // Returns the call just before each clear, which is the binding of the cleared target, in call
    // order. Writing the bound as i + 1 < size also keeps an empty list from wrapping around.
    auto clearedTargets = [&] {
        Lines targets;
        const Lines immediate = device.contextCallTexts("immediate");
        for (size_t i = 0; i + 1 < immediate.size(); ++i) {
            if (immediate[i + 1].rfind("clearRenderTarget", 0) == 0)
                targets.push_back(immediate[i]);
        }
        return targets;
    };
    auto targetOf = [](const ClipmapLevel& level) {
        return "setRenderTargets(" + RecordingDevice::handleText(level.texture.renderTarget) + ", InvalidHandle)";
    };

    struct Case
    {
        const RasterSource* source;
        bool clear;
        Lines cleared;
    };
    // The expected texts are formed after the build because they contain its render target
    // handles. Nothing is rebuilt in the loop, so they stay valid for all three cases. The order
    // matters too: levels from coarse to fine, then the base.
    const std::vector<Case> cases = {
        {imagery.get(), false, {}},
        {imagery.get(),
         true,
         {targetOf(internals(terrain).levels.imageryLevels[0][0]),
          targetOf(internals(terrain).levels.imageryLevels[0][1]),
          targetOf(internals(terrain).levels.baseImageryLevels[0])}},
        // Elevation levels clear their normal maps too.
        {height.get(),
         true,
         {targetOf(internals(terrain).levels.terrainLevels[0]), targetOf(internals(terrain).levels.normalLevels[0]),
          targetOf(internals(terrain).levels.terrainLevels[1]), targetOf(internals(terrain).levels.normalLevels[1]),
          targetOf(internals(terrain).levels.baseLevel), targetOf(internals(terrain).levels.baseNormalLevel)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cleared.size());
        // Gives each level a written extent and lowers the flag, so that the values checked
        // afterwards can only come from resetLevels and not from the build or the previous case.
        for (ClipmapLevel* level : allLevels())
            level->writtenExtent = Extent{0, 0, 30, 30};
        internals(terrain).levels.levelsReleased = false;
        device.clearCalls();
        // The source limits only the clearing. Every level is marked empty whichever source is
        // named, and with clear false no texture is touched at all.
        internals(terrain).clipmap.resetLevels(c.source, c.clear);
        for (ClipmapLevel* level : allLevels()) {
            EXPECT_EQ(level->writtenExtent.minX, 1);
            EXPECT_EQ(level->writtenExtent.minY, 1);
            EXPECT_EQ(level->writtenExtent.maxX, 0);
            EXPECT_EQ(level->writtenExtent.maxY, 0);
        }
        EXPECT_TRUE(internals(terrain).levels.levelsReleased);
        EXPECT_EQ(clearedTargets(), c.cleared);
    }
}

TEST_F(LevelStacks, DestroyingTheTerrainReleasesEveryLevelTexture)
{
    auto imagery = LevelSource::pyramid(2, 1, 1, 32);
    ClipmapParameters parameters = smallParameters();
    parameters.normalMaps = 1;
    build(LevelSource::pyramid(2, 1, 1, 32), {imagery}, parameters);
    // Two elevation levels, two imagery levels, two normal maps, and three base textures for
    // elevation, imagery and normals: nine in all.
    EXPECT_EQ(liveLevelObjects(DeviceObjectKind::Texture).size(), 2u + 2 + 2 + 3);
    terrainDestroy(terrain);
    // The terrain is gone, so the fixture's pointer must not be left pointing at it.
    terrain = nullptr;
    EXPECT_TRUE(liveLevelObjects(DeviceObjectKind::Texture).empty());
    EXPECT_TRUE(liveLevelObjects(DeviceObjectKind::RenderTarget).empty());
}
} // namespace
