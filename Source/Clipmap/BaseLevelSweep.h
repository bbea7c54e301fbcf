#pragma once

#include <Varn/RasterLevel.h>
#include <cstdint>

namespace Varn
{
/// The writes of a base level while it is incomplete, spread over frames. A base level holds a
/// whole raster level, and walking every tile of it each frame would cost as much as that level
/// is large; so each frame takes the next band of at most MaxTiles tiles (whole tile rows from the
/// south, or a part of one row), and the level counts as complete once a pass over every band
/// found no tile missing. A level of at most MaxTiles tiles is one band: it is written whole every
/// frame until complete. Device-free; one per base level.
class BaseLevelSweep
{
public:
    /// Tiles one frame's band holds at most.
    static constexpr int64_t MaxTiles = 1024;

    /// Starts the next pass at the first band: after a rebuild or a reset the whole level is
    /// written again.
    void restart();

    /// The band of `extent` (posts of `level`) the current frame writes; `extent` itself while it
    /// has at most MaxTiles tiles.
    Extent band(const RasterLevel& level, const Extent& extent) const;

    /// Adds the band's missing tile regions to the pass and moves on to the next band. Returns
    /// true when this band ended a pass; `passMissing` then holds the missing regions of the whole
    /// pass, and the next call starts a new one.
    bool advance(const RasterLevel& level, const Extent& extent, uint64_t missing, uint64_t& passMissing);

    /// Missing tile regions of the pass so far.
    uint64_t getMissing() const { return missing; }

private:
    /// Tiles of `extent` on each axis and the first tile of each, clamped to the level's tiles.
    struct Grid
    {
        int64_t firstX = 0, firstY = 0, columns = 0, rows = 0;
    };
    static Grid gridOf(const RasterLevel& level, const Extent& extent);
    /// Tiles of the band starting at `position` (row-major) in `grid`.
    static int64_t bandTiles(const Grid& grid, int64_t position);

    int64_t position = 0; ///< first tile of the current band, counted row-major from the south-west
    uint64_t missing = 0;
};
} // namespace Varn
