/*
 * Remembers which tile records lie under each level's extent, so that a moving extent looks up
 * only newly covered tiles. Each walk stores a row-major grid of slots, and the next walk copies
 * pointers from the overlap and asks the source for the rest. A purge, another source or another
 * raster level makes the old grid unusable.
 */
#include "LevelTileCache.h"

#include "Raster/RasterSource.h"

namespace Varn
{
const std::vector<RasterTile*>& LevelTileCache::tilesUnder(const ClipmapLevel& level)
{
    return tilesUnder(level, level.extent);
}

const std::vector<RasterTile*>& LevelTileCache::tilesUnder(const ClipmapLevel& level, const Extent& extent)
{
    Entry& entry = entries[&level];
    RasterSource& source = *level.rasterLevel->getSource();
    // Records stay where they are until the source is purged: tiles the level covered before
    // are taken from the last walk instead of being looked up again.
    const bool recordsKept = entry.rasterLevel == level.rasterLevel && entry.sourceSerial == source.getSerial() &&
                             entry.purgeCount == source.getPurgeCount();
    if (recordsKept && entry.extent == extent) {
        return entry.tiles;
    }
    // The swap recycles both buffers. When the records were not kept, previousColumns is 0 and no
    // old slot is read.
    previousSlots.swap(entry.slots);
    const int64_t previousColumns = recordsKept ? entry.columns : 0;
    const int64_t previousRows = previousColumns > 0 ? int64_t(previousSlots.size()) / previousColumns : 0;
    const int64_t previousColumn = entry.firstColumn;
    const int64_t previousRow = entry.firstRow;

    entry.rasterLevel = level.rasterLevel;
    entry.sourceSerial = source.getSerial();
    entry.purgeCount = source.getPurgeCount();
    entry.extent = extent;
    entry.tiles.clear();
    entry.slots.clear();
    identifiers.clear();
    parts.clear();
    // The walk covers a rectangle of tiles, row by row.
    level.rasterLevel->getTilesInExtent(extent, identifiers, parts);
    entry.firstColumn = identifiers.empty() ? 0 : identifiers.front().x;
    entry.firstRow = identifiers.empty() ? 0 : identifiers.front().y;
    entry.columns = identifiers.empty() ? 0 : identifiers.back().x - identifiers.front().x + 1;
    for (const RasterTileIdentifier& identifier : identifiers) {
        const int64_t column = int64_t(identifier.x) - previousColumn;
        const int64_t row = int64_t(identifier.y) - previousRow;
        // With an old grid 3 columns wide starting at (4, 2), tile (5, 3) is column 1, row 1, thus
        // slot 4.
        RasterTile* tile = column >= 0 && column < previousColumns && row >= 0 && row < previousRows
                               ? previousSlots[size_t(row * previousColumns + column)]
                               : source.getTile(identifier);
        // Null tiles keep their slot too, otherwise the row and column arithmetic would shift.
        entry.slots.push_back(tile);
        if (tile != nullptr) {
            entry.tiles.push_back(tile);
        }
    }
    return entry.tiles;
}

void LevelTileCache::forget()
{
    // Also ends the lists returned by tilesUnder.
    entries.clear();
}
} // namespace Varn
