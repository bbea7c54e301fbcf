#pragma once

#include <Varn/ClipmapLevel.h>
#include <Varn/RasterLevel.h>

namespace Varn
{
/// A rectangle of one clipmap level, in the post indices of the level's raster level.
struct LevelRegion
{
    ClipmapLevel* level = nullptr;
    Extent extent{1, 1, 0, 0}; ///< inclusive; empty when a max is below its min
};
} // namespace Varn
