/*
 * Checks the texel conversion and the block compression of raster tiles on small byte arrays,
 * without a terrain or a host. Conversion is tested through tables that pair input bytes and flags
 * with the exact bytes and format expected, and through inputs that must be refused with the
 * output left as it was. Compression is lossy, so its result is decoded with libsquish and its
 * error is held against that of libsquish's own encoding of the same synthetic image. A last test
 * pins down how many bytes are written and that blocks do not depend on their neighbours.
 */
#include "Raster/RasterConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <squish.h>
#include <string>
#include <vector>

namespace Varn
{
namespace
{
using Bytes = std::vector<uint8_t>;

// Describes a tile without its texels, which the tests pass separately. A `rowPitch` is in bytes,
// and 0 stands for rows that follow each other without padding.
RasterTileLoadData tile(int width, int height, Format format, uint32_t flags, int rowPitch = 0)
{
    RasterTileLoadData data;
    data.width = width;
    data.height = height;
    data.format = static_cast<uint16_t>(format);
    data.flags = flags;
    data.rowPitch = rowPitch;
    return data;
}

TEST(RasterConversion, ConvertsTexelsAsTheHostAsks)
{
    struct Case
    {
        std::string what;
        RasterTileLoadData data;
        Bytes texels;
        Format format;
        Bytes converted;
    };
    // The first two cases have the same bytes in and out and differ only in the resulting format:
    // asking for linear changes how the texels are labelled, not their values. In the case with
    // pitch 5, a row has 3 bytes of texels and 2 of padding, so the rows start at bytes 0 and 5;
    // reversed, 4, 5, 6 comes first, and each texel gains an alpha of 255.
    const Case cases[] = {
        {"B8G8R8A8 exchanges red and blue into sRGB RGBA without being asked",
         tile(2, 1, Format::B8G8R8A8_UNORM, 0),
         {10, 20, 30, 40, 50, 60, 70, 80},
         Format::R8G8B8A8_UNORM_SRGB,
         {30, 20, 10, 40, 70, 60, 50, 80}},
        {"the sRGB form likewise, into linear RGBA when asked",
         tile(2, 1, Format::B8G8R8A8_UNORM_SRGB, TileConvertToLinear),
         {10, 20, 30, 40, 50, 60, 70, 80},
         Format::R8G8B8A8_UNORM,
         {30, 20, 10, 40, 70, 60, 50, 80}},
        {"three-byte texels widen with an opaque alpha",
         tile(2, 1, Format::R8G8B8_UNORM, TileConvertToRgba),
         {1, 2, 3, 4, 5, 6},
         Format::R8G8B8A8_UNORM_SRGB,
         {1, 2, 3, 255, 4, 5, 6, 255}},
        {"reversed rows alone keep bytes and format",
         tile(2, 2, Format::R8G8B8A8_UNORM, TileReverseRows),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         Format::R8G8B8A8_UNORM,
         {9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"reversed rows of two-float texels stay eight bytes each",
         tile(1, 3, Format::R32G32_FLOAT, TileReverseRows),
         {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3},
         Format::R32G32_FLOAT,
         {3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"a row pitch beyond the row skips the padding, also when widening and reversing",
         tile(1, 2, Format::R8G8B8_UNORM, TileConvertToRgba | TileReverseRows | TileConvertToLinear, 5),
         {1, 2, 3, 99, 99, 4, 5, 6, 99, 99},
         Format::R8G8B8A8_UNORM,
         {4, 5, 6, 255, 1, 2, 3, 255}},
        {"padded float rows are packed",
         tile(1, 2, Format::R32_FLOAT, 0, 8),
         {1, 2, 3, 4, 99, 99, 99, 99, 5, 6, 7, 8, 99, 99, 99, 99},
         Format::R32_FLOAT,
         {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& entry : cases) {
        // Starts empty, so the conversion itself has to give the output its size; the comparison
        // below covers length and content.
        Bytes out;
        EXPECT_EQ(convertTexels(entry.texels.data(), entry.data, out), entry.format) << entry.what;
        EXPECT_EQ(out, entry.converted) << entry.what;
    }
}

TEST(RasterConversion, RefusesTexelsItCannotConvert)
{
    // More than the valid sizes below need: 2 x 2 texels of four bytes take 16 bytes, as does one
    // BC3 block. The refusals therefore have to come from the description, not from a lack of
    // data.
    const Bytes texels(64, 7);
    const RasterTileLoadData cases[] = {
        tile(2, 2, Format::R8G8B8A8_UNORM, TileConvertToRgba), // already four bytes
        tile(2, 2, Format::R32_FLOAT, TileConvertToRgba),
        tile(2, 2, static_cast<Format>(5), TileConvertToRgba), // not in the format table
        tile(2, 2, static_cast<Format>(5), TileReverseRows),
        tile(4, 4, Format::BC3_UNORM, TileReverseRows),         // rows of blocks
        tile(2, 2, Format::R8G8B8A8_UNORM, TileReverseRows, 7), // pitch shorter than a row
        tile(0, 2, Format::R8G8B8A8_UNORM, TileReverseRows),
        tile(2, -1, Format::R8G8B8A8_UNORM, TileReverseRows),
    };
    for (const RasterTileLoadData& data : cases) {
        // A single marker byte: a refused conversion must neither resize nor overwrite what the
        // caller had.
        Bytes out{42};
        EXPECT_EQ(convertTexels(texels.data(), data, out), Format::Unknown)
            << "format " << data.format << ", flags " << data.flags << ", " << data.width << " x " << data.height;
        EXPECT_EQ(out, Bytes{42});
    }
}

// Smooth colour and alpha gradients with a little texture, as imagery looks.
Bytes imagery(int width, int height)
{
    // Width and height must be at least 2, since the gradients divide by one less than each. The
    // cast comes first so that the product is computed as size_t.
    Bytes texels(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* texel = &texels[(size_t(y) * width + x) * 4];
            texel[0] = uint8_t(x * 255 / (width - 1));
            texel[1] = uint8_t(y * 255 / (height - 1));
            // The sine keeps this between 68 and 188, so the conversion to a byte cannot wrap.
            texel[2] = uint8_t(128 + 60 * std::sin(0.3 * x + 0.2 * y));
            // Falls from 255 in the first corner to 128 in the opposite one. For 64 x 32 the last
            // texel has x + y = 94, and 255 - 94 * 127 / 94 = 128.
            texel[3] = uint8_t(255 - (x + y) * 127 / (width + height - 2));
        }
    }
    return texels;
}

// Errors in byte steps, 0 to 255. Colour and alpha are kept apart because BC3 encodes them
// separately, so a fault in one is not diluted by the other.
struct DecodeError
{
    double colour = 0; ///< root mean square over the red, green and blue bytes
    double alpha = 0;  ///< root mean square over the alpha bytes
    int worstAlpha = 0;
};

// Decodes BC3 blocks with libsquish and measures them against their source.
DecodeError decodeError(const Bytes& texels, const Bytes& blocks, int width, int height)
{
    Bytes decoded(texels.size());
    // kDxt5 is libsquish's name for the BC3 layout.
    squish::DecompressImage(decoded.data(), width, height, blocks.data(), squish::kDxt5);
    double colourSquares = 0;
    double alphaSquares = 0;
    DecodeError result;
    for (size_t i = 0; i < texels.size(); ++i) {
        // Widened to int first, so that a decoded byte below its source gives a negative
        // difference for abs to turn round.
        const int error = std::abs(int(decoded[i]) - int(texels[i]));
        if (i % 4 == 3) {
            alphaSquares += error * error;
            result.worstAlpha = std::max(result.worstAlpha, error);
        } else {
            colourSquares += error * error;
        }
    }
    const double texelCount = double(width) * height;
    // Three colour bytes per texel against one alpha byte: 64 x 32 texels give 6144 colour and
    // 2048 alpha samples.
    result.colour = std::sqrt(colourSquares / (3 * texelCount));
    result.alpha = std::sqrt(alphaSquares / texelCount);
    return result;
}

TEST(RasterConversion, BlockCompressionDecodesToItsSource)
{
    constexpr int Width = 64;
    constexpr int Height = 32;
    const Bytes texels = imagery(Width, Height);
    // BC3 packs 4 x 4 texels into 16 bytes, which is one byte per texel: 16 x 8 blocks take 2048
    // bytes here.
    Bytes blocks(Width * Height);
    // An assertion that ends the test, since decoding blocks that were not written would only
    // yield a meaningless error.
    ASSERT_EQ(compressBlocks(blocks, texels.data(), Format::R8G8B8A8_UNORM, Width, Height), Format::BC3_UNORM);
    const DecodeError error = decodeError(texels, blocks, Width, Height);

    // The usual error of the format on this content: libsquish's own best encoding of it.
    Bytes reference(Width * Height);
    // The iterative cluster fit is the slow, high-quality colour search of libsquish, which makes
    // it a demanding yardstick.
    squish::CompressImage(texels.data(), Width, Height, reference.data(),
                          squish::kDxt5 | squish::kColourIterativeClusterFit);
    const DecodeError usual = decodeError(texels, reference, Width, Height);

    // The bound is relative, as the error depends on the content: were the usual error 4, anything
    // below 5 would pass.
    EXPECT_LT(error.colour, usual.colour * 1.25) << "libsquish: " << usual.colour;
    // Alpha end points have eight bits and eight steps between them.
    EXPECT_LT(error.alpha, usual.alpha + 1.0) << "libsquish: " << usual.alpha;
    // A mean can hide one badly wrong texel, so the worst is bounded too. Within a block x + y
    // varies by at most 6, so the source alpha spans only about 8 steps there.
    EXPECT_LE(error.worstAlpha, 4);
}

TEST(RasterConversion, CompressesWholeBlocksOfFourByteFormatsOnly)
{
    const Bytes texels = imagery(8, 4);
    // The compressed format keeps the colour space of its source: linear stays linear and sRGB
    // stays sRGB.
    for (auto [format, compressed] : {std::pair{Format::R8G8B8A8_UNORM, Format::BC3_UNORM},
                                      std::pair{Format::R8G8B8A8_UNORM_SRGB, Format::BC3_UNORM_SRGB}}) {
        EXPECT_TRUE(isCompressibleFormat(format));
        // Two blocks exactly: a byte beyond them stays as it was.
        Bytes blocks(33, 0xEE);
        EXPECT_EQ(compressBlocks(blocks, texels.data(), format, 8, 4), compressed);
        EXPECT_EQ(blocks[32], 0xEE);
        // Guards against a call that returns the right format but writes nothing: at least one of
        // the 32 bytes must have changed from the fill value.
        EXPECT_NE(std::count(blocks.begin(), blocks.begin() + 32, 0xEE), 32);
        // Block two comes from columns 4 to 7: alone it compresses to the same 16 bytes.
        Bytes second(64);
        for (int row = 0; row < 4; ++row) {
            // Copies four texels, 16 bytes, out of each row of eight. For row 1 the source starts
            // at byte (8 + 4) * 4 = 48 and the target at byte 16.
            std::memcpy(&second[row * 16], &texels[(row * 8 + 4) * 4], 16);
        }
        Bytes alone(16);
        compressBlocks(alone, second.data(), format, 4, 4);
        // Equality shows that a block depends on its own 16 texels alone and that blocks are
        // stored left to right, the second from byte 16.
        EXPECT_TRUE(std::equal(alone.begin(), alone.end(), blocks.begin() + 16));
    }
    // The byte-swapped format is refused although it has four bytes per texel, and BC3 because it
    // is compressed already. As with the conversion, a refusal leaves the caller's buffer
    // untouched.
    for (Format format : {Format::B8G8R8A8_UNORM, Format::R32_FLOAT, Format::R8G8B8_UNORM, Format::BC3_UNORM}) {
        EXPECT_FALSE(isCompressibleFormat(format));
        Bytes blocks(32, 0xEE);
        EXPECT_EQ(compressBlocks(blocks, texels.data(), format, 8, 4), Format::Unknown);
        EXPECT_EQ(blocks, Bytes(32, 0xEE));
    }
}
} // namespace
} // namespace Varn
