#pragma once

#include <cstdint>

namespace Varn
{
struct RasterTile;

/// Tells a subscribed terrain that a tile's data has been stored.
struct TileNotification
{
    RasterTile* tile = nullptr; ///< the source's cache record
    int32_t level = 0;          ///< the tile's raster level
};
} // namespace Varn
