/*
 * Limits how many of a level's tiles a preload takes and keeps the record needed to undo its pins.
 * bound() only computes an extent and tile counts, while add() and releaseAll() share the pin
 * list. Each pin carries its source's purge count, which tells later whether the pinned record
 * still exists.
 */
#include "CoarsestPreload.h"

#include "Raster/RasterSource.h"
#include "Raster/RasterTile.h"
#include "Raster/TileRange.h"

#include <algorithm>
#include <mutex>

namespace Varn
{
Extent CoarsestPreload::bound(const RasterLevel& level, const Extent& extent, uint64_t tileBytes, uint64_t memoryBudget,
                              int64_t& total, int64_t& taken)
{
    total = taken = 0;
    // The tiles the extent touches, clamped to the level's tiles as the tile walk clamps them.
    const TileRange range = TileRange::of(level, extent);
    if (range.isEmpty())
        return extent;
    const int64_t columnPosts = level.getLongitudePostsPerTile();
    const int64_t rowPosts = level.getLatitudePostsPerTile();
    const int64_t firstX = range.firstColumn;
    const int64_t firstY = range.firstRow;
    const int64_t columns = range.columns();
    const int64_t rows = range.rows();
    total = columns * rows;

    int64_t limit = MaxTiles;
    // Half the budget in whole tiles: 1,000,000 bytes at 1,000 per tile allow 500.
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
        // A limit of 500 over 200 columns keeps 2 rows, so 400 tiles are taken.
        const int64_t keptRows = limit / columns;
        bounded.maxY = static_cast<int32_t>(std::min<int64_t>(extent.maxY, (firstY + keptRows) * rowPosts - 1));
        taken = keptRows * columns;
    } else {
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
        // Held across the purge check and the release, so the count compared still applies when
        // the tile is looked up.
        std::lock_guard<std::mutex> lock(pin.source->getCacheLock());
        if (pin.source->getPurgeCount() != pin.purgeCount)
            continue;
        RasterTile& tile = pin.source->getTileByCode(pin.code);
        if (tile.usage.load(std::memory_order_acquire) > 0)
            pin.source->releaseTile(&tile);
    }
    // Emptied so that a second call releases nothing twice.
    pins.clear();
}
} // namespace Varn
