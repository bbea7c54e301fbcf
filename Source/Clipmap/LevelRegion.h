#pragma once

#include <Varn/ClipmapLevel.h>
#include <Varn/RasterLevel.h>
#include <vector>

namespace Varn
{
/// A rectangle of one clipmap level, in the post indices of the level's raster level. Its width
/// is maxX - minX + 1 and its height maxY - minY + 1; a region with either not positive is empty.
struct LevelRegion
{
    ClipmapLevel* level = nullptr;
    Extent extent = NothingWritten; ///< inclusive; empty when a max is below its min

    int32_t getWidth() const { return static_cast<int32_t>(extent.getWidth()); }
    int32_t getHeight() const { return static_cast<int32_t>(extent.getHeight()); }
    bool isEmpty() const { return extent.isEmpty(); }

    /// The larger minima and the smaller maxima; keeps this region's level.
    LevelRegion intersect(const Extent& other) const { return {level, extent.intersect(other)}; }

    /// Grown by one post on every side, clamped to the level's current extent.
    LevelRegion expandByOne() const;

    /// The texture column of level post column x, under the level's toroidal addressing.
    static int32_t textureColumn(const ClipmapLevel& level, int32_t x);
    /// The texture row of level post row y.
    static int32_t textureRow(const ClipmapLevel& level, int32_t y);
};

/// Appends the region's non-wrapping pieces under the level's toroidal addressing: the region
/// itself, two pieces when it wraps in one direction, four when it wraps in both.
void splitToroidal(const LevelRegion& region, std::vector<LevelRegion>& pieces);
} // namespace Varn
