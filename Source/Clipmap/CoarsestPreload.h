#pragma once

#include <Varn/ClipmapLevel.h>
#include <Varn/RasterLevel.h>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Varn
{
class RasterSource;
struct RasterTile;

/// The pins a terrain's preload of its coarsest tiles holds, and the bounds it keeps. A pinned
/// tile leaves its source's eviction order, so the preload takes a bounded share of a source, and
/// every pin it takes is given back when the terrain's levels go (before a rebuild, a change of
/// sources, or destruction). Render thread only.
class CoarsestPreload
{
public:
    /// Tiles one preload of a raster level pins at most.
    static constexpr int64_t MaxTiles = 4096;

    /// The part of `extent` (posts of `level`) whose tiles a preload takes: `extent` itself when
    /// its tiles number at most MaxTiles and their bytes (`tileBytes` each) at most half of
    /// `memoryBudget` (0: no budget); otherwise its first whole tile rows from the south, or the
    /// first tiles of its first row, within both bounds, which may be none (an empty extent).
    /// `total` gets the number of tiles under `extent`, `taken` the number under the result.
    static Extent bound(const RasterLevel& level, const Extent& extent, uint64_t tileBytes, uint64_t memoryBudget,
                        int64_t& total, int64_t& taken);

    /// Notes a pin taken on `tile` of `source`; called with the source's cache lock held.
    void add(RasterSource& source, const RasterTile& tile);

    /// Gives back every pin noted, on the tile records that still exist: a source purged since
    /// dropped its records and their pins with them. Takes each source's
    /// cache lock; the sources must still be alive.
    void releaseAll();

    /// Pins held now.
    size_t size() const { return pins.size(); }

private:
    struct Pin
    {
        RasterSource* source;
        uint64_t code;
        uint64_t purgeCount; ///< the source's purges when the pin was taken
    };
    std::vector<Pin> pins;
};
} // namespace Varn
