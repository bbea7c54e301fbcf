#pragma once

#include "Raster/RasterTileData.h"

#include <Varn/Rendering/Format.h>
#include <Varn/Terrain.h>
#include <cstdint>

namespace Varn
{
/// Rewrites a host tile into `out` as it must be uploaded: B8G8R8A8 texels get red and blue
/// exchanged, three-byte texels are widened to four bytes with an opaque alpha, rows are put in
/// reverse order when the host asks, and padded rows (a row pitch beyond the row) are packed.
/// Conversion to four-byte RGBA (flag TileConvertToRgba, or a B8G8R8A8 format) yields
/// R8G8B8A8_UNORM_SRGB, or R8G8B8A8_UNORM with TileConvertToLinear; repacking and reversing
/// alone keep the host's format and texel size. Returns the format of `out`, or
/// Format::Unknown when the texels cannot be converted (out is then left as it was).
Format convertTexels(const uint8_t* texels, const RasterTileLoadData& data, ByteBuffer& out);

/// True for the four-byte RGBA formats that compressBlocks takes.
bool isCompressibleFormat(Format format);

/// Compresses four-byte RGBA texels, width x height of them in packed rows, into 4 x 4 blocks of
/// 16 bytes (alpha block, then colour block) in `destination`, which must hold one byte per
/// texel. Returns BC3_UNORM for R8G8B8A8_UNORM, BC3_UNORM_SRGB for R8G8B8A8_UNORM_SRGB, and
/// Format::Unknown, writing nothing, for any other format.
Format compressBlocks(ByteBuffer& destination, const uint8_t* texels, Format format, int width, int height);
} // namespace Varn
