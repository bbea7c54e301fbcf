#include "Update/ClipmapUpdater.h"

#include "Context/TerrainContext.h"
#include "Raster/RasterSourceSubscription.h"
#include "Update/NormalUpdater.h"
#include "support/LogCapture.h"
#include "support/PostRasterSource.h"
#include "support/Printers.h"
#include "support/RecordingDevice.h"
#include "support/TestRasterSource.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace Varn
{
namespace
{
using Testing::PostRasterSource;
using Testing::RecordingDevice;

// The parameter blocks as the passes write them.
struct RegionBlock
{
    float source[2], size[2], destination[2];
    int32_t fill, padding;
    float noData[4];
};
struct LevelTextureBlock
{
    float projection[16];
    float inversePostsPerTile[2];
};
struct UpsampleBlock
{
    float coarseSource[2], size[2], destination[2], noData;
    int32_t noDataIsNumber;
};
struct UpsampleLevelBlock
{
    float projection[16], inverseCoarseSize[2], ratio[2];
};
struct NormalLevelBlock
{
    float projection[16], inverseExtentSize[2], heightScale, postSpacing, latitudePostSpacing, padding[3];
};
struct NormalRectangleBlock
{
    float size[2], destination[2];
};

std::vector<Extent> extentsOf(const std::vector<LevelRegion>& regions)
{
    std::vector<Extent> extents;
    for (const LevelRegion& region : regions)
        extents.push_back(region.extent);
    return extents;
}

TEST(LevelRegions, SplitToroidallyIntoPiecesThatDoNotWrap)
{
    struct Case
    {
        TextureOrigin origin;
        Extent region;
        std::vector<Extent> pieces;
    };
    // A level over posts 10..40 x 20..50; with origin (5, 7) posts 36 and 44 land in column and
    // row 0.
    const Case cases[] = {
        {{5, 7}, {30, 40, 38, 46}, {{30, 40, 35, 43}, {36, 40, 38, 43}, {30, 44, 35, 46}, {36, 44, 38, 46}}},
        {{5, 7}, {30, 21, 38, 25}, {{30, 21, 35, 25}, {36, 21, 38, 25}}},
        {{5, 7}, {11, 40, 15, 46}, {{11, 40, 15, 43}, {11, 44, 15, 46}}},
        {{5, 7}, {11, 21, 15, 25}, {{11, 21, 15, 25}}},
        // As wide as the level: one piece from column 0, two from column 1.
        {{0, 0}, {10, 20, 40, 20}, {{10, 20, 40, 20}}},
        {{1, 0}, {10, 20, 40, 20}, {{10, 20, 39, 20}, {40, 20, 40, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.region));
        ClipmapLevel level;
        level.extent = {10, 20, 40, 50};
        level.origin = c.origin;
        std::vector<LevelRegion> pieces;
        splitToroidal({&level, c.region}, pieces);
        EXPECT_EQ(extentsOf(pieces), c.pieces);
        for (const LevelRegion& piece : pieces)
            EXPECT_EQ(piece.level, &level);
    }

    // A level wider than 32-bit sums of its indices hold, as an imagery base level whose ground
    // reaches the post index limit (32-bit arithmetic overflowed here): the region at its eastern
    // end wraps at post 2147418108 with origin 5.
    ClipmapLevel wide;
    wide.extent = {-40732817, 0, 2147418112, 10};
    wide.origin = {5, 0};
    std::vector<LevelRegion> pieces;
    splitToroidal({&wide, {2147418000, 0, 2147418112, 0}}, pieces);
    EXPECT_EQ(extentsOf(pieces), (std::vector<Extent>{{2147418000, 0, 2147418107, 0}, {2147418108, 0, 2147418112, 0}}));
    EXPECT_EQ(LevelRegion::textureColumn(wide, 2147418108), 0);
    EXPECT_EQ(LevelRegion::textureColumn(wide, -40732817), 5);
}

TEST(LevelRegions, IntersectAndGrowWithinTheLevel)
{
    ClipmapLevel level;
    level.extent = {10, 20, 40, 50};
    const LevelRegion middle{&level, {25, 30, 25, 30}};
    EXPECT_EQ(middle.expandByOne().extent, (Extent{24, 29, 26, 31}));
    EXPECT_EQ((LevelRegion{&level, {10, 50, 12, 50}}).expandByOne().extent, (Extent{10, 49, 13, 50}));
    const LevelRegion cut = middle.intersect({0, 31, 100, 100});
    EXPECT_EQ(cut.level, &level);
    EXPECT_TRUE(cut.isEmpty());
    EXPECT_FALSE(middle.isEmpty());
}

// An updater and a normal updater on a recording device, with a source of 3 levels of 2 x 2
// tiles of 16 posts at level 0 (32, 64 and 128 posts square) and no-data -1.
class ClipmapUpdaterTest : public ::testing::Test
{
protected:
    ClipmapUpdaterTest()
    {
        updater.initialize(device, normals);
        normals.initialize(device);
        source->setDevice(&device);
        subscription.setup(source);
        record.device = &device;
        record.context = &frame;
    }
    ~ClipmapUpdaterTest() override { subscription.reset(); }

    ClipmapLevel makeLevel(int rasterLevel, Extent extent, TextureOrigin origin = {})
    {
        ClipmapLevel level;
        level.index = 0;
        level.rasterLevel = &source->getLevels()[size_t(rasterLevel)];
        level.texture.width = 31;
        level.texture.height = 31;
        level.texture.handle = device.loadTexture(nullptr, 31, 31, Format::R32_FLOAT, TextureRenderTarget);
        level.texture.renderTarget = device.createRenderTarget(level.texture.handle);
        level.extent = extent;
        level.origin = origin;
        return level;
    }

    template <class Block> std::vector<Block> blocks(BufferHandle buffer) const
    {
        std::vector<Block> result;
        for (const std::vector<uint8_t>& bytes : device.snapshots(buffer)) {
            Block block;
            EXPECT_EQ(bytes.size(), sizeof(Block));
            std::memcpy(&block, bytes.data(), sizeof(Block));
            result.push_back(block);
        }
        return result;
    }

    // The draws made into a level, counted by the render target set before each.
    size_t drawsInto(const ClipmapLevel& level) const
    {
        size_t draws = 0;
        bool into = false;
        for (const std::string& text : device.contextCallTexts("frame")) {
            if (text.rfind("setRenderTargets(", 0) == 0)
                into = text.find(RecordingDevice::handleText(level.texture.renderTarget) + ",") != std::string::npos;
            else if (text.rfind("draw(", 0) == 0 && into)
                ++draws;
        }
        return draws;
    }

    uint64_t update(ClipmapLevel& level, const Extent& extent)
    {
        LevelRegion region{&level, extent};
        return updater.updateRegions(record, &region, 1);
    }

    RecordingDevice device;
    Testing::RecordingContext& frame = device.createContext("frame");
    Testing::LogCapture logs;
    NormalUpdater normals;
    ClipmapUpdater updater;
    std::shared_ptr<PostRasterSource> source = std::make_shared<PostRasterSource>(3, 2, 2, 16, -1.0f);
    RasterSourceSubscription subscription;
    WorldOptions worldOptions;
    FrameRecord record;
};

TEST_F(ClipmapUpdaterTest, FillsWhatLiesOutsideTheRasterFirstAndDrawsEachTilePieceOverIt)
{
    source->storeLevel(0);
    // Level 0 has posts 0..31; the level reaches 5 rows south and 19 columns east of them.
    ClipmapLevel level = makeLevel(0, {20, -5, 50, 25}, {0, 0});
    device.clearCalls();
    EXPECT_EQ(update(level, level.extent), 0u);

    const std::vector<RegionBlock> regions = blocks<RegionBlock>(updater.regionParametersBuffer);
    ASSERT_EQ(regions.size(), 3u);
    struct Expected
    {
        float source[2], size[2], destination[2];
        int32_t fill;
    };
    // The fill in level posts, then tiles (1, 0) and (1, 1) from their post 4.
    const Expected expected[] = {
        {{20, -5}, {31, 31}, {0, 0}, 1}, {{4, 0}, {12, 16}, {0, 5}, 0}, {{4, 0}, {12, 10}, {0, 21}, 0}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::vector<float>(regions[i].source, regions[i].source + 2),
                  std::vector<float>(expected[i].source, expected[i].source + 2));
        EXPECT_EQ(std::vector<float>(regions[i].size, regions[i].size + 2),
                  std::vector<float>(expected[i].size, expected[i].size + 2));
        EXPECT_EQ(std::vector<float>(regions[i].destination, regions[i].destination + 2),
                  std::vector<float>(expected[i].destination, expected[i].destination + 2));
        EXPECT_EQ(regions[i].fill, expected[i].fill);
    }
    EXPECT_EQ(std::vector<float>(regions[0].noData, regions[0].noData + 4), std::vector<float>(4, -1.0f));

    const std::vector<LevelTextureBlock> level0 = blocks<LevelTextureBlock>(updater.levelTextureParametersBuffer);
    ASSERT_EQ(level0.size(), 1u);
    const float projection[16] = {2.0f / 31, 0, 0, 0, 0, 2.0f / 31, 0, 0, 0, 0, -1, 0, -1, -1, -0.0f, 1};
    EXPECT_EQ(std::memcmp(level0[0].projection, projection, sizeof(projection)), 0);
    EXPECT_EQ(level0[0].inversePostsPerTile[0], 1.0f / 16);
    EXPECT_EQ(level0[0].inversePostsPerTile[1], 1.0f / 16);

    // The states are set once; the first draw binds what it needs (the fill unbinds whatever an
    // earlier list left bound), later draws bind a tile texture when it changes.
    auto texts = device.contextCallTexts("frame");
    std::vector<std::string> names;
    for (const std::string& text : texts)
        names.push_back(text.substr(0, text.find('(')));
    const std::vector<std::string> sequence = {"setEffect",
                                               "setRenderTargets",
                                               "setViewport",
                                               "setVertexBuffers",
                                               "setInputLayout",
                                               "setConstantBuffer",
                                               "setConstantBuffer",
                                               "map",
                                               "unmap",
                                               "setTexture",
                                               "setSamplerState",
                                               "map",
                                               "unmap",
                                               "draw",
                                               "setTexture",
                                               "setSamplerState",
                                               "map",
                                               "unmap",
                                               "draw",
                                               "setTexture",
                                               "setSamplerState",
                                               "map",
                                               "unmap",
                                               "draw"};
    EXPECT_EQ(names, sequence);
    EXPECT_EQ(texts[1], "setRenderTargets(" + RecordingDevice::handleText(level.texture.renderTarget) + ", NoHandle)");
    EXPECT_EQ(texts[2], "setViewport(0, 0, 31, 31)");
    EXPECT_EQ(texts[3],
              "setVertexBuffers({" + RecordingDevice::handleText(updater.quadVertexBuffer) + "}, 1, {8}, {0})");
    EXPECT_EQ(texts[9], "setTexture(" + RecordingDevice::handleText(updater.imageryBinding) + ", NoHandle)");
    EXPECT_EQ(texts[13], "draw(0, 0, 6)");
}

TEST_F(ClipmapUpdaterTest, EveryDrawSamplesTheTextureOfItsOwnEntryNotOneLeftBoundBefore)
{
    source->storeLevel(0);
    ClipmapLevel level = makeLevel(0, {20, -5, 50, 25}, {0, 0});
    // A list of tiles only, then one that starts with a fill: the fill must not draw with the
    // last tile texture of the first list still bound.
    device.clearCalls();
    update(level, {20, 0, 31, 25});
    update(level, level.extent);

    // What the "imagery" binding names at each draw, from the calls as the context saw them.
    std::vector<std::string> boundAtDraws;
    std::string bound = "unset";
    const std::string prefix = "setTexture(" + RecordingDevice::handleText(updater.imageryBinding) + ", ";
    for (const std::string& text : device.contextCallTexts("frame")) {
        if (text.rfind(prefix, 0) == 0)
            bound = text.substr(prefix.size(), text.size() - prefix.size() - 1);
        else if (text.rfind("draw(", 0) == 0)
            boundAtDraws.push_back(bound);
    }
    auto textureOf = [&](int x, int y) {
        TextureHandle texture = InvalidHandle;
        source->getTileTexture(source->getTile({0, x, y}), texture);
        return RecordingDevice::handleText(texture);
    };
    const std::vector<std::string> expected = {textureOf(1, 0), textureOf(1, 1), "NoHandle", textureOf(1, 0),
                                               textureOf(1, 1)};
    EXPECT_EQ(boundAtDraws, expected);
}

TEST_F(ClipmapUpdaterTest, WholeLevelsProjectTheirExtentAndNaNNoDataFillsWithZero)
{
    source = std::make_shared<PostRasterSource>(2, 2, 2, 16, std::nanf(""));
    source->setDevice(&device);
    ClipmapLevel base = makeLevel(0, {0, 0, 31, 31});
    base.wholeLevel = true;
    base.coarser = &base;
    base.texture.width = base.texture.height = 16;
    // No tile has data: nothing is drawn, the base level cannot be upsampled and every tile
    // region counts as missing.
    EXPECT_EQ(update(base, base.extent), 4u);
    EXPECT_EQ(device.count("draw"), 0u);

    ClipmapLevel level = makeLevel(1, {-3, 0, 27, 30});
    level.coarser = &level;
    update(level, level.extent);
    const std::vector<RegionBlock> regions = blocks<RegionBlock>(updater.regionParametersBuffer);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(std::vector<float>(regions[0].noData, regions[0].noData + 4), std::vector<float>(4, 0.0f));

    source->storeLevel(0);
    update(base, base.extent);
    const std::vector<LevelTextureBlock> projections = blocks<LevelTextureBlock>(updater.levelTextureParametersBuffer);
    EXPECT_EQ(projections.back().projection[0], 2.0f / 32);
    EXPECT_EQ(projections.back().projection[5], 2.0f / 32);
}

TEST_F(ClipmapUpdaterTest, MissingTilesAreUpsampledAndCountedAndEmptyOnesDerivedFromTheirParent)
{
    // Tile (1, 0, 0) is loaded, (1, 1, 0) missing, (1, 0, 1) and (1, 1, 1) empty under a loaded
    // parent; the coarse level shows level 0.
    source->store({0, 0, 0});
    source->store({1, 0, 0});
    source->storeEmpty({1, 0, 1});
    source->storeEmpty({1, 1, 1});
    ClipmapLevel coarse = makeLevel(0, {0, 0, 30, 30}, {3, 4});
    ClipmapLevel fine = makeLevel(1, {0, 0, 30, 30}, {0, 0});
    fine.coarser = &coarse;
    device.clearCalls();

    EXPECT_EQ(update(fine, fine.extent), 1u);
    // Two textures made from the parent, 16 x 16 posts each; three quads drawn and one upsampled.
    const std::vector<Testing::RecordedCall> made = device.callsNamed("loadTexture");
    ASSERT_EQ(made.size(), 2u);
    for (const Testing::RecordedCall& call : made)
        EXPECT_EQ(call.arguments, "data, 16, 16, 45, 0");
    EXPECT_EQ(drawsInto(fine), 4u);
    {
        std::lock_guard<std::mutex> lock(source->getCacheLock());
        const RasterTileData* derived = source->getTileData(source->getTile({1, 1, 1}));
        ASSERT_EQ(derived->bytes.size(), 16u * 16u * 4u);
        EXPECT_EQ(derived->texture, made[1].result);
        EXPECT_EQ(derived->size, 1024u);
        float first;
        std::memcpy(&first, derived->bytes.data(), 4);
        // Tile (1, 1, 1) starts at post (16, 16): the parent's post (8, 8).
        EXPECT_EQ(first, source->elevation(0, 8, 8));
    }

    // The upsampled region: tile (1, 1, 0) from post (16, 0), on coarse post (8, 0) shifted by the
    // coarse origin; numeric no-data.
    const std::vector<UpsampleBlock> upsampled = blocks<UpsampleBlock>(updater.getUpsampler().upsampleParametersBuffer);
    ASSERT_EQ(upsampled.size(), 1u);
    EXPECT_EQ(upsampled[0].coarseSource[0], 8.0f + 3.0f);
    EXPECT_EQ(upsampled[0].coarseSource[1], 0.0f + 4.0f);
    EXPECT_EQ(upsampled[0].size[0], 15.0f);
    EXPECT_EQ(upsampled[0].size[1], 16.0f);
    EXPECT_EQ(upsampled[0].destination[0], 16.0f);
    EXPECT_EQ(upsampled[0].destination[1], 0.0f);
    EXPECT_EQ(upsampled[0].noData, -1.0f);
    EXPECT_EQ(upsampled[0].noDataIsNumber, 1);
    const std::vector<UpsampleLevelBlock> level =
        blocks<UpsampleLevelBlock>(updater.getUpsampler().levelParametersBuffer);
    ASSERT_EQ(level.size(), 1u);
    EXPECT_EQ(level[0].ratio[0], 0.5f);
    EXPECT_EQ(level[0].inverseCoarseSize[0], 1.0f / 31);
    const std::vector<std::string> texts = device.contextCallTexts("frame");
    const std::string pointSampler = RecordingDevice::handleText(updater.getUpsampler().pointSampler);
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [&](const std::string& text) {
                               return text.rfind("setSamplerState(", 0) == 0 &&
                                      text.find(", " + pointSampler + ")") != std::string::npos;
                           }),
              texts.end());
    // The coarse texture is unbound at the end.
    EXPECT_EQ(texts.back(), "setSamplerState(" +
                                RecordingDevice::handleText(updater.getUpsampler().coarseImagerySamplerBinding) +
                                ", NoHandle)");
}

TEST_F(ClipmapUpdaterTest, EmptyTilesThatCannotBeDerivedAreNeitherDrawnNorCounted)
{
    // An empty tile of level 0 has no parent; one of level 1 under an empty parent (or one whose
    // source keeps no CPU copies) has no parent data to come from.
    struct Case
    {
        int level;
        bool parentEmpty;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.level);
        source->purge();
        if (c.parentEmpty)
            source->storeEmpty({0, 0, 0});
        source->storeEmpty({c.level, 0, 0});
        ClipmapLevel level = makeLevel(c.level, {0, 0, 15, 15});
        device.clearCalls();
        EXPECT_EQ(update(level, level.extent), 0u);
        EXPECT_EQ(device.count("draw"), 0u);
        EXPECT_EQ(device.count("loadTexture"), 0u);
    }
}

TEST_F(ClipmapUpdaterTest, ANaNNoDataUpsamplesWithTheLinearSampler)
{
    source = std::make_shared<PostRasterSource>(2, 2, 2, 16, std::nanf(""));
    source->setDevice(&device);
    ClipmapLevel coarse = makeLevel(0, {0, 0, 30, 30});
    ClipmapLevel fine = makeLevel(1, {10, 10, 40, 40});
    fine.coarser = &coarse;
    device.clearCalls();
    update(fine, {10, 10, 12, 12});
    const std::vector<UpsampleBlock> upsampled = blocks<UpsampleBlock>(updater.getUpsampler().upsampleParametersBuffer);
    ASSERT_EQ(upsampled.size(), 1u);
    EXPECT_EQ(upsampled[0].noDataIsNumber, 0);
    // Fine post 10 lies on coarse post 5, in the coarse texture's column 5.
    EXPECT_EQ(upsampled[0].coarseSource[0], 5.0f);
    const std::string linear = RecordingDevice::handleText(updater.getUpsampler().linearSampler);
    EXPECT_EQ(device.callsNamed("setSamplerState").front().arguments,
              RecordingDevice::handleText(updater.getUpsampler().coarseImagerySamplerBinding) + ", " + linear);
}

TEST_F(ClipmapUpdaterTest, UpsamplingKeepsTheHalfPostOfOddFinePostsAndScalesOntoBaseLevels)
{
    source->store({0, 0, 0});
    ClipmapLevel base = makeLevel(0, {0, 0, 31, 31});
    base.wholeLevel = true;
    base.texture.width = base.texture.height = 16;
    base.coarser = &base;
    ClipmapLevel coarse = makeLevel(0, {1, 1, 31, 31});
    coarse.coarser = &base;
    ClipmapLevel fine = makeLevel(1, {5, 3, 35, 33}, {0, 0});
    fine.coarser = &coarse;
    // Fine post (5, 3) lies half-way between coarse posts 2 and 3, and 1 and 2.
    update(fine, {5, 3, 6, 4});
    // Coarse post (16, 16) of level 0 lies in base texel 8.
    update(coarse, {16, 16, 17, 17});
    const std::vector<UpsampleBlock> upsampled = blocks<UpsampleBlock>(updater.getUpsampler().upsampleParametersBuffer);
    ASSERT_EQ(upsampled.size(), 2u);
    EXPECT_EQ(upsampled[0].coarseSource[0], 1.5f);
    EXPECT_EQ(upsampled[0].coarseSource[1], 0.5f);
    EXPECT_EQ(upsampled[1].coarseSource[0], 8.0f);
    EXPECT_EQ(upsampled[1].coarseSource[1], 8.0f);
    const std::vector<UpsampleLevelBlock> levels =
        blocks<UpsampleLevelBlock>(updater.getUpsampler().levelParametersBuffer);
    EXPECT_EQ(levels[1].ratio[0], 0.5f);
    const std::vector<Testing::RecordedCall> addressing = device.callsNamed("setVector4");
    ASSERT_EQ(addressing.size(), 2u);
    EXPECT_EQ(addressing[0].arguments, "\"coarseAddressing\", {0, 0, 0, 0}");
    EXPECT_EQ(addressing[1].arguments, "\"coarseAddressing\", {1, 0, 0, 0}");
}

TEST_F(ClipmapUpdaterTest, RequestsTilesThatAreNeitherLoadedNorRequestedAndGathersTheHeightRange)
{
    source->store({1, 0, 0});
    source->store({1, 1, 1});
    ClipmapLevel level = makeLevel(1, {0, 0, 30, 30});
    {
        std::lock_guard<std::mutex> lock(source->getCacheLock());
        source->getTile({1, 1, 0})->setFlags(RasterTile::Requested);
        source->getTileData(source->getTile({1, 0, 0}))->minimum = -20;
        source->getTileData(source->getTile({1, 0, 0}))->maximum = 30;
        source->getTileData(source->getTile({1, 1, 1}))->maximum = 70;
    }
    updater.requestLevelTiles(level);
    EXPECT_EQ(source->requests, (std::vector<RasterTileIdentifier>{{1, 0, 1}}));
    // Without a range from the source, none is gathered.
    EXPECT_FALSE(level.tracksHeightRange);
    EXPECT_EQ(level.maxHeight, 0.0f);

    // Asked again, nothing more is requested; an invalidated tile is asked for once more.
    source->invalidateTile({1, 1, 1}, 0);
    source->setRange(-5, 10);
    updater.requestLevelTiles(level);
    EXPECT_EQ(source->requests, (std::vector<RasterTileIdentifier>{{1, 0, 1}, {1, 1, 1}}));
    EXPECT_TRUE(level.tracksHeightRange);
    EXPECT_EQ(level.minHeight, -20.0f);
    EXPECT_EQ(level.maxHeight, 30.0f);

    // A level whose tiles gave no range takes the source's.
    ClipmapLevel other = makeLevel(1, {40, 40, 50, 50});
    updater.requestLevelTiles(other);
    EXPECT_EQ(other.minHeight, -5.0f);
    EXPECT_EQ(other.maxHeight, 10.0f);
}

TEST_F(ClipmapUpdaterTest, PreloadedTilesAreRequestedAndPinned)
{
    ClipmapLevel level = makeLevel(0, {0, 0, 30, 30});
    {
        std::lock_guard<std::mutex> lock(source->getCacheLock());
        source->getTile({0, 1, 1})->setFlags(RasterTile::Requested);
    }
    updater.preloadTiles(level, {0, 0, 31, 31});
    EXPECT_EQ(source->requests, (std::vector<RasterTileIdentifier>{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    std::lock_guard<std::mutex> lock(source->getCacheLock());
    for (const RasterTileIdentifier& id : source->requests) {
        EXPECT_EQ(source->getTile(id)->usage, 1);
        EXPECT_TRUE(source->getTile(id)->hasFlags(RasterTile::Requested));
    }
    EXPECT_EQ(source->getTile({0, 1, 1})->usage, 0);
}

TEST_F(ClipmapUpdaterTest, LoadedTilesAreTakenWithinTheBudgetAndWrittenIntoTheActiveLevelsThatShowThem)
{
    // Levels 0 and 1 show raster levels 0 and 1; level 2 shows raster level 1 as well but is not
    // active.
    std::vector<ClipmapLevel> levels = {makeLevel(0, {0, 0, 30, 30}), makeLevel(1, {0, 0, 30, 30}),
                                        makeLevel(1, {0, 0, 30, 30})};
    for (int i = 0; i < 3; ++i) {
        levels[size_t(i)].index = i;
        levels[size_t(i)].coarser = i ? &levels[size_t(i) - 1] : &levels[0];
        levels[size_t(i)].finer = i < 2 ? &levels[size_t(i) + 1] : nullptr;
    }
    source->store({1, 0, 0});
    source->store({0, 0, 0});
    source->store({1, 0, 1});
    source->store({1, 1, 1});

    record.tileBudget = 0;
    device.clearCalls();
    EXPECT_EQ(updater.applyLoadedTiles(record, worldOptions, subscription, levels, 1), 0u);
    EXPECT_EQ(device.count("draw"), 0u);
    EXPECT_EQ(subscription.pendingCount(), 4u);

    // The two newest, (1, 1, 1) and (1, 0, 1), go into level 1 only.
    record.tileBudget = 2;
    EXPECT_EQ(updater.applyLoadedTiles(record, worldOptions, subscription, levels, 1), 2u);
    EXPECT_EQ(subscription.pendingCount(), 2u);
    EXPECT_EQ(drawsInto(levels[0]), 0u);
    EXPECT_EQ(drawsInto(levels[1]), 2u);
    EXPECT_EQ(drawsInto(levels[2]), 0u);

    // The other two, sorted by raster level: (0, 0, 0) into level 0, then (1, 0, 0) into level 1.
    // Of the children of (0, 0, 0) on level 1, only (1, 1, 0) has no data of its own: it is
    // filled from level 0.
    device.clearCalls();
    record.tileBudget = 10;
    EXPECT_EQ(updater.applyLoadedTiles(record, worldOptions, subscription, levels, 1), 2u);
    EXPECT_EQ(drawsInto(levels[0]), 1u);
    EXPECT_EQ(drawsInto(levels[1]), 2u);
    EXPECT_EQ(blocks<UpsampleBlock>(updater.getUpsampler().upsampleParametersBuffer).size(), 1u);
    EXPECT_EQ(drawsInto(levels[2]), 0u);
}

TEST_F(ClipmapUpdaterTest, NormalsAreRedrawnOverTheChangedPostsAndTheRingAroundThem)
{
    worldOptions.heightScale = 2.0f;
    worldOptions.scaleX = 3.0;
    worldOptions.scaleY = 5.0;
    ClipmapLevel elevation = makeLevel(1, {10, 20, 40, 50}, {5, 7});
    ClipmapLevel normalMap = makeLevel(1, {10, 20, 40, 50}, {5, 7});
    struct Case
    {
        Extent changed;
        std::vector<std::vector<float>> rectangles; ///< width, height, destination x, y
    };
    const Case cases[] = {
        {{20, 30, 20, 30}, {{3, 3, 14, 16}}},
        // The first column of the level is not grown past it.
        {{10, 30, 12, 30}, {{4, 3, 5, 16}}},
        // Across both wrap lines (posts 36 and 44): four rectangles, the others starting at 0.
        {{35, 43, 37, 45}, {{2, 2, 29, 29}, {3, 2, 0, 29}, {2, 3, 29, 0}, {3, 3, 0, 0}}},
    };
    size_t written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.changed));
        device.clearCalls();
        normals.update(record, worldOptions, {&elevation, c.changed}, normalMap);
        std::vector<std::vector<float>> rectangles;
        const std::vector<NormalRectangleBlock> all = blocks<NormalRectangleBlock>(normals.updateParametersBuffer);
        for (size_t i = written; i < all.size(); ++i)
            rectangles.push_back({all[i].size[0], all[i].size[1], all[i].destination[0], all[i].destination[1]});
        written = all.size();
        EXPECT_EQ(rectangles, c.rectangles);
        EXPECT_EQ(device.count("draw"), c.rectangles.size());
    }
    const std::vector<NormalLevelBlock> level = blocks<NormalLevelBlock>(normals.levelParametersBuffer);
    const float projection[16] = {2.0f / 30, 0, 0, 0, 0, 2.0f / 30, 0, 0, 0, 0, -1, 0, -1, -1, -0.0f, 1};
    EXPECT_EQ(std::memcmp(level.back().projection, projection, sizeof(projection)), 0);
    EXPECT_EQ(level.back().inverseExtentSize[0], 1.0f / 31);
    EXPECT_EQ(level.back().heightScale, 2.0f);
    EXPECT_EQ(level.back().postSpacing, static_cast<float>(3.0 / 32));
    EXPECT_EQ(level.back().latitudePostSpacing, static_cast<float>(5.0 / 32));
    const std::vector<std::string> texts = device.contextCallTexts("frame");
    EXPECT_EQ(texts.front(),
              "setRenderTargets(" + RecordingDevice::handleText(normalMap.texture.renderTarget) + ", NoHandle)");
    EXPECT_EQ(texts.back(), "setTexture(" + RecordingDevice::handleText(normals.heightTextureBinding) + ", NoHandle)");
}

// The CPU magnification of a parent tile's quarter, on a source of 4-post tiles.
class DerivedTileTest : public ::testing::Test
{
protected:
    DerivedTileTest() { source->setDevice(&device); }

    // The derived posts of `child`, row by row, or nothing when no texture was made.
    std::vector<float> derive(const RasterTileIdentifier& child)
    {
        std::lock_guard<std::mutex> lock(source->getCacheLock());
        RasterTile* tile = source->getTile(child);
        RasterTile* parent = source->getTile({child.level - 1, child.x / 2, child.y / 2});
        if (upsampler.deriveTileTexture(*source, *parent, *tile) == NoHandle)
            return {};
        const ByteBuffer& bytes = source->getTileData(tile)->bytes;
        std::vector<float> values(bytes.size() / 4);
        std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }

    RecordingDevice device;
    ClipmapUpsampler upsampler;
    // Level 0: one tile of 4 x 4 posts; level 1: 2 x 2 tiles.
    std::shared_ptr<PostRasterSource> source = std::make_shared<PostRasterSource>(2, 1, 1, 4, -1.0f);
};

TEST_F(DerivedTileTest, ElevationIsMagnifiedBilinearlyFromTheQuarterAndNeverReadsPastTheParent)
{
    source->shape = [](int, int x, int y) { return float(10 * x + 100 * y); };
    source->missing = [](int level, int x, int y) { return level == 0 && x == 3 && y == 3; };
    source->store({0, 0, 0});
    source->storeEmpty({1, 1, 0});
    const std::vector<float> posts = derive({1, 1, 0});
    ASSERT_EQ(posts.size(), 16u);
    auto post = [&](int c, int r) { return posts[size_t(r) * 4 + size_t(c)]; };
    auto parent = [](int x, int y) { return float(10 * x + 100 * y); };
    // The east half of the south half: parent columns 2..3, rows 0..1.
    EXPECT_EQ(post(0, 0), parent(2, 0));
    EXPECT_EQ(post(1, 0), (parent(2, 0) + parent(3, 0)) / 2);
    EXPECT_EQ(post(0, 1), (parent(2, 0) + parent(2, 1)) / 2);
    EXPECT_EQ(post(1, 1), (parent(2, 0) + parent(3, 0) + parent(2, 1) + parent(3, 1)) / 4);
    // The last parent column is reused.
    EXPECT_EQ(post(3, 0), parent(3, 0));
    EXPECT_EQ(post(3, 3), (parent(3, 1) + parent(3, 2)) / 2);

    // The no-data parent post (3, 3) is never blended: posts on it stay no-data, posts between it
    // and valid ones take the valid one of largest weight (the first on a tie).
    source->storeEmpty({1, 1, 1});
    const std::vector<float> north = derive({1, 1, 1});
    ASSERT_EQ(north.size(), 16u);
    struct Case
    {
        int column, row;
        float value;
    };
    const Case cases[] = {{3, 3, -1.0f},        {3, 2, -1.0f},        {1, 3, parent(2, 3)},
                          {1, 1, parent(2, 2)}, {2, 1, parent(3, 2)}, {0, 1, (parent(2, 2) + parent(2, 3)) / 2}};
    for (const Case& c : cases)
        EXPECT_EQ(north[size_t(c.row) * 4 + size_t(c.column)], c.value) << c.column << ", " << c.row;
}

TEST_F(DerivedTileTest, NothingIsMadeWithoutParentBytesOrForATileWithATexture)
{
    source->storeEmpty({0, 0, 0});
    source->storeEmpty({1, 0, 0});
    EXPECT_TRUE(derive({1, 0, 0}).empty());
    source->purge();
    source->store({0, 0, 0});
    source->store({1, 0, 0});
    EXPECT_TRUE(derive({1, 0, 0}).empty());
    EXPECT_EQ(device.count("loadTexture"), 2u);
}

TEST(DerivedEdgeTile, ANarrowTileAtTheEastEdgeReadsItsOwnPartOfTheParent)
{
    // Level 0 has 7 x 4 posts (tiles 4 and 3 wide), level 1 14 x 8 (the last tile 2 wide). The
    // device outlives the source, which releases its textures on it when it goes.
    RecordingDevice device;
    Testing::TestRasterSource source(4);
    source.addLevel(7, 4);
    source.addLevel(14, 8);
    source.setDevice(&device);
    ClipmapUpsampler upsampler;
    std::lock_guard<std::mutex> lock(source.getCacheLock());
    RasterTile* parent = source.getTile({0, 1, 0});
    RasterTile* tile = source.getTile({1, 3, 0});
    ByteBuffer parentBytes(3 * 4 * 4);
    for (int i = 0; i < 12; ++i) {
        const float value = float(100 + i); // parent post (4 + i % 3, i / 3)
        std::memcpy(parentBytes.data() + i * 4, &value, 4);
    }
    source.storeTileData(parent, 1, parentBytes, InvalidHandle, Format::R32_FLOAT, 0);
    ByteBuffer none;
    source.storeTileData(tile, 1, none, NoHandle, Format::R8G8B8A8_UNORM, 0);
    ASSERT_NE(upsampler.deriveTileTexture(source, *parent, *tile), NoHandle);
    const ByteBuffer& bytes = source.getTileData(tile)->bytes;
    ASSERT_EQ(bytes.size(), 2u * 4u * 4u);
    float values[8];
    std::memcpy(values, bytes.data(), sizeof(values));
    // Child posts 12 and 13 lie on parent post 6 (column 2, the parent's last): 102 on parent row
    // 0, 105 on row 1.
    EXPECT_EQ(values[0], 102.0f);
    EXPECT_EQ(values[1], 102.0f);
    EXPECT_EQ(values[2], (102.0f + 105.0f) / 2);
    EXPECT_EQ(values[4], 105.0f);
}
} // namespace
} // namespace Varn
