/*
 * Checks that rasterizer and blend states shape a draw, that resetState undoes them and that
 * scopes must be balanced. The fixture owns a one-pixel float target and an effect that writes a
 * given colour; drawValue clears, draws and returns the pixel under whatever states the test has
 * set beforehand. Expected pixels can therefore be worked out from the clear colour, the drawn
 * colour and the state alone.
 */
#include "gpu/OpenGLDeviceFixture.h"

namespace Varn::Testing
{
namespace
{
class StateTest : public OpenGLDeviceTest
{
protected:
    void SetUp() override
    {
        OpenGLDeviceTest::SetUp();
        // graphicsDevice is null when there is no device. Nothing can be loaded then, and TearDown
        // tests the same pointer before it releases anything.
        if (!graphicsDevice)
            return;
        effect = loadEffect("FullScreenVS.glsl", "ValuePS.glsl");
        // A float format keeps results above 1, such as the 4.5 of the additive case, from being
        // clamped.
        target = makeTarget(Format::R32G32B32A32_FLOAT, 1, 1);
    }

    void TearDown() override
    {
        if (graphicsDevice) {
            release(target);
            device().getEffects()->releaseEffect(effect);
        }
        OpenGLDeviceTest::TearDown();
    }

    /// The target after a clear to `clear` and a draw of `value` with the current states.
    std::vector<float> drawValue(const std::vector<float>& clear, const std::vector<float>& value)
    {
        // Rasterizer and blend states are left alone, so those of the caller apply to the draw.
        // Target and effect are set on every call, which makes this work right after resetState.
        context().setRenderTargets(target.target, NoHandle);
        context().clearRenderTarget(clear.data());
        context().setEffect(effect);
        context().setVector4("value", value.data());
        drawFullScreen(target, effect);
        return readFloats(target);
    }

    EffectHandle effect = InvalidHandle;
    TestTarget target;
};

TEST_F(StateTest, RasterizerAndBlendStatesDecideWhatADrawLeaves)
{
    // The flag decides which winding counts as the front: with 1 the counter-clockwise triangle is
    // a front face, with 0 a back face.
    auto rasterizer = [](int32_t cull, uint8_t counterClockwise) {
        RasterizerStateDescription description;
        description.cullMode = cull;
        description.frontCounterClockwise = counterClockwise;
        description.depthClipEnable = 1;
        return description;
    };
    auto blend = [](uint8_t source, uint8_t destination, uint8_t operation, uint8_t mask = 0xF) {
        BlendStateDescription description;
        description.enable = 1;
        description.sourceBlend = source;
        description.destinationBlend = destination;
        description.operation = operation;
        description.writeMask = mask;
        return description;
    };
    struct Case
    {
        const char* what;
        RasterizerStateDescription rasterizer;
        BlendStateDescription blend;
        std::vector<float> expected; // cleared to (1, 2, 3, 4), drawn with (0.5, 0.5, 0.5, 0.5)
    };
    const BlendStateDescription replace;
    // Worked for red, source 0.5 on destination 1: reverse subtract gives 1 - 0.5 = 0.5, and alpha
    // blend gives 0.5 * 0.5 + 1 * 0.5 = 0.75. Maximum ignores the factors; applied, the zeros
    // would give 0 instead of 1. Mask 0b1010 has bits 1 and 3 set, so green and alpha take 0.5
    // while red and blue keep the clear.
    const Case cases[] = {
        // The full-screen triangle is counter-clockwise.
        {"front face drawn with back culling", rasterizer(CullBack, 1), replace, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"back face culled", rasterizer(CullBack, 0), replace, {1, 2, 3, 4}},
        {"front culling", rasterizer(CullFront, 1), replace, {1, 2, 3, 4}},
        {"value 1 draws every face", rasterizer(CullNoneExplicit, 0), replace, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"additive blend", rasterizer(CullNone, 0), blend(BlendOne, BlendOne, BlendAdd), {1.5f, 2.5f, 3.5f, 4.5f}},
        {"reverse subtract",
         rasterizer(CullNone, 0),
         blend(BlendOne, BlendOne, BlendReverseSubtract),
         {0.5f, 1.5f, 2.5f, 3.5f}},
        {"alpha blend",
         rasterizer(CullNone, 0),
         blend(BlendSourceAlpha, BlendInverseSourceAlpha, BlendAdd),
         {0.75f, 1.25f, 1.75f, 2.25f}},
        {"maximum", rasterizer(CullNone, 0), blend(BlendZero, BlendZero, BlendMaximum), {1, 2, 3, 4}},
        {"green and alpha only",
         rasterizer(CullNone, 0),
         blend(BlendOne, BlendZero, BlendAdd, 0b1010),
         {1, 0.5f, 3, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RasterizerStateHandle rasterizerState = device().getRenderTargets()->loadRasterizerState(c.rasterizer);
        BlendStateHandle blendState = device().getRenderTargets()->loadBlendState(c.blend);
        context().setRasterizerState(rasterizerState);
        // A sample mask of 0, as the terrain's full-screen passes give, masks nothing.
        context().setBlendState(blendState, 0);
        EXPECT_EQ(drawValue({1, 2, 3, 4}, {0.5f, 0.5f, 0.5f, 0.5f}), c.expected);
        device().getRenderTargets()->releaseRasterizerState(rasterizerState);
        device().getRenderTargets()->releaseBlendState(blendState);
    }
    // Released states leave the context on the defaults the next time they are set.
    context().setRasterizerState(NoHandle);
    context().setBlendState(NoHandle, 0);
    // The last case wrote only green and alpha, so four equal channels show that its mask is gone.
    EXPECT_EQ(drawValue({1, 2, 3, 4}, {0.5f, 0.5f, 0.5f, 0.5f}), std::vector<float>(4, 0.5f));
}

TEST_F(StateTest, ResetStateReturnsEverythingToTheDefaults)
{
    BlendStateDescription additive;
    additive.enable = 1;
    additive.destinationBlend = BlendOne;
    RasterizerStateDescription cullEverything;
    cullEverything.cullMode = CullBack;
    BlendStateHandle blend = device().getRenderTargets()->loadBlendState(additive);
    RasterizerStateHandle rasterizer = device().getRenderTargets()->loadRasterizerState(cullEverything);
    context().setBlendState(blend, 0xFFFFFFFF);
    context().setRasterizerState(rasterizer);
    // 1 is the clear colour: the triangle is culled as a back face, since the description does not
    // declare counter-clockwise as the front.
    EXPECT_EQ(drawValue({1, 1, 1, 1}, {2, 2, 2, 2}), std::vector<float>(4, 1.0f));

    context().resetState();
    // The effect is gone too: a draw now has nothing to draw with.
    context().setRenderTargets(target.target, NoHandle);
    // A target is set, so the missing effect is the one thing left for the draw to report.
    context().draw(PrimitiveTriangleList, 0, 3);
    EXPECT_EQ(takeErrors(), std::vector<std::string>{"draw: no effect is set; nothing is drawn."});
    // 2 rules out both leftovers: culling would leave 1, and the additive blend would add the
    // clear colour on top.
    EXPECT_EQ(drawValue({1, 1, 1, 1}, {2, 2, 2, 2}), std::vector<float>(4, 2.0f));

    device().getRenderTargets()->releaseBlendState(blend);
    device().getRenderTargets()->releaseRasterizerState(rasterizer);
}

TEST_F(StateTest, ScopesNestDeeperThanTheDriversStackAndMustBeBalanced)
{
    for (int i = 0; i < 200; ++i)
        context().beginScope("Terrain::render");
    // Drawn while all 200 scopes are open, so the nesting must not disturb rendering.
    EXPECT_EQ(drawValue({0, 0, 0, 0}, {1, 1, 1, 1}), std::vector<float>(4, 1.0f));
    for (int i = 0; i < 200; ++i)
        context().endScope();
    EXPECT_EQ(takeErrors(), std::vector<std::string>());
    // One end more than there were begins; the single message shows that the count of open scopes
    // stayed right at that depth.
    context().endScope();
    EXPECT_EQ(takeErrors(), std::vector<std::string>{"endScope: no scope is open."});
}
} // namespace
} // namespace Varn::Testing
