#pragma once

#include <Varn/Terrain.h>
#include <cstdint>

namespace Varn
{
/// The checks a raster source descriptor passes before a source is made from it: an extent that
/// is finite and not empty, tile sizes that are positive and finite, a level count that is not
/// negative, and a pyramid whose walks stay within MaxTilesUnderLevel tiles. Every fault is
/// logged on the "BridgeRasterSource" log with the source's name, id and the field at fault.
class DescriptorCheck
{
public:
    /// Tiles of one raster level that may lie under one clipmap level. Every walk of a level
    /// (its requests, its writes, the level tile cache) holds for each tile under it a cache
    /// record and an entry in the walk's lists, together about 140 bytes: 32768 tiles keep one
    /// level's walk near 4.5 MiB and a full stack of 31 levels under 150 MiB, whatever the
    /// posts per tile. The bound admits 2-post tiles under the default clipmap of 255 posts and
    /// 6-post tiles under the largest of 1023, and the base level, which holds the coarsest
    /// raster level whole, a coarsest level of up to 181 x 181 tiles.
    static constexpr int64_t MaxTilesUnderLevel = 32768;

    /// Tiles of `columnPostsPerTile` x `rowPostsPerTile` posts under a window of `columns` x
    /// `rows` posts at any position: a tile more per axis than the window's whole tiles, since
    /// the window need not start on a tile's edge. Saturates instead of overflowing; 0 for posts
    /// per tile that are not positive.
    static int64_t tilesUnderWindow(uint64_t columns, uint64_t rows, int32_t columnPostsPerTile,
                                    int32_t rowPostsPerTile);

    /// True when a source may be made from `descriptor` and walked under clipmap levels of
    /// `levelSide` posts of its raster levels (0: the clipmap is not known, not checked);
    /// otherwise false with every fault logged.
    static bool accepts(const RasterSourceDescriptor& descriptor, uint64_t levelSide);
};
} // namespace Varn
