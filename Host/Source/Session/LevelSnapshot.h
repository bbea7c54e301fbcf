#pragma once

#include "LevelImage.h"

#include <Varn/RasterLevel.h>
#include <string>

namespace Varn::Host
{
/// One level of a terrain as the levels command writes it: where the level sits in the terrain's
/// stacks, which posts of which raster level it holds, and those posts in extent order.
struct LevelSnapshot
{
    enum class Stack
    {
        Elevation,
        Imagery,
    };

    Stack stack = Stack::Elevation;
    int layer = 0;       ///< imagery layer; 0 for elevation
    bool base = false;   ///< a base level: the whole coarsest raster level, possibly at reduced size
    int index = 0;       ///< position in its stack, 0 = coarsest; 0 for base levels
    int rasterLevel = 0; ///< the source's level whose posts the level holds
    Extent extent;       ///< those posts, inclusive
    int originX = 0;     ///< the texel that held the extent's first post (the toroidal origin)
    int originY = 0;
    LevelImage image;

    /// "elevation-03.tif", "elevation-base.tif", "imagery1-03.tif", "imagery1-base.tif".
    std::string fileName() const;
    /// "elevation" or "imagery".
    const char* stackName() const;

    /// Drops the rows whose pixels reach beyond a pole and the columns beyond longitudes -360 to
    /// 360 or more than 180 degrees from `centreLongitude`, so that the file is a valid grid of
    /// longitudes and latitudes: a coarse level around a terrain near a pole or across the
    /// antimeridian covers more than the globe. The extent follows the posts that remain.
    void cropToGlobe(double centreLongitude);
};
} // namespace Varn::Host
