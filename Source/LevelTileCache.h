#pragma once

#include "Raster/RasterTile.h"

#include <Varn/ClipmapLevel.h>
#include <Varn/RasterLevel.h>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Varn
{
class RasterSource;

/// The tile records under each clipmap level's current extent, kept until the extent changes.
/// Every frame asks about every tile of every active level; a level that did not move has the
/// same tiles as in the last frame, so they are looked up again only when it moves (or its
/// source was purged, or the levels were rebuilt). Render thread only.
class LevelTileCache
{
public:
    /// The records of the tiles under `level`'s extent, in the order RasterLevel walks them;
    /// tiles of levels outside the source's pyramid are left out. Called with the cache lock of
    /// the level's source held; the list is valid until the next call for the same level or
    /// until forget.
    const std::vector<RasterTile*>& tilesUnder(const ClipmapLevel& level);
    /// The same for the tiles under `extent` (posts of the level's raster level), kept for the
    /// level until it asks about another extent.
    const std::vector<RasterTile*>& tilesUnder(const ClipmapLevel& level, const Extent& extent);

    /// Drops every list: the levels they were kept for are gone or rebuilt.
    void forget();

private:
    struct Entry
    {
        const RasterLevel* rasterLevel = nullptr;
        uint64_t sourceSerial = 0; ///< tells a new source at the address of a gone one apart
        uint64_t purgeCount = 0;
        Extent extent = NothingWritten;
        std::vector<RasterTile*> tiles;
    };

    std::unordered_map<const ClipmapLevel*, Entry> entries;
    // Scratch lists of the walk; capacity kept.
    std::vector<RasterTileIdentifier> identifiers;
    std::vector<Extent> parts;
};
} // namespace Varn
