#pragma once

#include <Varn/Rendering/Export.h>
#include <cstdint>

namespace Varn
{
/// The engine's 16-bit texture format codes. Host descriptors carry them as plain numbers;
/// a code missing from the table below is unknown to every part of the system.
enum class Format : uint16_t
{
    Unknown = 0,
    R8G8B8_UNORM = 3,         ///< three bytes per texel; widened to four bytes before upload
    R8G8B8A8_UNORM = 4,       ///< four bytes, linear colour
    R16G16B16A16_FLOAT = 44,  ///< normal maps: (x, y, z) unit normal in world axes (x east, y north, z up), w = 1
    R32_FLOAT = 45,           ///< elevation, depth
    R32G32_FLOAT = 46,        ///< vertex positions, one complex value
    R32G32B32_FLOAT = 47,     ///< vertex positions
    R32G32B32A32_FLOAT = 48,  ///< depth query texels, two complex values
    B8G8R8A8_UNORM = 59,      ///< four bytes, red and blue exchanged
    B8G8R8A8_UNORM_SRGB = 60, ///< the same with sRGB colour
    BC3_UNORM = 69,           ///< 4 x 4 blocks of 16 bytes (alpha block, colour block)
    BC3_UNORM_SRGB = 70,      ///< the same with sRGB colour
    R8G8B8A8_UNORM_SRGB = 78, ///< four bytes, sRGB colour
};

/// One row of the format table.
struct FormatInfo
{
    Format format;
    const char* name;
    uint32_t bytesPerTexel; ///< per texel; block formats give their average (BC3: 1)
    bool blockCompressed;   ///< stored as 4 x 4 blocks
    bool renderable;        ///< may carry the render-target flag
    uint32_t glInternalFormat;
    uint32_t glFormat; ///< pixel transfer format; 0 for block formats
    uint32_t glType;   ///< pixel transfer type; 0 for block formats
};

/// The row of `format`, or null when the table does not know the code.
VARN_RENDERING_API const FormatInfo* findFormat(Format format);

/// Every known format, in code order; `count` receives the number of rows.
VARN_RENDERING_API const FormatInfo* getFormatTable(uint32_t& count);

/// Bytes per texel of `format`; 0 for an unknown code.
VARN_RENDERING_API uint32_t getBpp(Format format);

/// True when `code` names a row of the table.
inline bool isKnownFormat(uint16_t code)
{
    return findFormat(static_cast<Format>(code)) != nullptr;
}
} // namespace Varn
