// Posts carried between pyramids: spacings that are not exact in binary must land every post on
// itself, and pyramids whose post indices would not fit the placement are refused up front.
#include "Clipmap/LevelPlacement.h"

#include "support/LevelSource.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;

// A raster level of `posts` x `posts` posts `spacing` degrees apart from (west, south).
RasterLevel gridLevel(double west, double south, double spacing, int posts)
{
    const GeodeticExtent extent(west, south, west + posts * spacing, south + posts * spacing);
    return RasterLevel(nullptr, 0, extent, -1.0f, posts, posts, 16, 16, spacing, spacing);
}

TEST(PostIndex, SnapsAHairBesideAPostAndTruncatesRealFractions)
{
    const int32_t limit = int32_t(LevelPlacement::PostIndexLimit);
    struct Case
    {
        double index;
        int32_t post;
    };
    const std::vector<Case> cases = {
        {254.99999999999827, 255},
        {-179.9999999999983, -180},
        {255.00000000000003, 255},
        {100.7, 100},
        {-125.5, -125},
        {254.999, 254},
        {-0.3, 0},
        {1e12, limit},
        {-1e12, -limit},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LevelPlacement::toPostIndex(c.index), c.post) << c.index;
}

// Elevation and imagery on one grid (or the imagery twice as fine): the imagery post under an
// elevation post is that post (or twice it), whatever the spacing's binary expansion.
TEST(LevelPlacement, PostsOfOneGridLandOnThemselvesAtSpacingsInexactInBinary)
{
    const std::vector<double> spacings = {1.0 / 1200, 1.0 / 3600, 0.01, 1.0 / 7};
    const std::vector<double> origins = {7.0, -180.0, 10.0 / 3, 12.345};
    const std::vector<int32_t> posts = {-180, -26, 0, 31, 127, 255, 1023, 4095};
    for (const double spacing : spacings) {
        for (const double origin : origins) {
            for (const int finer : {1, 2}) {
                SCOPED_TRACE(testing::Message() << "spacing " << spacing << ", origin " << origin << ", " << finer
                                                << " imagery posts per elevation post");
                const RasterLevel elevation = gridLevel(origin, origin - 1.0, spacing, 8192);
                const RasterLevel imagery = gridLevel(origin, origin - 1.0, spacing / finer, 8192 * finer);
                for (const int32_t post : posts) {
                    const Extent ground = LevelPlacement::groundOf(elevation, imagery, post, post);
                    EXPECT_EQ(ground, (Extent{0, 0, post * finer, post * finer})) << post;

                    ClipmapLevel elevationLevel;
                    elevationLevel.rasterLevel = &elevation;
                    elevationLevel.extent = Extent{post, post, post + 30, post + 30};
                    ClipmapLevel imageryLevel;
                    imageryLevel.rasterLevel = &imagery;
                    imageryLevel.texture.width = imageryLevel.texture.height = 31 * finer;
                    LevelPlacement::placeImageryLevel(imageryLevel, elevationLevel);
                    EXPECT_EQ(imageryLevel.extent,
                              (Extent{post * finer, post * finer, (post + 31) * finer - 1, (post + 31) * finer - 1}))
                        << post;
                }
            }
        }
    }
}

class PyramidPlacement : public TerrainFixture
{
protected:
    // A descriptor of `levels` levels of `tiles` x `tiles` tiles of 16 posts, `spacing` degrees
    // apart at level 0, from (west, south).
    RasterSourceDescriptor grid(uint64_t id, int levels, double west, double south, double spacing, int tiles,
                                Format format = Format::R32_FLOAT)
    {
        RasterSourceDescriptor descriptor = sourceDescriptor(id, levels, 16);
        descriptor.format = static_cast<uint16_t>(format);
        descriptor.tileWidth = descriptor.tileHeight = 16 * spacing;
        descriptor.west = west;
        descriptor.south = south;
        descriptor.east = west + tiles * descriptor.tileWidth;
        descriptor.north = south + tiles * descriptor.tileHeight;
        return descriptor;
    }

    void build(const RasterSourceDescriptor& elevation, const RasterSourceDescriptor* imagery, uint64_t n = 31)
    {
        ClipmapParameters parameters;
        parameters.clipmapSize = n;
        parameters.imageryResolution[0] = 1.0;
        terrainSetParameters(terrain, &parameters);
        terrainSetRasterSources(terrain, &elevation, nullptr, imagery, imagery ? 1 : 0);
        terrainUpdate(terrain);
    }
};

// A 3-arc-second elevation source and imagery on its grid: every imagery level starts at the post
// its elevation level starts at, and the base imagery level covers every post of its raster
// level, the last one included.
TEST_F(PyramidPlacement, ImageryOnTheElevationGridStartsAtTheElevationPostsAtThreeArcSeconds)
{
    const RasterSourceDescriptor elevation = grid(81, 3, 7.0, 7.0, 1.0 / 1200, 2);
    const RasterSourceDescriptor imagery = grid(82, 3, 7.0, 7.0, 1.0 / 1200, 2, Format::R8G8B8A8_UNORM);
    build(elevation, &imagery);
    for (int frame = 0; frame < 2; ++frame) {
        terrainPreRender(terrain, &record);
        terrainPostRender(terrain, &record);
    }
    const LevelStacks& levels = internals(terrain).levels;
    ASSERT_EQ(levels.imageryLevels.size(), 1u);
    ASSERT_EQ(levels.imageryLevels[0].size(), 3u);
    for (size_t j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(levels.imageryLevels[0][j].extent.minX, levels.terrainLevels[j].extent.minX);
        EXPECT_EQ(levels.imageryLevels[0][j].extent.minY, levels.terrainLevels[j].extent.minY);
    }
    EXPECT_EQ(levels.baseLevel.extent, (Extent{0, 0, 31, 31}));
    EXPECT_EQ(levels.baseImageryLevels[0].extent, (Extent{0, 0, 31, 31}));
    EXPECT_EQ(levels.baseImageryLevels[0].texture.width, 32);
}

// Pyramids whose post indices do not fit 32 bits are refused with an error naming the source,
// before any level is placed from them; the rest of the terrain goes on.
TEST_F(PyramidPlacement, PyramidsWhosePostIndicesDoNotFitAreRefused)
{
    // A world-sized elevation source beside imagery of one tile of a millionth of a degree: the
    // imagery posts under the world's western edge lie billions of posts away.
    RasterSourceDescriptor world = grid(83, 4, -180.0, -90.0, 45.0 / 16, 8);
    world.north = 90.0;
    const RasterSourceDescriptor speck = grid(84, 2, 0.0, 0.0, 1e-6 / 16, 1, Format::R8G8B8A8_UNORM);
    build(world, &speck);
    EXPECT_EQ(logs.count("Imagery raster source \"test source\": the post indices of its raster level 0 do not fit "
                         "the level placement beside elevation level 0; imagery layer 0 has no levels."),
              1u);
    EXPECT_EQ(internals(terrain).levels.terrainLevels.size(), 4u);
    ASSERT_EQ(internals(terrain).levels.imageryLevels.size(), 1u);
    EXPECT_TRUE(internals(terrain).levels.imageryLevels[0].empty());
    EXPECT_FALSE(internals(terrain).levels.isImageryLayerActive(0));
    terrainPreRender(terrain, &record);
    terrainPostRender(terrain, &record);

    // One tile of 0.01 degrees in 26 levels: the window of the coarsest level is far wider than
    // the source, and a centre half that window west of its eastern edge lies billions of posts of
    // the finest level away.
    logs.clear();
    const RasterSourceDescriptor deep = grid(85, 26, 0.0, 0.0, 0.01 / 16, 1);
    build(deep, nullptr, 255);
    EXPECT_EQ(logs.count("Elevation raster source \"test source\": the post indices of its raster level 25 do not "
                         "fit the level placement; the terrain has no levels."),
              1u);
    EXPECT_TRUE(internals(terrain).levels.empty());
    EXPECT_EQ(internals(terrain).metrics.levelTextureBytes, 0u);
    EXPECT_EQ(terrainPreRender(terrain, &record), 0u);
    EXPECT_EQ(logs.count("No terrain levels set. Pre render not possible."), 1u);

    // The same source in fewer levels is placed.
    logs.clear();
    const RasterSourceDescriptor shallow = grid(86, 20, 0.0, 0.0, 0.01 / 16, 1);
    build(shallow, nullptr, 255);
    EXPECT_EQ(internals(terrain).levels.terrainLevels.size(), 20u);
    logs.clear();
    terrainPreRender(terrain, &record);
    terrainPostRender(terrain, &record);
    EXPECT_EQ(logs.summaries("ClipmapManager"), Lines{});

    // Finer levels clipped to 2^30 posts from the south-west corner cover less ground than the
    // coarser ones; over its own ground every level fits.
    auto clipped = std::make_shared<LevelSource>(Format::R32_FLOAT, 64);
    for (int level = 0; level < 20; ++level) {
        const int posts = int(std::min<int64_t>(int64_t(1) << 30, (int64_t(256) << level) * 64));
        clipped->addLevel(posts, posts);
    }
    terrain->setRasterSources(clipped, {});
    terrainUpdate(terrain);
    EXPECT_EQ(internals(terrain).levels.terrainLevels.size(), 20u);
    for (const std::string& line : logs.summaries("ClipmapManager"))
        EXPECT_EQ(line.find("ClipmapManager:4:"), std::string::npos) << line;
}
} // namespace
