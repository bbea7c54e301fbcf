#pragma once

#include <Varn/RasterLevel.h>
#include <ostream>

// Readable failure messages for the module's plain records.
namespace Varn
{
inline void PrintTo(const Extent& extent, std::ostream* out)
{
    *out << "{" << extent.minX << ", " << extent.minY << ", " << extent.maxX << ", " << extent.maxY << "}";
}

inline void PrintTo(const RasterTileIdentifier& id, std::ostream* out)
{
    *out << "[" << id.level << ", " << id.x << ", " << id.y << "]";
}
} // namespace Varn
