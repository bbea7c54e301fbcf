// The tiles kept under each level's extent: whatever way the level moves, they are the records a
// fresh walk of the extent finds.
#include "Update/LevelTileCache.h"

#include "Raster/RasterSource.h"
#include "support/TestRasterSource.h"

#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
// The records under `extent` as RasterLevel walks them, each looked up on its own.
std::vector<RasterTile*> walk(RasterSource& source, const RasterLevel& level, const Extent& extent)
{
    std::vector<RasterTileIdentifier> identifiers;
    std::vector<Extent> parts;
    level.getTilesInExtent(extent, identifiers, parts);
    std::vector<RasterTile*> tiles;
    for (const RasterTileIdentifier& identifier : identifiers) {
        if (RasterTile* tile = source.getTile(identifier))
            tiles.push_back(tile);
    }
    return tiles;
}
} // namespace

TEST(LevelTileCache, TheTilesUnderAMovingLevelAreThoseAFreshWalkFinds)
{
    // Level 1: 8 x 4 tiles of 16 posts.
    TestRasterSource source(2, 4, 2, 16);
    ClipmapLevel level;
    level.rasterLevel = &source.getLevels()[1];
    LevelTileCache cache;
    std::lock_guard<std::mutex> lock(source.getCacheLock());
    const std::vector<Extent> extents = {
        {0, 0, 30, 30},           // 2 x 2 tiles from the corner
        {0, 0, 30, 30},           // unmoved
        {5, 0, 35, 30},           // east within the same tiles
        {17, 3, 47, 33},          // one tile east
        {17, 20, 47, 50},         // one tile north
        {-40, -40, 20, 20},       // partly west and south of the level
        {100, 40, 160, 63},       // far east, partly beyond the last column
        {1000, 1000, 1030, 1030}, // beyond the level: no tiles
        {33, 17, 63, 47},         // back over the level
        {10, 10, 5, 5},           // empty
        {0, 0, 127, 63},          // the whole level
    };
    for (size_t i = 0; i < extents.size(); ++i) {
        SCOPED_TRACE(i);
        level.extent = extents[i];
        EXPECT_EQ(cache.tilesUnder(level), walk(source, *level.rasterLevel, extents[i]));
    }
    // A purge drops every record: the kept tiles are looked up again.
    source.purge();
    EXPECT_EQ(cache.tilesUnder(level), walk(source, *level.rasterLevel, level.extent));
    level.extent = {20, 5, 50, 35};
    EXPECT_EQ(cache.tilesUnder(level), walk(source, *level.rasterLevel, level.extent));
}
