#include "TerrainPipelineFixture.h"
#include "gpu/Update/LevelUpdateFixture.h"
#include "support/TerrainInternals.h"

#include <cmath>
#include <set>

namespace Varn::Testing
{
namespace
{
// The texel of a whole level's texture holding post (x, y): texel i holds post floor(i * posts /
// texels), so a post on a texel's south-west corner is found there, and no other.
bool wholeLevelTexel(const ClipmapLevel& level, int x, int y, size_t& texel)
{
    const int posts = level.extent.maxX - level.extent.minX + 1;
    const int rows = level.extent.maxY - level.extent.minY + 1;
    const int64_t i = int64_t(x) * level.texture.width / posts;
    const int64_t j = int64_t(y) * level.texture.height / rows;
    if (i * posts / level.texture.width != x || j * rows / level.texture.height != y)
        return false;
    texel = size_t(j) * size_t(level.texture.width) + size_t(i);
    return true;
}

void expectHeights(const std::vector<float>& texels, const ClipmapLevel& level, const SyntheticLoader& loader)
{
    int wrong = 0;
    const RasterLevel& raster = *level.rasterLevel;
    for (int y = level.extent.minY; y <= level.extent.maxY; ++y) {
        for (int x = level.extent.minX; x <= level.extent.maxX; ++x) {
            size_t texel = texelOf(level, x, y);
            if (level.wholeLevel && !wholeLevelTexel(level, x, y, texel))
                continue;
            const bool inside = x >= 0 && y >= 0 && x < raster.getLongitudePosts() && y < raster.getLatitudePosts();
            const float want = inside ? loader.elevation(raster.getLevel(), x, y) : SyntheticLoader::NoData;
            if (texels[texel] != want && ++wrong <= 5)
                ADD_FAILURE() << "post " << x << ", " << y << ": " << texels[texel] << " instead of " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
}

void expectColours(const std::vector<uint32_t>& texels, const ClipmapLevel& level)
{
    int wrong = 0;
    for (int y = level.extent.minY; y <= level.extent.maxY; ++y) {
        for (int x = level.extent.minX; x <= level.extent.maxX; ++x) {
            size_t texel = texelOf(level, x, y);
            if (level.wholeLevel && !wholeLevelTexel(level, x, y, texel))
                continue;
            const RasterLevel& raster = *level.rasterLevel;
            const bool inside = x >= 0 && y >= 0 && x < raster.getLongitudePosts() && y < raster.getLatitudePosts();
            // Outside the raster: the no-data value 0 in every lane.
            const uint32_t want = inside ? SyntheticLoader::colour(raster.getLevel(), x, y) : 0u;
            if (texels[texel] != want && ++wrong <= 5)
                ADD_FAILURE() << std::hex << "post " << std::dec << x << ", " << y << ": " << std::hex << texels[texel]
                              << " instead of " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The normals of a level against finite differences of the heights its texture holds. The
// level's outermost ring is left out: there a normal is one-sided where the level was first
// written and central where it has moved away since.
void expectNormals(const std::vector<float>& normals, const std::vector<float>& heights, const ClipmapLevel& elevation,
                   float heightScale, double postSpacing)
{
    const int width = elevation.texture.width;
    const int height = elevation.texture.height;
    // Whole levels: texels are posts apart in proportion to their reduction.
    const double texelsApart =
        elevation.wholeLevel ? double(elevation.extent.maxX - elevation.extent.minX + 1) / width : 1.0;
    const int firstColumn = elevation.wholeLevel ? 0 : elevation.origin.x;
    const int firstRow = elevation.wholeLevel ? 0 : elevation.origin.y;
    // The heights unrolled so that the level's first post comes first.
    std::vector<float> unrolled(heights.size());
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i)
            unrolled[size_t(j) * width + i] =
                heights[size_t((j + firstRow) % height) * width + (i + firstColumn) % width];
    }
    int wrong = 0;
    for (int j = 1; j < height - 1; ++j) {
        for (int i = 1; i < width - 1; ++i) {
            // Posts are square on the ground here (scaleX = scaleY, equal spacings in degrees).
            const float spacing = float(postSpacing * texelsApart);
            const Normal want = finiteDifferenceNormal(unrolled, width, height, i, j, heightScale, spacing, spacing);
            const float* have = &normals[(size_t((j + firstRow) % height) * width + (i + firstColumn) % width) * 4];
            const bool close = std::abs(have[0] - want.x) < 2e-3f && std::abs(have[1] - want.y) < 2e-3f &&
                               std::abs(have[2] - want.z) < 2e-3f;
            if (!close && ++wrong <= 5)
                ADD_FAILURE() << "texel " << i << ", " << j << " of the unrolled level: (" << have[0] << ", " << have[1]
                              << ", " << have[2] << ") instead of (" << want.x << ", " << want.y << ", " << want.z
                              << ")";
        }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace

void TerrainPipelineTest::expectEveryLevelHoldsItsPosts()
{
    for (uint64_t a = 0; a <= internals(terrain).clipmap.getActiveLevel(); ++a) {
        SCOPED_TRACE(::testing::Message() << "level " << a);
        const ClipmapLevel& elevation = internals(terrain).levels.terrainLevels[a];
        const std::vector<float> heights = readFloats(elevation);
        expectHeights(heights, elevation, loader);
        expectColours(readColours(internals(terrain).levels.imageryLevels[0][a]),
                      internals(terrain).levels.imageryLevels[0][a]);
        expectNormals(readNormals(internals(terrain).levels.normalLevels[a]), heights, elevation, HeightScale,
                      elevation.rasterLevel->getPostDeltaLongitude() * WorldUnitsPerDegree);
    }
    SCOPED_TRACE("base levels");
    const std::vector<float> baseHeights = readFloats(internals(terrain).levels.baseLevel);
    expectHeights(baseHeights, internals(terrain).levels.baseLevel, loader);
    expectColours(readColours(internals(terrain).levels.baseImageryLevels[0]),
                  internals(terrain).levels.baseImageryLevels[0]);
    expectNormals(readNormals(internals(terrain).levels.baseNormalLevel), baseHeights,
                  internals(terrain).levels.baseLevel, HeightScale,
                  internals(terrain).levels.baseLevel.rasterLevel->getPostDeltaLongitude() * WorldUnitsPerDegree);
}

namespace
{
// Near enough the ground for all four levels to be active: level 0 spans 30 posts of 1/16
// degree, 187.5 world units, and the camera sees 2 sin 60 degrees times its height.
constexpr double Low = 10.0;

TEST_F(TerrainPipelineTest, EveryTexelHoldsItsPostOnceTheTilesHaveArrived)
{
    placeCamera(100, 100, Low);
    settle();
    ASSERT_EQ(internals(terrain).clipmap.getActiveLevel(), 3u);
    expectEveryLevelHoldsItsPosts();
}

// Sources on a 3-arc-second grid (posts 1/1200 degree apart, not exact in binary) away from the
// origin: imagery on the elevation grid starts every level at the elevation's post, and texel
// (i, j) of the base imagery level holds post (i, j) of its raster level, the last post included.
class InexactSpacingPipelineTest : public TerrainPipelineTest
{
protected:
    InexactSpacingPipelineTest()
    {
        sourceWest = sourceSouth = 7.0;
        tileDegrees = 16.0 / 1200;
    }
};

TEST_F(InexactSpacingPipelineTest, ImageryStartsAtTheElevationPostsAndTheBaseLevelHoldsEveryPost)
{
    const double middle = (7.0 + tileDegrees) * WorldUnitsPerDegree;
    placeCamera(middle, middle, 0.1);
    settle();
    for (uint64_t a = 0; a <= internals(terrain).clipmap.getActiveLevel(); ++a) {
        SCOPED_TRACE(::testing::Message() << "level " << a);
        EXPECT_EQ(internals(terrain).levels.imageryLevels[0][a].extent.minX,
                  internals(terrain).levels.terrainLevels[a].extent.minX);
        EXPECT_EQ(internals(terrain).levels.imageryLevels[0][a].extent.minY,
                  internals(terrain).levels.terrainLevels[a].extent.minY);
    }
    // 32 posts of raster level 0 on 32 texels.
    const ClipmapLevel& base = internals(terrain).levels.baseImageryLevels[0];
    ASSERT_EQ(base.texture.width, 32);
    ASSERT_EQ(base.texture.height, 32);
    const std::vector<uint32_t> texels = readColours(base);
    int wrong = 0;
    for (int j = 0; j < 32; ++j) {
        for (int i = 0; i < 32; ++i) {
            const uint32_t want = SyntheticLoader::colour(0, i, j);
            if (texels[size_t(j) * 32 + size_t(i)] != want && ++wrong <= 5)
                ADD_FAILURE() << "texel " << i << ", " << j << ": " << std::hex << texels[size_t(j) * 32 + size_t(i)]
                              << " instead of " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
    expectEveryLevelHoldsItsPosts();
}

TEST_F(TerrainPipelineTest, CameraMovesRewriteOnlyTheExposedStrips)
{
    placeCamera(100, 100, Low);
    settle();
    // In posts of the finest level (1/128 degree): a few posts, half a level, more than a level.
    const double post = WorldUnitsPerDegree / 128;
    const double moves[][2] = {{3, -2}, {15, 16}, {-40, 35}};
    double x = 100, y = 100;
    for (const auto& move : moves) {
        SCOPED_TRACE(::testing::Message() << "move " << move[0] << ", " << move[1]);
        // Every level and layer, with its extent before the move.
        std::vector<ClipmapLevel*> levels;
        for (uint64_t a = 0; a <= internals(terrain).clipmap.getActiveLevel(); ++a) {
            levels.push_back(&internals(terrain).levels.terrainLevels[a]);
            levels.push_back(&internals(terrain).levels.imageryLevels[0][a]);
        }
        std::vector<Extent> before;
        for (ClipmapLevel* level : levels)
            before.push_back(level->writtenExtent);

        x += move[0] * post;
        y += move[1] * post;
        placeCamera(x, y, Low);
        counting->drawn.clear();
        // The centre follows the camera of the frame before: the second frame moves the levels.
        frame();
        frame();
        bool moved = false;
        for (size_t i = 0; i < levels.size(); ++i) {
            const ClipmapLevel& level = *levels[i];
            const Extent& now = level.extent;
            const Extent& old = before[i];
            moved = moved || now.minX != old.minX || now.minY != old.minY;
            // The columns and rows the move exposed, or all of the level after a jump of a
            // texture size or more.
            const bool jump = std::abs(int64_t(now.minX) - old.minX) >= level.texture.width ||
                              std::abs(int64_t(now.minY) - old.minY) >= level.texture.height;
            auto exposed = [&](int px, int py) {
                return jump || px < old.minX || px > old.maxX || py < old.minY || py > old.maxY;
            };
            std::set<std::pair<int, int>> expected;
            for (int py = now.minY; py <= now.maxY; ++py) {
                for (int px = now.minX; px <= now.maxX; ++px) {
                    if (exposed(px, py))
                        expected.insert({LevelRegion::textureColumn(level, px), LevelRegion::textureRow(level, py)});
                }
            }
            EXPECT_EQ(counting->drawn[level.texture.renderTarget], expected)
                << "level " << i / 2 << (i % 2 ? " imagery" : "");
        }
        EXPECT_TRUE(moved);
        loader.waitUntilIdle();
        settle();
        expectEveryLevelHoldsItsPosts();
    }
}

TEST_F(TerrainPipelineTest, HeldBackTilesShowTheCoarserLevelUntilTheyArriveChildrenIncluded)
{
    // The finest level shows level 3 from post 114 on both axes; its coarser level, level 2, from
    // post 50. Held back: fine tile (7, 8), coarse tile (4, 3) and its child (8, 7) on the fine
    // level. The coarse no-data column 60 runs under fine tile (7, 8).
    loader.missing = [](int level, int x, int) { return level == 2 && x == 60; };
    auto fineTile = [](int level, int x, int y) { return level == 3 && ((x == 7 && y == 8) || (x == 8 && y == 7)); };
    auto coarseTile = [](int level, int x, int y) { return level == 2 && x == 4 && y == 3; };
    loader.holdBack([=](int level, int x, int y) { return fineTile(level, x, y) || coarseTile(level, x, y); });
    placeCamera(100, 100, Low);
    settle();
    ASSERT_EQ(internals(terrain).clipmap.getActiveLevel(), 3u);
    ClipmapLevel& fine = internals(terrain).levels.terrainLevels[3];
    ClipmapLevel& coarse = internals(terrain).levels.terrainLevels[2];
    ASSERT_EQ(fine.extent, (Extent{114, 114, 144, 144}));

    // A fine post's value from the coarse texture as it stands: bilinear between the coarse
    // texels around the fine post's position, never blending no-data into valid samples.
    auto expectFine = [&](auto upsampledHere) {
        const std::vector<float> coarseTexels = readFloats(coarse);
        const std::vector<float> fineTexels = readFloats(fine);
        int wrong = 0;
        for (int y = fine.extent.minY; y <= fine.extent.maxY; ++y) {
            for (int x = fine.extent.minX; x <= fine.extent.maxX; ++x) {
                float want = loader.elevation(3, x, y);
                if (upsampledHere(x / 16, y / 16)) {
                    const int cx = x / 2, cy = y / 2;
                    const float samples[4] = {
                        coarseTexels[texelOf(coarse, cx, cy)], coarseTexels[texelOf(coarse, cx + 1, cy)],
                        coarseTexels[texelOf(coarse, cx, cy + 1)], coarseTexels[texelOf(coarse, cx + 1, cy + 1)]};
                    want = blendValid(samples, (x % 2) * 0.5, (y % 2) * 0.5, SyntheticLoader::NoData);
                }
                const float have = fineTexels[texelOf(fine, x, y)];
                if (std::abs(have - want) > 1e-3f * std::max(1.0f, std::abs(want)) && ++wrong <= 5)
                    ADD_FAILURE() << "post " << x << ", " << y << ": " << have << " instead of " << want;
            }
        }
        EXPECT_EQ(wrong, 0);
    };
    {
        SCOPED_TRACE("held back");
        expectFine([](int tx, int ty) { return (tx == 7 && ty == 8) || (tx == 8 && ty == 7); });
        // The fine posts on the no-data column hold no-data; their neighbours the valid post.
        const std::vector<float> texels = readFloats(fine);
        EXPECT_EQ(texels[texelOf(fine, 120, 130)], SyntheticLoader::NoData);
        EXPECT_EQ(texels[texelOf(fine, 121, 130)], readFloats(coarse)[texelOf(coarse, 61, 65)]);
    }

    // The coarse tile arrives: drawn into the coarse level, and its child without data of its
    // own is filled again from it.
    loader.release(coarseTile);
    settle();
    {
        SCOPED_TRACE("coarse tile arrived");
        expectHeights(readFloats(coarse), coarse, loader);
        expectFine([](int tx, int ty) { return (tx == 7 && ty == 8) || (tx == 8 && ty == 7); });
    }

    loader.release(fineTile);
    settle();
    SCOPED_TRACE("fine tiles arrived");
    expectEveryLevelHoldsItsPosts();
}

TEST_F(TerrainPipelineTest, TheActiveLevelFollowsTheCameraHeightWithHysteresisWhileItMoves)
{
    placeCamera(100, 100, Low);
    settle();
    // level 0 spans W = 30 posts of 1/16 degree; the camera sees V = 2 sin(60 degrees) height.
    const float groundWidth = float(30.0 / 16.0 * WorldUnitsPerDegree);
    const float bias = 0.3465736f;
    auto levelOfView = [&](double height) {
        const float ratio = groundWidth / float(2.0 * std::sin(60.0 * 3.14159265358979 / 180.0) * height);
        const float h = std::max(0.0f, std::log(ratio) / std::log(2.0f) + bias);
        return std::min<uint64_t>(3, uint64_t(h));
    };
    uint64_t expected = internals(terrain).clipmap.getActiveLevel();
    int held = 0; // heights at which the hysteresis kept a finer level
    // Down to the ground and up again, the camera moving in every frame: the first frame at a
    // height still sees from the height before, the second (the camera a millimetre on) from this
    // one. The last heights lie just past a threshold on the way up, where the hysteresis keeps
    // the finer level.
    const double heights[] = {200, 60, 30, 15, 8, 16.5, 18, 40, 80, 150, 400};
    for (double height : heights) {
        SCOPED_TRACE(::testing::Message() << "height " << height);
        placeCamera(100, 100, height);
        frame();
        placeCamera(100, 100, height + 1e-3);
        const uint64_t active = frame();
        const float ratio = groundWidth / float(2.0 * std::sin(60.0 * 3.14159265358979 / 180.0) * height);
        uint64_t m = levelOfView(height);
        if (m < expected) {
            const float upper = std::pow(2.0f, float(m) + 1 - bias);
            const float lower = std::pow(2.0f, float(m) - bias);
            if ((upper - ratio) / (upper - lower) < 0.25f)
                m = std::min<uint64_t>(3, m + 1);
        }
        expected = m;
        EXPECT_EQ(active, expected);
        if (expected != levelOfView(height)) {
            // Standing still, the camera gets the level of its own view, as if it had never been
            // lower.
            ++held;
            EXPECT_EQ(frame(), levelOfView(height));
            expected = levelOfView(height);
        }
    }
    EXPECT_GT(held, 0);
}
} // namespace
} // namespace Varn::Testing
