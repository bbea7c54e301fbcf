#pragma once

#include <Varn/ClipmapLevel.h>
#include <Varn/RasterLevel.h>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Varn
{
class LevelStacks;
struct GeometryConstants;

/// Where the levels of the stacks lie each frame, in the posts of their raster levels, and which
/// raster levels and texels they use: pure arithmetic on levels and raster levels, without a
/// device, so that every rule can be checked on its own.
class LevelPlacement
{
public:
    /// The raster level of an imagery pyramid that imagery level j uses beside elevation level j:
    /// the coarsest at least `resolution` times finer than the elevation level on both axes, moved
    /// `offset` levels finer when that level exists (never for the coarsest level j = 0); the
    /// finest when none is fine enough. `levels` must not be empty.
    static const RasterLevel& chooseImageryLevel(const std::vector<RasterLevel>& levels, const RasterLevel& elevation,
                                                 size_t j, double resolution, int64_t offset);

    /// The posts of raster level `to` under the ground from post (0, 0) to post (lastX, lastY) of
    /// raster level `from`.
    static Extent groundOf(const RasterLevel& from, const RasterLevel& to, int32_t lastX, int32_t lastY);

    /// Gives every level of the stacks its current extent around `center` (longitude and latitude
    /// in degrees), its trim flags and its texture origin; the inactive finer levels included.
    /// The stacks must not be empty.
    static void placeLevels(LevelStacks& stacks, double centerLongitude, double centerLatitude,
                            const GeometryConstants& constants);

    /// An imagery level's extent over the ground of the elevation level beside it: it starts at the
    /// imagery post under the elevation level's first post and spans the imagery texture.
    static void placeImageryLevel(ClipmapLevel& imagery, const ClipmapLevel& elevation);

    /// Moves a level's toroidal texture origin after its current extent changed, so that the posts
    /// both extents share stay in their texels.
    static void updateOrigin(ClipmapLevel& level);

    /// The regions of a level that must be written for its move from the written to the current
    /// extent: a row strip of the full width and a column strip of the full height, or the whole
    /// level when nothing was written or it jumped a texture size or more. Returns how many of
    /// `regions` it filled (0 to 2).
    static int exposedRegions(const ClipmapLevel& level, Extent regions[2]);
};
} // namespace Varn
