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
/// source was purged, or the levels were rebuilt), and then only those that it did not cover
/// before. Render thread only.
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
        /// The walk's rectangle of tiles, row by row, a null where no record was found: the
        /// first column and row and the width of the rectangle.
        std::vector<RasterTile*> slots;
        int32_t firstColumn = 0;
        int32_t firstRow = 0;
        int32_t columns = 0;
    };

    std::unordered_map<const ClipmapLevel*, Entry> entries;
    // Scratch lists of the walk; capacity kept.
    std::vector<RasterTileIdentifier> identifiers;
    std::vector<Extent> parts;
    std::vector<RasterTile*> previousSlots;
};
} // namespace Varn
