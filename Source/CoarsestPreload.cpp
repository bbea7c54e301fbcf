/*
 * Limits how many raster tiles a preload may pin, and later gives those pins back. The bound step
 * cuts an index extent down to the tiles that fit, and the caller pins what is left. Each pin is
 * then recorded by source, tile code and purge count, so that the release can look the tile up
 * again under the source's cache lock.
 */
#include "CoarsestPreload.h"

#include "Raster/FloorDivide.h"
#include "Raster/RasterSource.h"
#include "Raster/RasterTile.h"

#include <algorithm>
#include <mutex>

namespace Varn
{
Extent CoarsestPreload::bound(const RasterLevel& level, const Extent& extent, uint64_t tileBytes, uint64_t memoryBudget,
                              int64_t& total, int64_t& taken)
{
    // Both counts stay 0 on the early returns, so a caller comparing them sees no cut.
    total = taken = 0;
    const int64_t columnPosts = level.getLongitudePostsPerTile();
    const int64_t rowPosts = level.getLatitudePostsPerTile();
    if (columnPosts <= 0 || rowPosts <= 0 || extent.isEmpty())
        return extent;
    // The tiles the extent touches, clamped to the level's tiles as the tile walk clamps them.
    const int64_t lastColumn = (int64_t(level.getLongitudePosts()) + columnPosts - 1) / columnPosts - 1;
    const int64_t lastRow = (int64_t(level.getLatitudePosts()) + rowPosts - 1) / rowPosts - 1;
    const int64_t firstX = std::max<int64_t>(0, floorDivide(extent.minX, columnPosts));
    const int64_t lastX = std::min(lastColumn, floorDivide(extent.maxX, columnPosts));
    const int64_t firstY = std::max<int64_t>(0, floorDivide(extent.minY, rowPosts));
    const int64_t lastY = std::min(lastRow, floorDivide(extent.maxY, rowPosts));
    if (lastX < firstX || lastY < firstY)
        return extent;
    const int64_t columns = lastX - firstX + 1;
    const int64_t rows = lastY - firstY + 1;
    total = columns * rows;

    int64_t limit = MaxTiles;
    // A budget or tile size of 0 leaves MaxTiles as the only limit.
    if (memoryBudget != 0 && tileBytes != 0)
        limit = std::min<int64_t>(limit, int64_t(memoryBudget / 2 / tileBytes));
    if (total <= limit) {
        taken = total;
        return extent;
    }
    if (limit <= 0)
        return NothingWritten; // empty: no tile fits
    Extent bounded = extent;
    if (columns <= limit) {
        // Only whole tile rows are kept: with a limit of 10 and 4 columns, 2 rows stay and 8 tiles
        // are taken.
        const int64_t keptRows = limit / columns;
        bounded.maxY = static_cast<int32_t>(std::min<int64_t>(extent.maxY, (firstY + keptRows) * rowPosts - 1));
        taken = keptRows * columns;
    } else {
        // One row alone exceeds the limit, so its first tiles are kept.
        bounded.maxY = static_cast<int32_t>(std::min<int64_t>(extent.maxY, (firstY + 1) * rowPosts - 1));
        bounded.maxX = static_cast<int32_t>(std::min<int64_t>(extent.maxX, (firstX + limit) * columnPosts - 1));
        taken = limit;
    }
    return bounded;
}

void CoarsestPreload::add(RasterSource& source, const RasterTile& tile)
{
    pins.push_back({&source, tile.code, source.getPurgeCount()});
}

void CoarsestPreload::releaseAll()
{
    for (const Pin& pin : pins) {
        std::lock_guard<std::mutex> lock(pin.source->getCacheLock());
        // A changed count means the source was purged after the pin was recorded; the pin is
        // dropped, not released.
        if (pin.source->getPurgeCount() != pin.purgeCount)
            continue;
        RasterTile& tile = pin.source->getTileByCode(pin.code);
        if (tile.usage.load(std::memory_order_acquire) > 0)
            pin.source->releaseTile(&tile);
    }
    pins.clear();
}
} // namespace Varn
