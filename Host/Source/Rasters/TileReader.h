#pragma once

#include "TileData.h"

namespace Varn::Host
{
/// Reads the tiles of one source on one loader thread. Each loader thread has its own reader per
/// source, and with it its own dataset handle, so that readers never share state.
class TileReader
{
public:
    virtual ~TileReader() = default;

    /// Reads tile (level, x, y) of the source's pyramid into `tile`. Throws HostError when the
    /// data cannot be read.
    virtual void readTile(int level, int x, int y, TileData& tile) = 0;
};
} // namespace Varn::Host
