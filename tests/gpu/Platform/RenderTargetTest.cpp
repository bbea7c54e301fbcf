/*
 * Checks what drawing, clearing, copying and depth testing leave in render targets, by reading
 * pixels back and comparing them with values worked out by hand or from the pixel's position. The
 * usual path is to make a target, set states, clear or draw, read back through readFloats or
 * readBytes, and release what was made. States stay in force across clears and draws, so NoHandle
 * is put back before a state is released. Refused calls are checked through the messages that
 * takeErrors returns.
 */
#include "gpu/OpenGLDeviceFixture.h"

namespace Varn::Testing
{
namespace
{
using RenderTargetTest = OpenGLDeviceTest;

TEST_F(RenderTargetTest, FloatTargetsHoldTheExactValuesDrawnRowsBottomUp)
{
    EXPECT_EQ(device().getDeviceType(), 2);
    EffectHandle effect = loadEffect("FullScreenVS.glsl", "CoordinatePS.glsl");
    for (Format format : {Format::R32_FLOAT, Format::R32G32_FLOAT, Format::R32G32B32A32_FLOAT}) {
        SCOPED_TRACE(findFormat(format)->name);
        TestTarget target = makeTarget(format, 5, 3);
        drawFullScreen(target, effect);
        std::vector<float> values = readFloats(target);
        // getBpp counts bytes here: 4, 8 and 16 give 1, 2 and 4 channels.
        uint32_t channels = getBpp(format) / 4;
        ASSERT_EQ(values.size(), 5u * 3u * channels);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                // For x 2 and y 1 with four channels the texel starts at (1 * 5 + 2) * 4 = 28, and
                // its first channel must be 2 + 1000 + 0.25 = 1002.25.
                const float* texel = &values[(y * 5 + x) * channels];
                EXPECT_EQ(texel[0], x + 1000.0f * y + 0.25f) << x << ", " << y;
                // A third channel exists only in the four-channel format. The second one holds the
                // depth, which the depth test further down examines.
                if (channels > 2) {
                    EXPECT_EQ(texel[2], -static_cast<float>(y));
                }
            }
        }
        release(target);
    }
    device().getEffects()->releaseEffect(effect);
}

TEST_F(RenderTargetTest, OneDrawWritesEveryTextureOfAMultipleTarget)
{
    EffectHandle effect = loadEffect("FullScreenVS.glsl", "MultipleTargetsPS.glsl");
    const int width = 4, height = 2;
    const Format formats[] = {Format::R32_FLOAT, Format::R32G32_FLOAT, Format::R32G32B32A32_FLOAT};
    TextureHandle textures[3];
    for (int i = 0; i < 3; ++i) {
        textures[i] = device().getTextures()->loadTexture(nullptr, width, height, formats[i], TextureRenderTarget);
    }
    RenderTargetHandle target = device().getRenderTargets()->createRenderTargets(textures, 3);
    ASSERT_TRUE(HandleIsValid(target));

    context().setRenderTargets(target, NoHandle);
    const float clear[4] = {-5, -6, -7, -8};
    context().clearRenderTarget(clear);
    // Reading texture 2 shows that the clear reaches past the first texture of the target.
    EXPECT_EQ(bytesAs<float>(readBytes(0, 0, 1, 1, 2, 16)), std::vector<float>({-5, -6, -7, -8}));

    context().setViewport(0, 0, width, height);
    context().setEffect(effect);
    context().draw(PrimitiveTriangleList, 0, 3);
    // The last two arguments choose the texture and its bytes per texel: 4, 8 and 16 for one, two
    // and four floats.
    std::vector<float> first = bytesAs<float>(readBytes(0, 0, width, height, 0, 4));
    std::vector<float> second = bytesAs<float>(readBytes(0, 0, width, height, 1, 8));
    std::vector<float> third = bytesAs<float>(readBytes(0, 0, width, height, 2, 16));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int texel = y * width + x;
            EXPECT_EQ(first[texel], x + 0.5f);
            EXPECT_EQ(second[texel * 2], static_cast<float>(y));
            EXPECT_EQ(second[texel * 2 + 1], 7.0f);
            // Each channel has its own factor, so swapped channels would show: at x 3 the four
            // values are 4, 8, 12 and 16.
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(third[texel * 4 + c], (c + 1.0f) * (x + 1));
        }
    }

    // Textures of different sizes cannot form one target.
    TextureHandle other = device().getTextures()->loadTexture(nullptr, 3, 3, Format::R32_FLOAT, TextureRenderTarget);
    // Both have the same format and the render-target flag, so 4x2 against 3x3 is the only reason
    // to refuse.
    TextureHandle mixed[] = {textures[0], other};
    EXPECT_EQ(device().getRenderTargets()->createRenderTargets(mixed, 2), InvalidHandle);
    EXPECT_EQ(takeErrors().size(), 1u);

    device().getRenderTargets()->releaseRenderTarget(target);
    for (TextureHandle texture : textures)
        device().getTextures()->releaseTexture(texture);
    device().getTextures()->releaseTexture(other);
    device().getEffects()->releaseEffect(effect);
}

TEST_F(RenderTargetTest, ClearsCoverTheWholeTargetWhateverTheScissorAndWriteMask)
{
    EffectHandle effect = loadEffect("FullScreenVS.glsl", "ValuePS.glsl");
    TestTarget target = makeTarget(Format::R8G8B8A8_UNORM, 4, 4);
    RasterizerStateDescription scissored;
    scissored.scissorEnable = 1;
    BlendStateDescription redOnly;
    redOnly.writeMask = 1;
    RasterizerStateHandle rasterizer = device().getRenderTargets()->loadRasterizerState(scissored);
    BlendStateHandle blend = device().getRenderTargets()->loadBlendState(redOnly);

    context().setRenderTargets(target.target, NoHandle);
    // Viewport and states are set before the clear, since the clear has to ignore them. This
    // square, from (1, 1) up to but not including (3, 3), is the only rectangle the test gives the
    // context.
    context().setViewport(1, 1, 2, 2);
    context().setRasterizerState(rasterizer);
    context().setBlendState(blend, 0);
    // In 8 bits these become 0.2 * 255 = 51, then 102, 153 and 204.
    const float grey[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    context().clearRenderTarget(grey);
    std::vector<uint8_t> everywhere;
    for (int i = 0; i < 16; ++i)
        everywhere.insert(everywhere.end(), {51, 102, 153, 204});
    EXPECT_EQ(readBytes(0, 0, 4, 4, 0, 4), everywhere);

    // A draw afterwards still obeys both: only red, only inside the scissor.
    context().setEffect(effect);
    const float white[4] = {1, 1, 1, 1};
    context().setVector4("value", white);
    context().draw(PrimitiveTriangleList, 0, 3);
    std::vector<uint8_t> bytes = readBytes(0, 0, 4, 4, 0, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // White turns red to 255 in these four texels; green must stay 102 even there, because
            // the write mask lets only red through.
            bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
            const uint8_t* texel = &bytes[(y * 4 + x) * 4];
            EXPECT_EQ(texel[0], inside ? 255 : 51) << x << ", " << y;
            EXPECT_EQ(texel[1], 102);
        }
    }
    context().setRasterizerState(NoHandle);
    context().setBlendState(NoHandle, 0);
    device().getRenderTargets()->releaseRasterizerState(rasterizer);
    device().getRenderTargets()->releaseBlendState(blend);
    release(target);
    device().getEffects()->releaseEffect(effect);
}

TEST_F(RenderTargetTest, CopyToBufferTakesARectangleRowsBottomUpWithItsPitch)
{
    EffectHandle effect = loadEffect("FullScreenVS.glsl", "CoordinatePS.glsl");
    TestTarget target = makeTarget(Format::R32_FLOAT, 5, 4);
    drawFullScreen(target, effect);

    uint32_t pitch = 0;
    // Three texels from x 1 in two rows from y 2: the values run from 2001.25 to 3003.25, and a
    // row takes 3 * 4 = 12 bytes without padding.
    std::vector<float> values = bytesAs<float>(readBytes(1, 2, 3, 2, 0, 4, &pitch));
    EXPECT_EQ(pitch, 12u);
    ASSERT_EQ(values.size(), 6u);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            EXPECT_EQ(values[row * 3 + column], (1 + column) + 1000.0f * (2 + row) + 0.25f);
        }
    }

    // A constant buffer reports no pitch.
    BufferHandle constants =
        device().getBuffers()->loadBuffer(nullptr, 16, UsageDynamic, AccessWrite, BindConstantBuffer, 0);
    // Starts away from 0, so the 0 expected below proves that map wrote it.
    pitch = 99;
    EXPECT_NE(context().map(constants, MapWriteDiscard, &pitch), nullptr);
    EXPECT_EQ(pitch, 0u);
    context().unmap(constants);

    // Rectangles beyond the target or the buffer, and buffers not made for reading, are refused.
    BufferHandle small = device().getBuffers()->loadBuffer(nullptr, 8, UsageStaging, AccessRead, BindNone, 0);
    // One fault per call: three texels need 12 bytes and the buffer has 8; x 4 plus 2 passes the
    // width of 5; the target has no texture 1; the constant buffer was not made for reading. The
    // count of four also shows that the valid calls before these logged nothing.
    context().copyToBuffer(small, 0, 0, 3, 1, 0);
    context().copyToBuffer(small, 4, 0, 2, 1, 0);
    context().copyToBuffer(small, 0, 0, 1, 1, 1);
    context().copyToBuffer(constants, 0, 0, 1, 1, 0);
    EXPECT_EQ(takeErrors().size(), 4u);

    device().getBuffers()->releaseBuffer(small);
    device().getBuffers()->releaseBuffer(constants);
    release(target);
    device().getEffects()->releaseEffect(effect);
}

TEST_F(RenderTargetTest, DepthRunsFromZeroToOneWithNormalAndReverseTests)
{
    EffectHandle effect = loadEffect("FullScreenVS.glsl", "CoordinatePS.glsl");
    VariableBindingHandle depthBinding = device().getEffects()->getVariableBinding(effect, "depth");
    ASSERT_TRUE(HandleIsValid(depthBinding));
    // The shader writes its depth into the second channel, so the colour target tells which draw
    // was left.
    TestTarget target = makeTarget(Format::R32G32_FLOAT, 2, 2);
    DepthStencilTargetHandle depth = device().getRenderTargets()->createDepthStencilTarget(target.target);
    ASSERT_TRUE(HandleIsValid(depth));

    struct Case
    {
        const char* what;
        float clearDepth;
        uint32_t comparison;
        float firstDepth, secondDepth;
        float expectedDepth; // of the draw that is left in the target; -1: neither passed
    };
    // Each case clears once and draws twice. In the first, 0.7 passes against 1 and then 0.5
    // against 0.7, leaving 0.5; in the second, 0.7 fails against the stored 0.5. The expected
    // depths are all 0.5 or -1, which floats hold exactly.
    const Case cases[] = {
        {"nearer draw passes a less test", 1.0f, CompareLess, 0.7f, 0.5f, 0.5f},
        {"farther draw fails a less test", 1.0f, CompareLess, 0.5f, 0.7f, 0.5f},
        {"nearer draw passes a reverse greater test", 0.0f, CompareGreater, 0.3f, 0.5f, 0.5f},
        {"farther draw fails a reverse greater test", 0.0f, CompareGreater, 0.5f, 0.3f, 0.5f},
        {"nothing passes a less test against a zero clear", 0.0f, CompareLess, 0.5f, 0.3f, -1.0f},
        {"depth 1 itself fails against the one clear", 1.0f, CompareLess, 1.0f, 1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DepthStencilStateDescription description;
        description.depthEnable = 1;
        description.depthWriteEnable = 1;
        description.comparisonFunction = c.comparison;
        DepthStencilStateHandle state = device().getRenderTargets()->loadDepthStencilState(description);
        // The depth target has to be set before clearDepth, which otherwise logs an error, as the
        // end of this test shows.
        context().setRenderTargets(target.target, depth);
        // -1 lies outside the depth range, so finding it later means that neither draw passed.
        const float cleared[4] = {-1, -1, 0, 0};
        context().clearRenderTarget(cleared);
        context().clearDepth(c.clearDepth);
        context().setDepthStencilState(state);
        context().setEffect(effect);
        for (float drawn : {c.firstDepth, c.secondDepth}) {
            context().setVariableFloat(depthBinding, drawn);
            drawFullScreen(target, effect, depth);
        }
        // The window depth equals the depth the vertex shader gave: no -1..1 remapping.
        std::vector<float> values = readFloats(target);
        EXPECT_EQ(values[1], c.expectedDepth);
        context().setDepthStencilState(NoHandle);
        device().getRenderTargets()->releaseDepthStencilState(state);
    }

    // Outside 0..1 a draw is clipped, unless depth clipping is off.
    for (bool clip : {true, false}) {
        RasterizerStateDescription description;
        description.depthClipEnable = clip ? 1 : 0;
        RasterizerStateHandle rasterizer = device().getRenderTargets()->loadRasterizerState(description);
        context().setRenderTargets(target.target, NoHandle);
        const float cleared[4] = {-1, -1, 0, 0};
        context().clearRenderTarget(cleared);
        context().setRasterizerState(rasterizer);
        // -0.5 is below the range and no depth target is set, so clipping alone decides whether
        // the draw arrives.
        context().setVariableFloat(depthBinding, -0.5f);
        drawFullScreen(target, effect);
        float written = readFloats(target)[1];
        if (clip) {
            EXPECT_EQ(written, -1.0f) << "clipped: the clear value stays";
        } else {
            EXPECT_NE(written, -1.0f) << "clamped: the draw reaches the target";
        }
        context().setRasterizerState(NoHandle);
        device().getRenderTargets()->releaseRasterizerState(rasterizer);
    }

    // The target was last set without depth, so the call is refused. That this is the only message
    // also shows that the test logged nothing up to here.
    context().clearDepth(1.0f);
    EXPECT_EQ(takeErrors(), std::vector<std::string>{"clearDepth: no depth-stencil target is set."});
    device().getRenderTargets()->releaseDepthStencilTarget(depth);
    release(target);
    device().getEffects()->releaseEffect(effect);
}
} // namespace
} // namespace Varn::Testing
