/*
 * Walks the tiles under an extent in bands of at most MaxTiles, carrying a position and a missing
 * count from call to call. band() turns the position into posts without changing it; advance()
 * then adds that band's missing count and steps past it, so both need the same level and extent
 * within a frame. Position and count are cleared together, which ties the count to one pass.
 */
#include "BaseLevelSweep.h"

#include "Raster/TileRange.h"

#include <algorithm>

namespace Varn
{
void BaseLevelSweep::restart()
{
    position = 0;
    missing = 0;
}

BaseLevelSweep::Grid BaseLevelSweep::gridOf(const RasterLevel& level, const Extent& extent)
{
    Grid grid;
    const TileRange range = TileRange::of(level, extent);
    // The zero grid gives a total of 0, so callers take the single-band path and never divide by
    // its columns.
    if (range.isEmpty())
        return grid;
    grid.firstX = range.firstColumn;
    grid.firstY = range.firstRow;
    grid.columns = range.columns();
    grid.rows = range.rows();
    return grid;
}

int64_t BaseLevelSweep::bandTiles(const Grid& grid, int64_t position)
{
    const int64_t total = grid.columns * grid.rows;
    if (total <= MaxTiles)
        return total;
    // Whole rows only: 300 columns give 1024 / 300 = 3 rows, or 900 tiles, and the last band takes
    // the rest.
    if (grid.columns <= MaxTiles)
        return std::min(total - position, (MaxTiles / grid.columns) * grid.columns);
    // Rows wider than a band go in parts, each ending at the end of its row at the latest.
    const int64_t column = position % grid.columns;
    // A row of 2500 tiles goes as 1024, 1024 and 452.
    return std::min(MaxTiles, grid.columns - column);
}

Extent BaseLevelSweep::band(const RasterLevel& level, const Extent& extent) const
{
    const Grid grid = gridOf(level, extent);
    if (grid.columns * grid.rows <= MaxTiles)
        return extent;
    const int64_t columnPosts = level.getLongitudePostsPerTile();
    const int64_t rowPosts = level.getLatitudePostsPerTile();
    // Wrapped because the extent may hold fewer tiles now than when the position was stored.
    const int64_t start = position % (grid.columns * grid.rows);
    const int64_t tiles = bandTiles(grid, start);
    const int64_t firstRow = grid.firstY + start / grid.columns;
    Extent band = extent;
    band.minY = static_cast<int32_t>(std::max<int64_t>(extent.minY, firstRow * rowPosts));
    if (grid.columns <= MaxTiles) {
        const int64_t lastRow = firstRow + tiles / grid.columns - 1;
        band.maxY = static_cast<int32_t>(std::min<int64_t>(extent.maxY, (lastRow + 1) * rowPosts - 1));
    } else {
        const int64_t firstColumn = grid.firstX + start % grid.columns;
        const int64_t lastColumn = firstColumn + tiles - 1;
        band.maxY = static_cast<int32_t>(std::min<int64_t>(extent.maxY, (firstRow + 1) * rowPosts - 1));
        band.minX = static_cast<int32_t>(std::max<int64_t>(extent.minX, firstColumn * columnPosts));
        band.maxX = static_cast<int32_t>(std::min<int64_t>(extent.maxX, (lastColumn + 1) * columnPosts - 1));
    }
    return band;
}

bool BaseLevelSweep::advance(const RasterLevel& level, const Extent& extent, uint64_t bandMissing,
                             uint64_t& passMissing)
{
    const Grid grid = gridOf(level, extent);
    const int64_t total = grid.columns * grid.rows;
    missing += bandMissing;
    if (total > MaxTiles) {
        position = position % total + bandTiles(grid, position % total);
        if (position < total)
            return false;
    }
    // Copied out before restart() clears the count.
    passMissing = missing;
    restart();
    return true;
}
} // namespace Varn
