/*
 * Keeps one tile list per level, keyed by the level's address, and walks the raster level again
 * only when the raster level, source serial, purge count or extent differs.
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
    // A first request creates an entry whose null raster level cannot match, so it falls through
    // to the walk. Both overloads share this entry: alternating extents for one level rebuilds the
    // list each time.
    Entry& entry = entries[&level];
    RasterSource& source = *level.rasterLevel->getSource();
    if (entry.rasterLevel == level.rasterLevel && entry.sourceSerial == source.getSerial() &&
        entry.purgeCount == source.getPurgeCount() && entry.extent == extent) {
        return entry.tiles;
    }
    entry.rasterLevel = level.rasterLevel;
    entry.sourceSerial = source.getSerial();
    entry.purgeCount = source.getPurgeCount();
    entry.extent = extent;
    entry.tiles.clear();
    identifiers.clear();
    parts.clear();
    level.rasterLevel->getTilesInExtent(extent, identifiers, parts);
    for (const RasterTileIdentifier& identifier : identifiers) {
        if (RasterTile* tile = source.getTile(identifier)) {
            entry.tiles.push_back(tile);
        }
    }
    return entry.tiles;
}

void LevelTileCache::forget()
{
    entries.clear();
}
} // namespace Varn
