#pragma once

#include "Raster/FloorDivide.h"

#include <Varn/RasterLevel.h>
#include <algorithm>
#include <cstdint>

namespace Varn
{
/// The tile columns and rows an extent of posts touches on a raster level, a last partial tile
/// included, clamped to the tiles the level has: the part of an extent outside the level adds no
/// tile. Empty (no columns or no rows) when the extent holds no post, touches no tile of the level,
/// or the level has no tile size.
struct TileRange
{
    int64_t firstColumn = 0;
    int64_t firstRow = 0;
    int64_t lastColumn = -1;
    int64_t lastRow = -1;

    int64_t columns() const { return std::max<int64_t>(0, lastColumn - firstColumn + 1); }
    int64_t rows() const { return std::max<int64_t>(0, lastRow - firstRow + 1); }
    bool isEmpty() const { return columns() == 0 || rows() == 0; }

    static TileRange of(const RasterLevel& level, const Extent& extent)
    {
        TileRange range;
        const int64_t columnPosts = level.getLongitudePostsPerTile();
        const int64_t rowPosts = level.getLatitudePostsPerTile();
        if (columnPosts <= 0 || rowPosts <= 0 || extent.isEmpty())
            return range;
        const int64_t lastExistingColumn = (int64_t(level.getLongitudePosts()) + columnPosts - 1) / columnPosts - 1;
        const int64_t lastExistingRow = (int64_t(level.getLatitudePosts()) + rowPosts - 1) / rowPosts - 1;
        range.firstColumn = std::max<int64_t>(0, floorDivide(extent.minX, columnPosts));
        range.firstRow = std::max<int64_t>(0, floorDivide(extent.minY, rowPosts));
        range.lastColumn = std::min(lastExistingColumn, floorDivide(extent.maxX, columnPosts));
        range.lastRow = std::min(lastExistingRow, floorDivide(extent.maxY, rowPosts));
        return range;
    }
};
} // namespace Varn
