/*
 * Uploads textures through the device's texture interface and checks what comes back, either as
 * bytes read from a render target or as floats drawn by a sampling shader. The fixture loads that
 * shader before a test and releases it afterwards; its sampling helper draws one mip level into a
 * temporary float target, which is how formats that cannot be drawn into, block-compressed data
 * and the coarser mip levels are inspected. The remaining tests work on the bookkeeping: bytes
 * counted per texture, live textures, and the messages left by refused requests. Reading the
 * errors also empties them, so a count covers what happened since the previous read.
 */
#include "gpu/OpenGLDeviceFixture.h"

#include <glm/gtc/packing.hpp>

// The compressor is kept to this unit: the module, linked into the same program, has its own.
#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <cmath>
#include <stb/stb_dxt.h>

namespace Varn::Testing
{
namespace
{
// Adds to the device fixture one sampling effect that lives as long as a single test.
class TextureTest : public OpenGLDeviceTest
{
protected:
    void SetUp() override
    {
        OpenGLDeviceTest::SetUp();
        // The base SetUp can leave no device; nothing may be loaded then, and TearDown repeats the
        // same check.
        if (graphicsDevice)
            sampleEffect = loadEffect("FullScreenVS.glsl", "SamplePS.glsl");
    }

    void TearDown() override
    {
        if (graphicsDevice)
            device().getEffects()->releaseEffect(sampleEffect);
        // Runs last, so that the effect is released before the base fixture takes down its own
        // state.
        OpenGLDeviceTest::TearDown();
    }

    /// Every texel of mip level `level` of `texture`, as the sample shader reads it into four floats.
    std::vector<float> sample(TextureHandle texture, int width, int height, int level = 0)
    {
        // Width and height are those of the level being read, not of level 0: level 1 of an 8 x 8
        // texture is sampled with 4 x 4. One target pixel then falls on one texel, and the float
        // format keeps values outside 0..1, such as the negative ones of the pattern.
        TestTarget target = makeTarget(Format::R32G32B32A32_FLOAT, width, height);
        context().setEffect(sampleEffect);
        context().setTextureByName("colourTexture", 0, texture);
        float lod[4] = {static_cast<float>(level)};
        VariableBindingHandle lodBinding = device().getEffects()->getVariableBinding(sampleEffect, "lod");
        context().setVariableFloat(lodBinding, lod[0]);
        drawFullScreen(target, sampleEffect);
        std::vector<float> values = readFloats(target);
        // Callers go on to draw into the texture or release it, so it must not stay bound as a
        // shader input.
        context().setTextureByName("colourTexture", 0, NoHandle);
        release(target);
        // Four floats a texel whatever the texture's format, so channel c of texel (x, y) is at (y
        // * width + x) * 4 + c.
        return values;
    }

    // Invalid until SetUp has found a device and loaded the effect.
    EffectHandle sampleEffect = InvalidHandle;
};

// Bytes of a recognisable pattern for one texel channel of every kind of format.
std::vector<uint8_t> makePattern(const FormatInfo& info, int texelCount)
{
    // Tightly packed, with no padding between rows; the tests compare against this same layout.
    std::vector<uint8_t> bytes(static_cast<size_t>(texelCount) * info.bytesPerTexel);
    bool floats = info.glType == 0x1406;
    bool halves = info.glType == 0x140B;
    for (int texel = 0; texel < texelCount; ++texel) {
        uint8_t* out = &bytes[static_cast<size_t>(texel) * info.bytesPerTexel];
        if (floats) {
            for (uint32_t c = 0; c < info.bytesPerTexel / 4; ++c) {
                // Eighths and halves are exact in binary, so no rounding enters the comparison.
                // Texel 2, channel 1 gives 1.0 + 0.125 - 3.0 = -1.875; the first texels are
                // negative, which would expose clamping.
                float value = texel * 0.5f + c * 0.125f - 3.0f;
                std::memcpy(out + 4 * c, &value, 4);
            }
        } else if (halves) {
            // Writes four channels of two bytes whatever the format says, so a half-float row of
            // the table must have 8 bytes a texel or the last texel would run past the buffer.
            for (uint32_t c = 0; c < 4; ++c) {
                uint16_t value = glm::packHalf1x16(texel * 0.25f - static_cast<float>(c));
                std::memcpy(out + 2 * c, &value, 2);
            }
        } else {
            // Works on bytes rather than channels, and the cast wraps modulo 256. Neighbouring
            // texels differ by 7 and neighbouring bytes by 31, so swapped channels or shifted rows
            // show up: texel 2, byte 1 is 14 + 31 + 5 = 50.
            for (uint32_t c = 0; c < info.bytesPerTexel; ++c)
                out[c] = static_cast<uint8_t>(texel * 7 + c * 31 + 5);
        }
    }
    return bytes;
}

// Covers the uncompressed rows of the format table, so a format added there is tested without a
// change here.
TEST_F(TextureTest, EveryFormatOfTheTableHoldsItsTexelsOrZeros)
{
    uint32_t count = 0;
    // The table's length comes back through count.
    const FormatInfo* table = getFormatTable(count);
    // An odd, non-square size: a row of three-byte texels takes 15 bytes, so a transfer that
    // assumed rows padded to 4 bytes would shift the second row, and swapped dimensions would
    // show.
    const int width = 5;
    const int height = 3;
    for (uint32_t row = 0; row < count; ++row) {
        const FormatInfo& info = table[row];
        if (info.blockCompressed)
            continue;
        SCOPED_TRACE(info.name);
        std::vector<uint8_t> texels = makePattern(info, width * height);
        // The second pass hands over a null pointer, for which the texture must hold zeros rather
        // than undefined contents.
        for (bool withTexels : {true, false}) {
            std::vector<uint8_t> expected = withTexels ? texels : std::vector<uint8_t>(texels.size(), 0);
            const void* data = withTexels ? texels.data() : nullptr;
            if (info.renderable) {
                // Read back through a render target: the bytes come back as they went in.
                TestTarget target = makeTarget(info.format, width, height, data);
                context().setRenderTargets(target.target, NoHandle);
                EXPECT_EQ(readBytes(0, 0, width, height, 0, info.bytesPerTexel), expected);
                release(target);
            } else {
                // Formats that cannot be drawn into are read by sampling.
                TextureHandle texture = device().getTextures()->loadTexture(data, width, height, info.format, 0);
                ASSERT_TRUE(HandleIsValid(texture));
                std::vector<float> values = sample(texture, width, height);
                for (int texel = 0; texel < width * height; ++texel) {
                    // The formats read this way are taken to have three channels; one with another
                    // count would need its own branch here, since the offsets below step by three.
                    for (int c = 0; c < 3; ++c) {
                        float wanted = 0;
                        if (info.format == Format::R8G8B8_UNORM) {
                            wanted = expected[texel * 3 + c] / 255.0f;
                        } else {
                            // Copied rather than cast, because the byte vector holds floats at
                            // plain byte offsets: texel 2, channel 1 starts at (2 * 3 + 1) * 4 =
                            // 28.
                            std::memcpy(&wanted, &expected[(texel * 3 + c) * 4], 4);
                        }
                        EXPECT_NEAR(values[texel * 4 + c], wanted, 1e-6f) << "texel " << texel << " channel " << c;
                    }
                    // A channel the format lacks is sampled as alpha 1, also for the texture made
                    // without texels.
                    EXPECT_EQ(values[texel * 4 + 3], 1.0f);
                }
                device().getTextures()->releaseTexture(texture);
            }
        }
    }
}

float srgbToLinear(float value)
{
    return value <= 0.04045f ? value / 12.92f : std::pow((value + 0.055f) / 1.055f, 2.4f);
}

// Compresses a small picture on the CPU, loads the same blocks under the linear and the sRGB
// format, and checks the first against the source and the second against the first.
TEST_F(TextureTest, BlockCompressedTexturesSampleWithinTheFormatsErrorOfTheirSource)
{
    const int width = 16;
    const int height = 8;
    // Inside each block four colours on one line (red by column) and alpha rising by row, as
    // much as a block can hold; green and blue tell the blocks apart. Row 0 is the bottom row.
    std::vector<uint8_t> source(width * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* texel = &source[(y * width + x) * 4];
            texel[0] = static_cast<uint8_t>(40 + (x % 4) * 60);
            texel[1] = static_cast<uint8_t>(255 - (y / 4) * 150);
            texel[2] = static_cast<uint8_t>(30 + (x / 4) * 60);
            // Peaks at 40 + 7 * 28 + 15 = 251, so it does not wrap. Within a block it spans 87,
            // which eight levels divide into steps of about 12.4; half a step is about 0.024,
            // inside the alpha tolerance of 1/32.
            texel[3] = static_cast<uint8_t>(40 + y * 28 + x);
        }
    }
    // Blocks bottom row of blocks first; inside a block its bottom row first.
    std::vector<uint8_t> blocks;
    for (int by = 0; by < height / 4; ++by) {
        for (int bx = 0; bx < width / 4; ++bx) {
            uint8_t texels[64];
            // Gathers a 4 x 4 block out of the picture's rows, 16 bytes a row. For by = 1, bx = 2,
            // r = 3 the source is row 7, column 8, at byte (7 * 16 + 8) * 4 = 480.
            for (int r = 0; r < 4; ++r)
                std::memcpy(&texels[r * 16], &source[((by * 4 + r) * width + bx * 4) * 4], 16);
            uint8_t block[16];
            // The argument 1 asks for alpha as well, which makes the result the 16 bytes of a BC3
            // block; without it the compressor writes just 8 bytes of colour.
            stb_compress_dxt_block(block, texels, 1, STB_DXT_HIGHQUAL);
            blocks.insert(blocks.end(), block, block + 16);
        }
    }

    TextureHandle linear = device().getTextures()->loadTexture(blocks.data(), width, height, Format::BC3_UNORM, 0);
    TextureHandle srgb = device().getTextures()->loadTexture(blocks.data(), width, height, Format::BC3_UNORM_SRGB, 0);
    ASSERT_TRUE(HandleIsValid(linear));
    ASSERT_TRUE(HandleIsValid(srgb));
    std::vector<float> decoded = sample(linear, width, height);
    std::vector<float> decodedSrgb = sample(srgb, width, height);
    for (int texel = 0; texel < width * height; ++texel) {
        for (int c = 0; c < 4; ++c) {
            // Endpoints of 5 or 6 bits with two interpolated colours; alpha of 8 bits with six.
            float tolerance = c == 3 ? 1.0f / 32 : 3.0f / 64;
            EXPECT_NEAR(decoded[texel * 4 + c], source[texel * 4 + c] / 255.0f, tolerance)
                << "texel " << texel << " channel " << c;
            // The sRGB form decodes the same blocks, then linearises colour (not alpha).
            float wanted = c == 3 ? decoded[texel * 4 + c] : srgbToLinear(decoded[texel * 4 + c]);
            // The reference is the linear texture's decoded value, not the source, so the
            // compression error is common to both sides and the tolerance can be much tighter than
            // above.
            EXPECT_NEAR(decodedSrgb[texel * 4 + c], wanted, 2e-3f) << "texel " << texel << " channel " << c;
        }
    }
    device().getTextures()->releaseTexture(linear);
    device().getTextures()->releaseTexture(srgb);
}

TEST_F(TextureTest, GenerateMipmapsRebuildsTheChainFromLevelZero)
{
    std::vector<float> texels(8 * 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
            texels[y * 8 + x] = static_cast<float>(x + 8 * y);
    }
    // Needs both flags: the chain to sample from, and the render target to change level 0 by a
    // clear.
    TestTarget target = makeTarget(Format::R32_FLOAT, 8, 8, texels.data(), TextureRenderTarget | TextureMipmaps);

    // Made with texels, the chain is already built: level 1 holds 2 x 2 averages.
    std::vector<float> level1 = sample(target.texture, 4, 4, 1);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
            EXPECT_FLOAT_EQ(level1[(y * 4 + x) * 4], 2 * x + 0.5f + 8 * (2 * y + 0.5f));
    }
    // Level 3 is the single texel holding the mean of all 64 values, 31.5.
    EXPECT_FLOAT_EQ(sample(target.texture, 1, 1, 3)[0], 3.5f + 8 * 3.5f);

    // Drawing into level 0 changes only level 0 until the chain is regenerated.
    context().setRenderTargets(target.target, NoHandle);
    const float two[4] = {2, 2, 2, 2};
    context().clearRenderTarget(two);
    EXPECT_FLOAT_EQ(sample(target.texture, 1, 1, 3)[0], 31.5f);
    device().getTextures()->generateMipmaps(target.texture);
    EXPECT_FLOAT_EQ(sample(target.texture, 1, 1, 3)[0], 2.0f);
    // Texel 5 is (1, 1) of the 4 x 4 level, so an intermediate level is seen to be rebuilt and not
    // just the last.
    EXPECT_FLOAT_EQ(sample(target.texture, 4, 4, 1)[5 * 4], 2.0f);
    release(target);

    TextureHandle single = device().getTextures()->loadTexture(nullptr, 4, 4, Format::R32_FLOAT, 0);
    // Asking for mipmaps on a texture made without the flag must report an error and leave the
    // handle releasable.
    device().getTextures()->generateMipmaps(single);
    EXPECT_EQ(takeErrors(), std::vector<std::string>{"generateMipmaps: the texture was made without a mip chain."});
    device().getTextures()->releaseTexture(single);
}

TEST_F(TextureTest, TextureBytesCountEveryLevelAndBlock)
{
    struct Case
    {
        Format format;
        int width, height;
        uint32_t flags;
        uint64_t bytes;
    };
    // The 8 x 4 chain has levels 8 x 4, 4 x 2, 2 x 1 and 1 x 1, or 128 + 32 + 8 + 4 = 172 bytes; a
    // side that reaches 1 stays there. The 6 x 6 picture needs 2 x 2 blocks.
    const Case cases[] = {
        {Format::R32_FLOAT, 64, 64, 0, 64 * 64 * 4},
        {Format::R8G8B8A8_UNORM, 8, 4, TextureMipmaps, 8 * 4 * 4 + 4 * 2 * 4 + 2 * 1 * 4 + 1 * 1 * 4},
        {Format::BC3_UNORM, 16, 16, 0, 16 * 16},
        {Format::BC3_UNORM_SRGB, 6, 6, 0, 4 * 16}, // partial blocks take whole blocks
        {Format::R8G8B8_UNORM, 3, 3, 0, 27},
    };
    uint64_t total = 0;
    std::vector<TextureHandle> textures;
    for (const Case& c : cases) {
        textures.push_back(device().getTextures()->loadTexture(nullptr, c.width, c.height, c.format, c.flags));
        total += c.bytes;
        // The textures stay alive through the loop, so the statistic must equal the running sum:
        // 16384, then 16556, and so on. This relies on no other texture existing when the test
        // starts.
        EXPECT_EQ(device().getStatistics().textureBytes, total) << findFormat(c.format)->name;
    }
    EXPECT_EQ(device().getStatistics().live(DeviceObjectKind::Texture), textures.size());
    for (TextureHandle texture : textures)
        device().getTextures()->releaseTexture(texture);
}

TEST_F(TextureTest, TexturesThatCannotBeMadeAreRefusedWithAReason)
{
    struct Case
    {
        const char* what;
        int width, height;
        // A plain number instead of the enumeration, so that a code outside the format table can
        // be tried.
        uint16_t format;
        uint32_t flags;
        // The beginning of the expected message; the size messages go on with an upper limit that
        // is not fixed here.
        const char* error;
    };
    const Case cases[] = {
        {"no width", 0, 4, 45, 0, "loadTexture: size 0 x 4 of a R32_FLOAT texture is outside 1.."},
        {"negative height", 4, -1, 45, 0, "loadTexture: size 4 x -1 of a R32_FLOAT texture is outside 1.."},
        {"beyond the driver", 1 << 20, 4, 4, 0,
         "loadTexture: size 1048576 x 4 of a R8G8B8A8_UNORM texture is outside 1.."},
        {"unknown format", 4, 4, 5, 0, "loadTexture: format code 5 is not in the format table."},
        {"render target of blocks", 4, 4, 69, TextureRenderTarget,
         "loadTexture: BC3_UNORM textures cannot be render targets."},
        {"render target of three floats", 4, 4, 47, TextureRenderTarget,
         "loadTexture: R32G32B32_FLOAT textures cannot be render targets."},
        {"mip chain of blocks", 4, 4, 70, TextureMipmaps,
         "loadTexture: the mip chain of BC3_UNORM_SRGB textures cannot be generated."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextureHandle texture =
            device().getTextures()->loadTexture(nullptr, c.width, c.height, static_cast<Format>(c.format), c.flags);
        EXPECT_EQ(texture, InvalidHandle);
        std::vector<std::string> errors = takeErrors();
        // Stops the test if there is no message, since the next line reads the first one.
        ASSERT_EQ(errors.size(), 1u);
        // A starts-with test: the search may match at position 0 alone, and gives npos otherwise.
        EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    }
    // A refused request must not leave a counted texture behind.
    EXPECT_EQ(device().getStatistics().live(DeviceObjectKind::Texture), 0u);
}
} // namespace
} // namespace Varn::Testing
