/*
 * Checks the grid arithmetic of a raster level: degrees to post indices and back, which tiles are
 * whole, and which tiles an extent of posts touches. The tile walk has two forms: one fills
 * parallel lists of identifiers and tile-local extents and works without a raster source, the
 * other asks the level's source for cache records. Post extents are inclusive at both ends, and
 * neither walk clears the lists it is given.
 */
#include "support/AllocationCounter.h"
#include "support/Printers.h"
#include "support/TestRasterSource.h"

#include <Varn/RasterLevel.h>
#include <climits>
#include <gtest/gtest.h>
#include <vector>

namespace Varn
{
namespace
{
// 512 x 256 posts in tiles of 256 x 128, a quarter degree apart in longitude and half a degree
// in latitude, from (-10, 5): east at 118, north at 133.
RasterLevel makeLevel(int longitudePosts = 512, int latitudePosts = 256)
{
    // East and north follow from the post counts, so the spacing stays 0.25 by 0.5 at any size:
    // 300 posts end at -10 + 75 = 65. The source is null, which limits this level to calls that
    // need no cache records.
    return RasterLevel(nullptr, 3, GeodeticExtent(-10, 5, -10 + longitudePosts * 0.25, 5 + latitudePosts * 0.5), -1.0f,
                       longitudePosts, latitudePosts, 256, 128, 0.25, 0.5);
}

TEST(GeodeticExtent, BoundsAreTheVectorComponents)
{
    const GeodeticExtent empty;
    EXPECT_EQ(glm::dvec4(empty), glm::dvec4(0.0));

    GeodeticExtent extent(-10, 5, 20, 40);
    EXPECT_EQ(extent.getWest(), -10);
    EXPECT_EQ(extent.getSouth(), 5);
    EXPECT_EQ(extent.getEast(), 20);
    EXPECT_EQ(extent.getNorth(), 40);
    EXPECT_EQ(extent[2], 20);
    EXPECT_EQ(GeodeticExtent::length(), 4);

    ++extent;
    EXPECT_EQ(glm::dvec4(extent), glm::dvec4(-9, 6, 21, 41));
    EXPECT_EQ(glm::dvec4(GeodeticExtent(2.5)), glm::dvec4(2.5));
}

TEST(RasterLevel, StoresItsGridAndIndexExtent)
{
    const RasterLevel level = makeLevel();
    EXPECT_EQ(level.getIndexExtent(), (Extent{0, 0, 511, 255}));
    EXPECT_EQ(level.getLevel(), 3);
    EXPECT_EQ(level.getNoData(), -1.0f);
    EXPECT_EQ(level.getLongitudePostsPerTile(), 256);
    EXPECT_EQ(level.getLatitudePostsPerTile(), 128);
    EXPECT_EQ(level.getGeoExtent().getEast(), 118);

    // The target starts with another grid, indices 0 to 7 each way, so an assignment that left its
    // index extent alone would show.
    RasterLevel copy = makeLevel(8, 8);
    copy = level;
    EXPECT_EQ(copy.getIndexExtent(), level.getIndexExtent());
    EXPECT_EQ(copy.getPostDeltaLatitude(), 0.5);
}

TEST(RasterLevel, ConvertsBetweenDegreesAndPostIndices)
{
    const RasterLevel level = makeLevel();
    struct Case
    {
        double degrees;
        double index;
    };
    // Post 0 sits on the western edge; the fraction is kept and nothing is clamped, so the east
    // edge of a whole-tile level is one index beyond the last post.
    for (const Case& c : {Case{-10, 0}, Case{-9.875, 0.5}, Case{-10.5, -2}, Case{118, 512}, Case{120, 520}}) {
        EXPECT_DOUBLE_EQ(level.longitudeToIndex(c.degrees), c.index) << c.degrees;
    }
    for (const Case& c : {Case{5, 0}, Case{5.25, 0.5}, Case{4, -2}, Case{133, 256}}) {
        EXPECT_DOUBLE_EQ(level.latitudeToIndex(c.degrees), c.index) << c.degrees;
    }
    EXPECT_DOUBLE_EQ(level.indexToLongitude(0), -10);
    // The last post lies one step inside the east edge: -10 + 511 * 0.25 = 117.75.
    EXPECT_DOUBLE_EQ(level.indexToLongitude(511), 118 - 0.25);
    EXPECT_DOUBLE_EQ(level.indexToLongitude(-4), -11);
    EXPECT_DOUBLE_EQ(level.indexToLatitude(255), 133 - 0.5);
    EXPECT_DOUBLE_EQ(level.longitudeToIndex(level.indexToLongitude(300)), 300);
}

TEST(RasterLevel, OnlyWholeTilesAreValid)
{
    const RasterLevel whole = makeLevel();
    // 300 x 200 posts hold one whole tile of 256 x 128; the 44 columns and 72 rows left over make
    // no valid tile.
    const RasterLevel partial = makeLevel(300, 200);
    struct Case
    {
        const RasterLevel& level;
        int x;
        int y;
        bool valid;
    };
    for (const Case& c : {Case{whole, 0, 0, true}, Case{whole, 1, 1, true}, Case{whole, -1, 0, false},
                          Case{whole, 0, -1, false}, Case{whole, 2, 0, false}, Case{whole, 0, 2, false},
                          Case{partial, 0, 0, true}, Case{partial, 1, 0, false}, Case{partial, 0, 1, false}}) {
        EXPECT_EQ(c.level.isTileIndexValid(c.x, c.y), c.valid)
            << c.level.getLongitudePosts() << ": " << c.x << ", " << c.y;
    }
}

struct TileWalkCase
{
    const char* name;
    int longitudePosts;
    int latitudePosts;
    Extent extent;
    // Expected identifiers as {level, x, y}, west to east within a row, rows from south to north.
    std::vector<RasterTileIdentifier> tiles;
    // parts[i] is the share of tiles[i], counted from that tile's own south-west post.
    std::vector<Extent> parts;
};

TEST(RasterLevel, WalksTheTilesAnExtentTouches)
{
    // The expected parts are clipped to the level. In the west-edge case -10 becomes 0, columns 0
    // to 300 touch tile columns 0 and 1, rows 120 to 130 touch tile rows 0 and 1, and the last
    // part ends at 300 - 256 = 44 and 130 - 128 = 2. Unlike isTileIndexValid, the walk accepts a
    // partial tile: the first case ends at 299 - 256 = 43.
    const std::vector<TileWalkCase> cases = {
        {"partial last tile counts", 300, 128, {0, 0, 299, 0}, {{3, 0, 0}, {3, 1, 0}}, {{0, 0, 255, 0}, {0, 0, 43, 0}}},
        {"inside one tile", 512, 256, {260, 3, 270, 9}, {{3, 1, 0}}, {{4, 3, 14, 9}}},
        {"straddles the west edge",
         512,
         256,
         {-10, 120, 300, 130},
         {{3, 0, 0}, {3, 1, 0}, {3, 0, 1}, {3, 1, 1}},
         {{0, 120, 255, 127}, {0, 120, 44, 127}, {0, 0, 255, 2}, {0, 0, 44, 2}}},
        {"reaches past the north-east corner", 512, 256, {500, 250, 2000, 900}, {{3, 1, 1}}, {{244, 122, 255, 127}}},
        {"wholly west", 512, 256, {-600, 0, -1, 10}, {}, {}},
        {"wholly south", 512, 256, {0, -300, 10, -1}, {}, {}},
        {"wholly east", 512, 256, {512, 0, 600, 10}, {}, {}},
        {"empty within one tile row", 512, 256, {0, 10, 10, 9}, {}, {}},
        {"empty within one tile column", 512, 256, {10, 0, 9, 10}, {}, {}},
        {"empty across tile rows", 512, 256, {0, 200, 10, 100}, {}, {}},
        {"the whole index range",
         512,
         256,
         {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
         {{3, 0, 0}, {3, 1, 0}, {3, 0, 1}, {3, 1, 1}},
         {{0, 0, 255, 127}, {0, 0, 255, 127}, {0, 0, 255, 127}, {0, 0, 255, 127}}},
    };
    for (const TileWalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RasterLevel level = makeLevel(c.longitudePosts, c.latitudePosts);
        std::vector<RasterTileIdentifier> tiles;
        std::vector<Extent> parts;
        level.getTilesInExtent(c.extent, tiles, parts);
        // Unequal lengths end the test here, because the loop below indexes the expected lists by
        // the actual count.
        ASSERT_EQ(tiles.size(), c.tiles.size());
        ASSERT_EQ(parts.size(), c.parts.size());
        for (size_t i = 0; i < tiles.size(); ++i) {
            EXPECT_EQ(tiles[i], c.tiles[i]) << i;
            EXPECT_EQ(parts[i], c.parts[i]) << i;
        }
    }
}

TEST(RasterLevel, TileWalkAppendsToItsLists)
{
    const RasterLevel level = makeLevel();
    std::vector<RasterTileIdentifier> tiles;
    std::vector<Extent> parts;
    level.getTilesInExtent({0, 0, 300, 0}, tiles, parts);
    level.getTilesInExtent({0, 0, 300, 0}, tiles, parts);
    // Each call finds two tiles, since column 300 lies in the second one; the repeated call adds
    // the same two again.
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_EQ(code(tiles[2]), code(tiles[0]));
    EXPECT_EQ(parts[3], parts[1]);
}

TEST(RasterTileIdentifier, CodesWrapModulo64Bits)
{
    struct Case
    {
        RasterTileIdentifier id;
        uint64_t code;
    };
    // The expected codes are (level * prime + x) * prime + y. Keeping the prime in 64 unsigned
    // bits lets these sums wrap in a defined way: an x of -1 gives 2^64 - prime.
    const uint64_t prime = 16777619u;
    for (const Case& c :
         {Case{{0, 0, 0}, 0}, Case{{0, 0, 1}, 1}, Case{{0, 1, 0}, prime}, Case{{1, 0, 0}, 281488499309161u},
          Case{{0, -1, 0}, 0 - prime}, Case{{0, 0, -1}, ~0ull}, Case{{2, 3, 5}, (2 * prime + 3) * prime + 5},
          Case{{INT_MAX, INT_MAX, INT_MAX},
               (uint64_t(INT_MAX) * prime + uint64_t(INT_MAX)) * prime + uint64_t(INT_MAX)}}) {
        EXPECT_EQ(code(c.id), c.code) << c.id.level << ", " << c.id.x << ", " << c.id.y;
    }
    static_assert(code({1, 0, 0}) == 281488499309161u);
}

TEST(RasterLevel, RegionWalkResolvesCacheRecords)
{
    Testing::TestRasterSource source(2, 2, 1, 64); // level 1: 4 x 2 tiles
    const RasterLevel& level = source.getLevels()[1];
    std::vector<RasterTileRegion> regions;
    level.getTilesInExtent({100, 10, 200, 70}, regions);

    ASSERT_EQ(regions.size(), 6u);
    // Columns run from 100 / 64 = 1 to 200 / 64 = 3, rows from 10 / 64 = 0 to 70 / 64 = 1.
    const int expected[][2] = {{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {3, 1}};
    for (size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i].tile, source.getTile({1, expected[i][0], expected[i][1]})) << i;
    }
    // The first part starts at 100 - 64 = 36; the last ends at 200 - 192 = 8 and 70 - 64 = 6.
    EXPECT_EQ(regions[0].extent, (Extent{36, 10, 63, 63}));
    EXPECT_EQ(regions[5].extent, (Extent{0, 0, 8, 6}));
    EXPECT_EQ(source.tiles.size(), 6u);

    // A level the source's pyramid does not have yields no records.
    Testing::TestRasterSource other(1, 2, 1, 64);
    // This is level 1 over a source that has only level 0. The extent spans 4 x 2 tiles, yet the
    // list keeps just its six earlier entries.
    const RasterLevel foreign(&other, 1, level.getGeoExtent(), 0, 256, 128, 64, 64, 1, 1);
    foreign.getTilesInExtent({0, 0, 255, 127}, regions);
    EXPECT_EQ(regions.size(), 6u);
    EXPECT_TRUE(other.tiles.empty());
}

TEST(RasterLevel, RegionWalkAllocatesNothingOnceGrown)
{
    Testing::TestRasterSource source(3, 2, 2, 32);
    const RasterLevel& level = source.getLevels()[2];
    std::vector<RasterTileRegion> regions;
    level.getTilesInExtent(level.getIndexExtent(), regions); // creates the records, grows the lists
    ASSERT_EQ(regions.size(), 64u);

    // Counting starts after the first walk. clear() keeps the list's capacity, so later walks of
    // up to 64 tiles need no growth.
    Testing::AllocationCounter counter;
    for (const Extent& extent : {level.getIndexExtent(), Extent{5, 5, 40, 90}, Extent{-50, -50, 400, 400}}) {
        regions.clear();
        level.getTilesInExtent(extent, regions);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(regions.size(), 64u);
}
} // namespace
} // namespace Varn
