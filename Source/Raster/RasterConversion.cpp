#include "Raster/RasterConversion.h"

#include <cassert>
#include <cstdint>
#include <cstring>

// The one unit of the module that holds stb_dxt's code.
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

namespace Varn
{
namespace
{
bool exchangesRedAndBlue(Format format)
{
    return format == Format::B8G8R8A8_UNORM || format == Format::B8G8R8A8_UNORM_SRGB;
}
} // namespace

Format convertTexels(const uint8_t* texels, const RasterTileLoadData& data, ByteBuffer& out)
{
    const Format input = static_cast<Format>(data.format);
    const FormatInfo* info = findFormat(input);
    // Rows of 4 x 4 blocks cannot be reordered or widened texel by texel.
    if (texels == nullptr || info == nullptr || info->blockCompressed || data.width <= 0 || data.height <= 0) {
        return Format::Unknown;
    }
    const bool widen = (data.flags & TileConvertToRgba) != 0 || exchangesRedAndBlue(input);
    if (widen && input != Format::R8G8B8_UNORM && !exchangesRedAndBlue(input)) {
        return Format::Unknown;
    }
    const bool exchange = widen && exchangesRedAndBlue(input);
    const bool reverse = (data.flags & TileReverseRows) != 0;
    const Format output = !widen                                    ? input
                          : (data.flags & TileConvertToLinear) != 0 ? Format::R8G8B8A8_UNORM
                                                                    : Format::R8G8B8A8_UNORM_SRGB;

    const size_t width = static_cast<size_t>(data.width);
    const size_t height = static_cast<size_t>(data.height);
    // Sizes are formed in size_t; a tile whose byte count would not fit names no real buffer.
    if (width > (SIZE_MAX / 16) / height) {
        return Format::Unknown;
    }
    const size_t sourceBpp = info->bytesPerTexel;
    const size_t sourceRow = width * sourceBpp;
    if (data.rowPitch != 0 && (data.rowPitch < 0 || static_cast<size_t>(data.rowPitch) < sourceRow)) {
        return Format::Unknown;
    }
    const size_t sourcePitch = data.rowPitch != 0 ? static_cast<size_t>(data.rowPitch) : sourceRow;
    // A texel size other than four is kept as it is when the rows are only reordered or packed:
    // elevation tiles (four-byte floats) and wider formats are reversed row by row at their own
    // size rather than refused.
    const size_t outputBpp = widen ? 4 : sourceBpp;
    const size_t outputRow = width * outputBpp;

    out.assign(height * outputRow, 0);
    for (size_t i = 0; i < height; ++i) {
        const uint8_t* source = texels + i * sourcePitch;
        uint8_t* destination = out.data() + (reverse ? height - 1 - i : i) * outputRow;
        if (!widen) {
            std::memcpy(destination, source, outputRow);
            continue;
        }
        for (size_t x = 0; x < width; ++x, source += sourceBpp, destination += 4) {
            destination[0] = source[exchange ? 2 : 0];
            destination[1] = source[1];
            destination[2] = source[exchange ? 0 : 2];
            destination[3] = sourceBpp == 4 ? source[3] : 255;
        }
    }
    return output;
}

bool isCompressibleFormat(Format format)
{
    return format == Format::R8G8B8A8_UNORM || format == Format::R8G8B8A8_UNORM_SRGB;
}

Format compressBlocks(ByteBuffer& destination, const uint8_t* texels, Format format, int width, int height)
{
    if (!isCompressibleFormat(format) || width <= 0 || height <= 0) {
        return Format::Unknown;
    }
    const Format result = format == Format::R8G8B8A8_UNORM ? Format::BC3_UNORM : Format::BC3_UNORM_SRGB;
    const size_t numBlocksX = static_cast<size_t>(width) / 4;
    const size_t numBlocksY = static_cast<size_t>(height) / 4;
    assert(destination.size() >= (numBlocksX * numBlocksY * 16) && "Destination buffer too small.");

    const size_t rowBytes = static_cast<size_t>(width) * 4;
    uint8_t* output = destination.data();
    uint8_t block[64];
    for (size_t blockY = 0; blockY < numBlocksY; ++blockY) {
        for (size_t blockX = 0; blockX < numBlocksX; ++blockX, output += 16) {
            const uint8_t* first = texels + blockY * 4 * rowBytes + blockX * 16;
            for (size_t row = 0; row < 4; ++row) {
                std::memcpy(block + row * 16, first + row * rowBytes, 16);
            }
            // With alpha on, stb_dxt writes the alpha block of the 16 alpha bytes first and then
            // the colour block of a copy whose alpha is opaque, in its normal quality mode.
            stb_compress_dxt_block(output, block, 1, STB_DXT_NORMAL);
        }
    }
    return result;
}
} // namespace Varn
