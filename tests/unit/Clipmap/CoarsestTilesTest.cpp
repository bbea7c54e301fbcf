// The coarsest tiles: what the preload pins, within which bounds, that every pin it takes comes
// back, and the bands in which an incomplete base level is walked.
#include "Clipmap/BaseLevelSweep.h"
#include "Clipmap/CoarsestPreload.h"
#include "Raster/BridgeRasterSource.h"
#include "support/TerrainFixture.h"

#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Tile = std::pair<int64_t, int64_t>;

int64_t floorDivide(int64_t value, int64_t divisor)
{
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

// The tiles of `level` an extent of its posts touches.
std::set<Tile> tilesUnder(const RasterLevel& level, const Extent& extent)
{
    std::set<Tile> tiles;
    const int64_t size = level.getLongitudePostsPerTile();
    const int64_t columns = (level.getLongitudePosts() + size - 1) / size;
    const int64_t rows = (level.getLatitudePosts() + size - 1) / size;
    for (int64_t y = std::max<int64_t>(0, floorDivide(extent.minY, size));
         y <= std::min(rows - 1, floorDivide(extent.maxY, size)); ++y) {
        for (int64_t x = std::max<int64_t>(0, floorDivide(extent.minX, size));
             x <= std::min(columns - 1, floorDivide(extent.maxX, size)); ++x)
            tiles.insert({x, y});
    }
    return tiles;
}

TEST(BaseLevelSweep, EveryPassWritesEachTileOnceInBandsOfBoundedSize)
{
    struct Case
    {
        int posts, postsPerTile;
        Extent extent;
        int bands; // per pass
    };
    const std::vector<Case> cases = {
        {160, 16, {0, 0, 159, 159}, 1},     // 10 x 10 tiles: the whole level every frame
        {400, 4, {0, 0, 399, 399}, 10},     // 100 x 100 tiles: ten rows a band
        {3000, 1, {0, 0, 2999, 1}, 6},      // rows of 3000 tiles: in parts of at most 1024
        {400, 4, {-50, -50, 250, 130}, 3},  // 63 x 33 tiles inside the level: 16 rows a band
        {4096, 16, {0, 0, 4095, 4095}, 64}, // 256 x 256 tiles: four rows a band
        {401, 4, {0, 0, 400, 400}, 11},     // 101 x 101 tiles, the last partial: ten rows a band
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.posts << " posts, " << c.postsPerTile << " per tile");
        const RasterLevel level(nullptr, 0, GeodeticExtent(0, 0, 1, 1), -1.0f, c.posts, c.posts, c.postsPerTile,
                                c.postsPerTile, 1.0 / c.posts, 1.0 / c.posts);
        const std::set<Tile> all = tilesUnder(level, c.extent);
        BaseLevelSweep sweep;
        for (int pass = 0; pass < 2; ++pass) {
            std::set<Tile> seen;
            int bands = 0;
            uint64_t passMissing = 0;
            for (bool ended = false; !ended; ++bands) {
                ASSERT_LT(bands, 1000);
                const Extent band = sweep.band(level, c.extent);
                EXPECT_EQ(band, band.intersect(c.extent));
                const std::set<Tile> tiles = tilesUnder(level, band);
                EXPECT_LE(int64_t(tiles.size()), BaseLevelSweep::MaxTiles);
                for (const Tile& tile : tiles)
                    EXPECT_TRUE(seen.insert(tile).second) << "tile " << tile.first << ", " << tile.second << " twice";
                // Every tile missing: the pass counts them all.
                ended = sweep.advance(level, c.extent, tiles.size(), passMissing);
            }
            EXPECT_EQ(bands, c.bands);
            EXPECT_EQ(seen, all);
            EXPECT_EQ(passMissing, all.size());
        }
    }
}

class CoarsestTiles : public TerrainFixture
{
protected:
    // A single-level source of `wide` x `high` tiles of `postsPerTile` posts, one degree each.
    RasterSourceDescriptor grid(uint64_t id, int wide, int high, int postsPerTile, uint32_t budget = 1u << 30,
                                int levels = 1)
    {
        RasterSourceDescriptor descriptor = sourceDescriptor(id, levels, postsPerTile, budget);
        descriptor.tileWidth = descriptor.tileHeight = 1.0;
        descriptor.east = wide;
        descriptor.north = high;
        return descriptor;
    }

    void build(const RasterSourceDescriptor& height)
    {
        ClipmapParameters parameters;
        parameters.clipmapSize = 31;
        terrainSetParameters(terrain, &parameters);
        terrainSetRasterSources(terrain, &height, nullptr, nullptr, 0);
        terrainUpdate(terrain);
    }

    // The pins on the tiles of raster level 0 of source `id`: how many tiles are pinned, and the
    // largest pin count.
    std::pair<int, int> pinsOf(uint64_t id, int wide, int high)
    {
        std::shared_ptr<BridgeRasterSource> source = RasterSourceRegistry::instance().find(id);
        EXPECT_NE(source, nullptr);
        if (!source)
            return {0, 0};
        std::lock_guard<std::mutex> lock(source->getCacheLock());
        int pinned = 0;
        int most = 0;
        for (int y = 0; y < high; ++y) {
            for (int x = 0; x < wide; ++x) {
                const int usage = source->getTile({0, x, y})->usage.load();
                pinned += usage > 0 ? 1 : 0;
                most = std::max(most, usage);
            }
        }
        return {pinned, most};
    }

    void frame()
    {
        terrainPreRender(terrain, &record);
        terrainPostRender(terrain, &record);
    }
};

TEST_F(CoarsestTiles, ThePreloadPinsWithinItsBoundsAndWarnsWhenItCuts)
{
    struct Case
    {
        int wide, high, postsPerTile;
        uint32_t budget;
        int pinned;
    };
    const std::vector<Case> cases = {
        {8, 4, 16, 1u << 30, 32},      // every tile
        {100, 100, 4, 1u << 30, 4000}, // at most 4096 tiles, in whole rows
        {5000, 2, 1, 1u << 30, 4096},  // a row wider than that: its first 4096 tiles
        {8, 4, 16, 16u << 10, 8},      // tiles of 1 KiB: half of a 16 KiB budget
        {8, 4, 16, 1u << 10, 0},       // not one tile in half the budget
    };
    uint64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.wide << " x " << c.high << " tiles, budget " << c.budget);
        logs.clear();
        build(grid(++id, c.wide, c.high, c.postsPerTile, c.budget));
        EXPECT_EQ(pinsOf(id, c.wide, c.high), std::make_pair(c.pinned, c.pinned > 0 ? 1 : 0));
        const int total = c.wide * c.high;
        const size_t warnings = logs.count(
            "Raster source \"test source\": " + std::to_string(c.pinned) + " of the " + std::to_string(total) +
            " tiles of raster level 0 are preloaded; a preload pins at most 4096 tiles and half of the "
            "source's memory budget.");
        EXPECT_EQ(warnings, c.pinned < total ? 1u : 0u);
    }
}

TEST_F(CoarsestTiles, EveryPinComesBackWithTheLevelsAndARebuildPinsOnce)
{
    build(grid(121, 8, 4, 16, 1u << 30, 2));
    // The coarsest tiles arrive, so that none of them is still marked requested.
    const TileTexels texels = TileTexels::make(16, 16, Format::R32_FLOAT);
    for (int round = 0; round < 3; ++round) {
        for (const TileRequest& request : host.takeRequests()) {
            TileTexels copy = texels;
            request.complete(copy.record());
        }
        frame();
    }
    EXPECT_EQ(pinsOf(121, 8, 4), std::make_pair(32, 1));

    // The same parameters again rebuild the levels and preload anew.
    ClipmapParameters parameters;
    parameters.clipmapSize = 31;
    terrainSetParameters(terrain, &parameters);
    terrainUpdate(terrain);
    EXPECT_EQ(pinsOf(121, 8, 4), std::make_pair(32, 1));

    // Other sources: the first source's pins come back, though it stays registered.
    build(grid(122, 2, 2, 16));
    EXPECT_EQ(pinsOf(121, 8, 4), std::make_pair(0, 0));
    EXPECT_EQ(pinsOf(122, 2, 2), std::make_pair(4, 1));

    // An invalidation drops the source's records and their pins with them; the rebuild after it
    // pins the new records once.
    terrainInvalidateRasterSource(terrain, 122, false);
    terrainSetParameters(terrain, &parameters);
    terrainUpdate(terrain);
    EXPECT_EQ(pinsOf(122, 2, 2), std::make_pair(4, 1));

    terrainDestroy(terrain);
    EXPECT_EQ(pinsOf(122, 2, 2), std::make_pair(0, 0));
    terrain = terrainCreate();
    terrainInitializeInstance(terrain, &device);
}

TEST_F(CoarsestTiles, AnIncompleteBaseLevelAsksForABandOfTilesPerFrame)
{
    // 100 x 100 tiles of 4 posts: the preload pins 40 rows; the base level asks for the rest ten
    // rows a frame, with the few tiles of the clipmap levels.
    build(grid(131, 100, 100, 4));
    std::set<Tile> asked;
    // The requests are answered without data, which the module refuses: the tiles stay requested.
    for (const TileRequest& request : host.takeRequests()) {
        asked.insert({request.x, request.y});
        request.complete(nullptr);
    }
    EXPECT_EQ(asked.size(), 4000u);
    for (int frames = 0; asked.size() < 10000u; ++frames) {
        ASSERT_LT(frames, 20) << asked.size() << " tiles asked for";
        frame();
        const std::vector<TileRequest> requests = host.takeRequests();
        EXPECT_LE(requests.size(), size_t(BaseLevelSweep::MaxTiles) + 100u);
        for (const TileRequest& request : requests) {
            EXPECT_TRUE(asked.insert({request.x, request.y}).second) << request.x << ", " << request.y;
            request.complete(nullptr);
        }
    }
}
} // namespace
