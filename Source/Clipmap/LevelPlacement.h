#pragma once

#include <Varn/ClipmapLevel.h>
#include <Varn/RasterLevel.h>
#include <climits>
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
    /// Post indices the placement forms stay within this bound: 2^16 inside the 32-bit range, so
    /// that an extent's bound and the steps of a post or a block from it (strips, trims, grown
    /// regions) stay in range too. Differences of bounds of two extents are formed in 64 bits.
    static constexpr double PostIndexLimit = double(INT32_MAX) + 1.0 - 65536.0;

    /// The post a fractional post index names: truncated toward zero, except that an index within
    /// a hair of an integer (a millionth of a post, more for indices far from 0) is that integer.
    /// Spacings that are not exact in binary (3 arc seconds, 1/1200 degree) carry a post through
    /// degrees and back to a hair beside itself, 254.99999999999827 for post 255, which truncation
    /// would move a whole post. Indices beyond PostIndexLimit are held at it, and NaN gives 0, so
    /// that no conversion is undefined; pyramids that could reach the limit are refused before
    /// they are placed (fitsPostIndices).
    static int32_t toPostIndex(double index);

    /// True when every post index the placement can form on `level` over `ground` (degrees:
    /// west, south, east, north), widened by `reach` posts for the extent's far edge, lies
    /// within PostIndexLimit.
    static bool fitsPostIndices(const RasterLevel& level, const GeodeticExtent& ground, double reach);

    /// The ground elevation level j of a stack of `levelCount` levels of `elevation` covers around
    /// every centre over its own raster level: a window of `clipmapSize` posts of level j around
    /// any point of its extent, or, where the extent is narrower than half the coarsest level's
    /// window, around a point that far west (south) of its eastern (northern) edge, where such
    /// centres are held. A centre beyond a level's extent (over a coarser level that reaches
    /// farther) places that level far from its data; toPostIndex holds such indices in range.
    static GeodeticExtent placementGround(const std::vector<RasterLevel>& elevation, size_t levelCount, size_t j,
                                          uint64_t clipmapSize);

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
