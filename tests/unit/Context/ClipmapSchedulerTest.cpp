// The frame driver: what terrainUpdate rebuilds, what each pre-render writes for the levels'
// movement, how inactive levels and disabled layers are marked, and how the base levels are kept.
#include "Clipmap/LevelPlacement.h"
#include "support/LevelSource.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;

std::string text(const Extent& extent)
{
    return "(" + std::to_string(extent.minX) + ", " + std::to_string(extent.minY) + ", " + std::to_string(extent.maxX) +
           ", " + std::to_string(extent.maxY) + ")";
}

TEST(ExposedRegions, AMovedLevelWritesOnlyTheStripsItsMoveExposed)
{
    struct Case
    {
        Extent written;
        int32_t minX, minY; // the current extent's first post; the extent is 255 x 255
        Lines regions;
    };
    const Extent at0{0, 0, 254, 254};
    const std::vector<Case> cases = {
        // 3 east and 2 south: the two bottom rows over the full width, the three east columns
        // over the full height.
        {at0, 3, -2, {"(3, -2, 257, -1)", "(255, -2, 257, 252)"}},
        // 3 west and 2 north.
        {at0, -3, 2, {"(-3, 255, 251, 256)", "(-3, 2, -1, 256)"}},
        {at0, 0, 5, {"(0, 255, 254, 259)"}},
        {at0, -7, 0, {"(-7, 0, -1, 254)"}},
        {at0, 0, 0, {}},
        // A jump of a texture width or more, and a level holding nothing, are written whole, once.
        {at0, 300, 0, {"(300, 0, 554, 254)"}},
        {at0, 0, -255, {"(0, -255, 254, -1)"}},
        {{1, 1, 0, 0}, 10, 10, {"(10, 10, 264, 264)"}},
        // Even when the current extent starts where the empty written extent does.
        {{1, 1, 0, 0}, 1, 1, {"(1, 1, 255, 255)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minX << ", " << c.minY);
        ClipmapLevel level;
        level.texture.width = level.texture.height = 255;
        level.writtenExtent = c.written;
        level.extent = Extent{c.minX, c.minY, c.minX + 254, c.minY + 254};
        Extent regions[2];
        const int count = LevelPlacement::exposedRegions(level, regions);
        Lines found;
        for (int i = 0; i < count; ++i)
            found.push_back(text(regions[i]));
        EXPECT_EQ(found, c.regions);
    }
}

class Scheduler : public TerrainFixture
{
protected:
    // A terrain of `levelCount` levels (and `layers` imagery layers) built by terrainUpdate, with
    // the set-up's calls and messages cleared.
    void build(int levelCount, int layers = 0, bool normalMaps = false, std::vector<char> enabled = {})
    {
        height = LevelSource::pyramid(levelCount, 4, 4, 16);
        std::vector<std::shared_ptr<RasterSource>> imagery;
        for (int layer = 0; layer < layers; ++layer)
            imagery.push_back(LevelSource::pyramid(levelCount, 4, 4, 16, Format::R8G8B8A8_UNORM));
        imagerySources = imagery;
        ClipmapParameters parameters;
        parameters.clipmapSize = 31;
        parameters.normalMaps = normalMaps ? 1 : 0;
        for (double& resolution : parameters.imageryResolution)
            resolution = 1.0;
        terrainSetParameters(terrain, &parameters);
        terrain->setRasterSources(height, imagery);
        if (!enabled.empty())
            terrainSetImageryEnabled(terrain, enabled.data(), int(enabled.size()));
        terrainUpdate(terrain);
        // A perspective view with a vertical field of view of 60 degrees.
        record.projectionMatrix[5] = 1.7320508f;
        record.projectionMatrix[11] = -1.0f;
        record.projectionMatrix[15] = 0.0f;
        device.clearCalls();
        logs.clear();
    }

    // One frame with the camera above world (x, y) at `height` world units, the centre below it.
    uint64_t frame(double x, double y, double cameraHeight = 1e6)
    {
        internals(terrain).worldOptions.centerMode = 2;
        internals(terrain).previousRecord.cameraPosition[0] = x;
        internals(terrain).previousRecord.cameraPosition[1] = y;
        internals(terrain).previousRecord.cameraPosition[2] = cameraHeight;
        // The host's camera of this frame is where the centre search finds the previous one.
        std::copy(std::begin(internals(terrain).previousRecord.cameraPosition),
                  std::end(internals(terrain).previousRecord.cameraPosition), std::begin(record.cameraPosition));
        const uint64_t level = terrainPreRender(terrain, &record);
        terrainPostRender(terrain, &record);
        return level;
    }

    std::shared_ptr<LevelSource> height;
    std::vector<std::shared_ptr<RasterSource>> imagerySources;
};

TEST_F(Scheduler, UpdateBuildsTheLevelsOnceAfterEveryChangeAndHandsTheSourcesTheDevice)
{
    auto source = LevelSource::pyramid(3, 2, 2, 16);
    auto imagery = LevelSource::pyramid(3, 2, 2, 16);
    terrain->setRasterSources(source, {imagery});
    logs.clear();
    terrainUpdate(terrain);
    EXPECT_EQ(logs.summaries("ClipmapManager"),
              (Lines{"ClipmapManager:1: Initializing geometry...", "ClipmapManager:1: Preloading tiles..."}));
    EXPECT_EQ(internals(terrain).levels.terrainLevels.size(), 3u);
    EXPECT_EQ(source->getDevice(), &device);
    EXPECT_EQ(imagery->getDevice(), &device);
    EXPECT_FALSE(internals(terrain).rasterSourcesChanged);
    const Lines immediate = device.contextCallTexts("immediate");
    EXPECT_EQ(immediate.front(), "beginScope(\"Terrain::update\")");
    EXPECT_EQ(immediate[1], "beginScope(\"Terrain::initializeLevels\")");
    EXPECT_EQ(immediate.back(), "endScope()");

    // Nothing changed: nothing is rebuilt.
    logs.clear();
    device.clearCalls();
    terrainUpdate(terrain);
    EXPECT_EQ(logs.summaries(), Lines());
    EXPECT_EQ(device.count("loadTexture"), 0u);

    // New parameters rebuild the meshes and the levels.
    ClipmapParameters parameters;
    parameters.clipmapSize = 63;
    terrainSetParameters(terrain, &parameters);
    logs.clear();
    terrainUpdate(terrain);
    EXPECT_EQ(logs.summaries("ClipmapManager"),
              (Lines{"ClipmapManager:1: Releasing geometry...", "ClipmapManager:1: Initializing geometry...",
                     "ClipmapManager:1: Preloading tiles..."}));
    EXPECT_EQ(internals(terrain).levels.terrainLevels[0].texture.width, 63);
}

TEST_F(Scheduler, WithoutAnElevationSourceTheLevelsWaitForOne)
{
    ClipmapParameters parameters;
    terrainSetParameters(terrain, &parameters);
    terrainUpdate(terrain);
    EXPECT_TRUE(internals(terrain).rasterSourcesChanged);
    EXPECT_TRUE(internals(terrain).levels.terrainLevels.empty());
    EXPECT_EQ(logs.count("Preloading tiles..."), 0u);
}

TEST_F(Scheduler, APreRenderRestoresTheHostStateAndReturnsTheActiveLevel)
{
    build(4);
    record.colorTarget = 901;
    record.depthStencilTarget = 902;
    record.viewport[0] = 1;
    record.viewport[1] = 2;
    record.viewport[2] = 640;
    record.viewport[3] = 480;
    terrain->setWorldOptionsChanged(true);
    EXPECT_EQ(terrainPreRender(terrain, &record), 0u);
    const Lines calls = device.contextCallTexts("frame");
    ASSERT_GE(calls.size(), 7u);
    // The updater's states come first, before any update work.
    EXPECT_EQ(
        Lines(calls.begin(), calls.begin() + 3),
        (Lines{"beginScope(\"Terrain::preRender\")",
               "setDepthStencilState(" + RecordingDevice::handleText(internals(terrain).updater.depthStencilState) +
                   ")",
               "setRasterizerState(" + RecordingDevice::handleText(internals(terrain).updater.rasterizerState) + ")"}));
    EXPECT_EQ(Lines(calls.end() - 4, calls.end()), (Lines{"setRenderTargets(#901, #902)", "setViewport(1, 2, 640, 480)",
                                                          "setDepthStencilState(NoHandle)", "endScope()"}));
    EXPECT_FALSE(terrain->worldOptionsChanged());
    EXPECT_EQ(internals(terrain).clipmap.getActiveLevel(), 0u);
    EXPECT_EQ(logs.summaries(), Lines());
}

TEST_F(Scheduler, TheFirstFramesWriteEveryActiveLevelAndThenOnlyWhatMoves)
{
    build(4, 1);
    // The first frame: no level written yet, so the active level is 0.
    EXPECT_EQ(frame(2, 2), 0u);
    const ClipmapLevel& coarsest = internals(terrain).levels.terrainLevels[0];
    EXPECT_EQ(text(coarsest.writtenExtent), text(coarsest.extent));
    EXPECT_EQ(text(internals(terrain).levels.imageryLevels[0][0].writtenExtent),
              text(internals(terrain).levels.imageryLevels[0][0].extent));
    for (size_t a = 1; a < 4; ++a) {
        EXPECT_GT(internals(terrain).levels.terrainLevels[a].writtenExtent.minX,
                  internals(terrain).levels.terrainLevels[a].writtenExtent.maxX);
        EXPECT_GT(internals(terrain).levels.imageryLevels[0][a].writtenExtent.minX,
                  internals(terrain).levels.imageryLevels[0][a].writtenExtent.maxX);
    }
    // Close to the ground every level becomes active and is written whole.
    EXPECT_EQ(frame(2, 2, 1e-3), 3u);
    for (size_t a = 0; a < 4; ++a) {
        SCOPED_TRACE(a);
        EXPECT_EQ(text(internals(terrain).levels.terrainLevels[a].writtenExtent),
                  text(internals(terrain).levels.terrainLevels[a].extent));
        EXPECT_EQ(text(internals(terrain).levels.imageryLevels[0][a].writtenExtent),
                  text(internals(terrain).levels.imageryLevels[0][a].extent));
    }
    // Moving the camera east moves the finest level and its origin, and the written extents follow.
    const Extent before = internals(terrain).levels.terrainLevels[3].extent;
    frame(2 + 8.0 / 128, 2, 1e-3); // 8 posts of the finest level
    const ClipmapLevel& finest = internals(terrain).levels.terrainLevels[3];
    EXPECT_EQ(finest.extent.minX, before.minX + 8);
    EXPECT_EQ(finest.origin.x, 8);
    EXPECT_EQ(text(finest.writtenExtent), text(finest.extent));
}

TEST_F(Scheduler, InactiveLevelsAndDisabledLayersAreMarkedForAFullRewrite)
{
    build(6, 2);
    frame(2, 2);
    frame(2, 2, 1e-3);
    ASSERT_EQ(internals(terrain).clipmap.getActiveLevel(), 5u);
    // Rising again: the levels above the new active level hold nothing any more.
    const uint64_t active = frame(2, 2, 2.0);
    ASSERT_LT(active, 4u);
    for (size_t a = 0; a < 6; ++a) {
        SCOPED_TRACE(a);
        const bool written = a <= active;
        EXPECT_EQ(internals(terrain).levels.terrainLevels[a].writtenExtent.minX <=
                      internals(terrain).levels.terrainLevels[a].writtenExtent.maxX,
                  written);
        EXPECT_EQ(internals(terrain).levels.imageryLevels[1][a].writtenExtent.minX <=
                      internals(terrain).levels.imageryLevels[1][a].writtenExtent.maxX,
                  written);
    }

    // A disabled layer holds nothing; enabled again, its active levels are written whole.
    const char flags[2] = {1, 0};
    terrainSetImageryEnabled(terrain, flags, 2);
    frame(2, 2, 2.0);
    for (size_t a = 0; a < 6; ++a) {
        const ClipmapLevel& level = internals(terrain).levels.imageryLevels[1][a];
        EXPECT_GT(level.writtenExtent.minX, level.writtenExtent.maxX) << a;
    }
    const char both[2] = {1, 1};
    terrainSetImageryEnabled(terrain, both, 2);
    frame(2, 2, 2.0);
    for (size_t a = 0; a <= active; ++a)
        EXPECT_EQ(text(internals(terrain).levels.imageryLevels[1][a].writtenExtent),
                  text(internals(terrain).levels.imageryLevels[1][a].extent))
            << a;
}

TEST_F(Scheduler, BaseLevelsCoverTheWholeCoarsestLevel)
{
    build(3, 1, true);
    frame(2, 2);
    const ClipmapLevel& base = internals(terrain).levels.baseLevel;
    EXPECT_EQ(text(base.extent), "(0, 0, 63, 63)");
    EXPECT_EQ(text(base.writtenExtent), "(0, 0, 63, 63)");
    EXPECT_EQ(text(internals(terrain).levels.baseNormalLevel.extent), "(0, 0, 63, 63)");
    EXPECT_EQ(text(internals(terrain).levels.baseImageryLevels[0].extent), "(0, 0, 63, 63)");
    EXPECT_EQ(text(internals(terrain).levels.baseImageryLevels[0].writtenExtent), "(0, 0, 63, 63)");
    EXPECT_FALSE(internals(terrain).levels.levelsReleased);
    ASSERT_EQ(internals(terrain).clipmap.getBaseImageryLevelIncomplete().size(), 1u);
}
} // namespace

namespace
{
TEST_F(Scheduler, NewSourcesDropTheLevelsOfTheOldOnesAtOnce)
{
    build(2, 1);
    std::weak_ptr<LevelSource> old = height;
    height.reset();
    imagerySources.clear();
    auto next = LevelSource::pyramid(3, 1, 1, 16);
    terrain->setRasterSources(next, {});
    // The old sources are gone with their raster levels; no level points into them, the base
    // levels included, so that an invalidation before the rebuild reads nothing of them.
    EXPECT_TRUE(old.expired());
    EXPECT_TRUE(internals(terrain).levels.terrainLevels.empty());
    EXPECT_TRUE(liveLevelObjects(DeviceObjectKind::Texture).empty());
    EXPECT_EQ(internals(terrain).levels.baseLevel.rasterLevel, nullptr);
    ASSERT_EQ(internals(terrain).levels.baseImageryLevels.size(), 1u);
    EXPECT_EQ(internals(terrain).levels.baseImageryLevels[0].rasterLevel, nullptr);
    internals(terrain).clipmap.resetLevels(next.get(), true);
    logs.clear();
    EXPECT_EQ(terrainPreRender(terrain, &record), 0u);
    EXPECT_EQ(logs.summaries(), Lines{"ClipmapManager:4: No terrain levels set. Pre render not possible."});
    terrainUpdate(terrain);
    EXPECT_EQ(internals(terrain).levels.terrainLevels.size(), 3u);
}
} // namespace

namespace
{
// The raster levels of the tiles a source was asked for, one entry per level.
std::vector<int> requestedLevels(const LevelSource& source)
{
    std::vector<int> levels;
    for (const RasterTile* tile : source.requests) {
        if (std::find(levels.begin(), levels.end(), tile->level) == levels.end())
            levels.push_back(tile->level);
    }
    std::sort(levels.begin(), levels.end());
    return levels;
}

TEST_F(Scheduler, RequestingTilesBeyondTheFinestLevelBreaksAnInvariant)
{
    build(2);
    internals(terrain).clipmap.setActiveLevel(2);
    EXPECT_DEATH(internals(terrain).clipmap.requestActiveTiles(),
                 "Assertion `activeLevel < terrainLevels.size\\(\\)' failed");
}

TEST_F(Scheduler, TheCoarsestTilesArePreloadedAndPinned)
{
    build(3, 2, false, {1, 0});
    // Level 0 has 4 x 4 tiles; the enabled imagery layer's coarsest tiles come too.
    for (const LevelSource* source :
         {static_cast<const LevelSource*>(height.get()), static_cast<const LevelSource*>(imagerySources[0].get())}) {
        ASSERT_EQ(source->requests.size(), 16u);
        for (const RasterTile* tile : source->requests) {
            EXPECT_EQ(tile->level, 0);
            EXPECT_EQ(tile->usage.load(), 1);
            EXPECT_TRUE(tile->hasFlags(RasterTile::Requested));
        }
    }
    EXPECT_TRUE(static_cast<const LevelSource&>(*imagerySources[1]).requests.empty());
}

TEST_F(Scheduler, ADisabledLayerAsksOnlyForItsBaseLevelUntilEnabled)
{
    build(4, 2, false, {1, 0});
    frame(2, 2);
    frame(2, 2, 1e-3);
    ASSERT_EQ(internals(terrain).clipmap.getActiveLevel(), 3u);
    const auto& enabledSource = static_cast<const LevelSource&>(*imagerySources[0]);
    const auto& disabledSource = static_cast<const LevelSource&>(*imagerySources[1]);
    EXPECT_EQ(requestedLevels(*height), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(requestedLevels(enabledSource), (std::vector<int>{0, 1, 2, 3}));
    // The base level of every layer is kept whole, enabled or not.
    EXPECT_EQ(requestedLevels(disabledSource), (std::vector<int>{0}));

    const char both[2] = {1, 1};
    terrainSetImageryEnabled(terrain, both, 2);
    frame(2, 2, 1e-3);
    EXPECT_EQ(requestedLevels(disabledSource), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(Scheduler, ChangedWorldOptionsRecomputeTheNormalsOfEveryActiveLevelOnce)
{
    build(3, 0, true);
    frame(2, 2);
    frame(2, 2, 1e-3);
    frame(2, 2, 1e-3);
    ASSERT_EQ(internals(terrain).clipmap.getActiveLevel(), 2u);
    // Which of the elevation and normal map levels a frame drew into.
    auto drawnInto = [&] {
        Lines drawn;
        const Lines calls = device.contextCallTexts("frame");
        for (size_t j = 0; j < internals(terrain).levels.terrainLevels.size(); ++j) {
            const std::string elevation =
                "setRenderTargets(" +
                RecordingDevice::handleText(internals(terrain).levels.terrainLevels[j].texture.renderTarget);
            const std::string normal =
                "setRenderTargets(" +
                RecordingDevice::handleText(internals(terrain).levels.normalLevels[j].texture.renderTarget);
            for (const std::string& call : calls) {
                if (call.rfind(elevation, 0) == 0)
                    drawn.push_back("elevation " + std::to_string(j));
                if (call.rfind(normal, 0) == 0)
                    drawn.push_back("normals " + std::to_string(j));
            }
        }
        return drawn;
    };

    // A camera at rest draws nothing into the clipmap levels.
    device.clearCalls();
    frame(2, 2, 1e-3);
    EXPECT_EQ(drawnInto(), Lines());

    WorldOptions options;
    options.heightScale = 3.0f;
    terrainSetWorldOptions(terrain, &options);
    device.clearCalls();
    frame(2, 2, 1e-3);
    EXPECT_EQ(drawnInto(), (Lines{"normals 0", "normals 1", "normals 2"}));
    EXPECT_FALSE(terrain->worldOptionsChanged());

    device.clearCalls();
    frame(2, 2, 1e-3);
    EXPECT_EQ(drawnInto(), Lines());
}
} // namespace

namespace
{
TEST_F(Scheduler, FramesBeforeTheUpdateOfNewParametersDrawWithTheLevelsBuilt)
{
    // Normal maps switched on: until the next update the levels have no normal maps to write.
    build(3);
    frame(2, 2);
    ClipmapParameters parameters = internals(terrain).parameters;
    parameters.normalMaps = 1;
    terrainSetParameters(terrain, &parameters);
    terrain->setWorldOptionsChanged(true);
    logs.clear();
    frame(2 + 8.0 / 128, 2, 1e-3);
    EXPECT_EQ(internals(terrain).clipmap.getActiveLevel(), 2u);
    EXPECT_EQ(text(internals(terrain).levels.terrainLevels[2].writtenExtent),
              text(internals(terrain).levels.terrainLevels[2].extent));
    EXPECT_EQ(logs.summaries(), Lines());

    terrainUpdate(terrain);
    ASSERT_EQ(internals(terrain).levels.normalLevels.size(), 3u);
    frame(2, 2, 1e-3);
    EXPECT_EQ(text(internals(terrain).levels.terrainLevels[2].writtenExtent),
              text(internals(terrain).levels.terrainLevels[2].extent));
}
} // namespace
