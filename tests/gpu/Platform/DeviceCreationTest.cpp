/*
 * Checks how devices come into being and share a thread: adopting a context that is already
 * current, running two headless devices side by side, failing without a context or a driver, and
 * passing driver debug output to the log. The fixture supplies the first device, and tests that
 * need another create it themselves and drive it through its own interfaces, since the fixture's
 * helpers reach the fixture's device alone. Such a second device must have its objects released
 * and be destroyed within the test.
 */
#include "gpu/OpenGLDeviceFixture.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace Varn::Testing
{
namespace
{
using DeviceCreationTest = OpenGLDeviceTest;

TEST_F(DeviceCreationTest, ADeviceAdoptsTheContextCurrentOnItsThread)
{
    // The headless device's context is current here; a second device borrows it.
    OpenGLDeviceOptions options = makeOptions();
    // Without headless, creation takes the context current on the calling thread, which the
    // fixture's device made current in SetUp.
    options.headless = false;
    std::unique_ptr<IGraphicsDevice> adopted = createOpenGLDevice(options);
    ASSERT_NE(adopted, nullptr) << ::testing::PrintToString(takeErrors());
    EXPECT_EQ(adopted->getDeviceType(), 2);

    IContext& adoptedContext = *adopted->getImmediateContext();
    EffectHandle effect = adopted->getEffects()->loadEffect("FullScreenVS.glsl", "CoordinatePS.glsl", {}, 0);
    TextureHandle texture = adopted->getTextures()->loadTexture(nullptr, 3, 2, Format::R32_FLOAT, TextureRenderTarget);
    RenderTargetHandle target = adopted->getRenderTargets()->createRenderTarget(texture);
    // 24 bytes hold the 3 x 2 target at 4 bytes per R32_FLOAT texel.
    BufferHandle buffer = adopted->getBuffers()->loadBuffer(nullptr, 24, UsageStaging, AccessRead, BindNone, 0);
    adoptedContext.setRenderTargets(target, NoHandle);
    adoptedContext.setViewport(0, 0, 3, 2);
    adoptedContext.setEffect(effect);
    adoptedContext.draw(PrimitiveTriangleList, 0, 3);
    adoptedContext.copyToBuffer(buffer, 0, 0, 3, 2, 0);
    const auto* values = static_cast<const float*>(adoptedContext.map(buffer, MapRead, nullptr));
    ASSERT_NE(values, nullptr);
    // With rows of 3 texels, index 4 is column 1 of row 1 (1 * 3 + 1). The 2 x 2 target further
    // down is read at index 3, also column 1 of row 1, and so expects the same 1001.25.
    EXPECT_EQ(values[4], 1.0f + 1000.0f + 0.25f);
    adoptedContext.unmap(buffer);
    // The four are the effect, texture, render target and buffer made above. The fixture's device
    // still counts none, so the statistics are kept per device even when both use one context.
    EXPECT_EQ(adopted->getStatistics().totalLiveObjects(), 4u);
    EXPECT_EQ(device().getStatistics().totalLiveObjects(), 0u);
    adoptedContext.resetState();
    adopted->getBuffers()->releaseBuffer(buffer);
    adopted->getRenderTargets()->releaseRenderTarget(target);
    adopted->getTextures()->releaseTexture(texture);
    adopted->getEffects()->releaseEffect(effect);
    adopted.reset();

    // The context outlives the device that borrowed it. That device changed GL state behind this
    // device's back, so this one is brought in step first, as a host does after its own drawing.
    context().resetState();
    EffectHandle own = loadEffect("FullScreenVS.glsl", "CoordinatePS.glsl");
    TestTarget ownTarget = makeTarget(Format::R32_FLOAT, 2, 2);
    drawFullScreen(ownTarget, own);
    EXPECT_EQ(readFloats(ownTarget)[3], 1.0f + 1000.0f + 0.25f);
    release(ownTarget);
    device().getEffects()->releaseEffect(own);
}

TEST_F(DeviceCreationTest, HeadlessDevicesOnOneThreadEachDrawInTheirOwnContext)
{
    // Both devices are headless and live on this thread, so their contexts have to take turns at
    // being current.
    std::unique_ptr<IGraphicsDevice> second = createOpenGLDevice(makeOptions());
    ASSERT_NE(second, nullptr);
    // Objects of each device, made and used in turns: each call reaches its own device's context.
    EffectHandle firstEffect = loadEffect("FullScreenVS.glsl", "ValuePS.glsl");
    TestTarget firstTarget = makeTarget(Format::R32_FLOAT, 1, 1);
    EffectHandle secondEffect = second->getEffects()->loadEffect("FullScreenVS.glsl", "ValuePS.glsl", {}, 0);
    TextureHandle secondTexture =
        second->getTextures()->loadTexture(nullptr, 1, 1, Format::R32_FLOAT, TextureRenderTarget);
    RenderTargetHandle secondTarget = second->getRenderTargets()->createRenderTarget(secondTexture);
    BufferHandle secondBuffer = second->getBuffers()->loadBuffer(nullptr, 4, UsageStaging, AccessRead, BindNone, 0);
    IContext& secondContext = *second->getImmediateContext();
    // The first device draws 1 and then 2, the second 11 and then 12. Both uniforms are set before
    // either draw, and the first target is read after the second device has drawn, so a call
    // landing in the wrong context would show up as a wrong number.
    for (float value : {1.0f, 2.0f}) {
        const float first[4] = {value, 0, 0, 0};
        const float other[4] = {value + 10, 0, 0, 0};
        context().setEffect(firstEffect);
        context().setVector4("value", first);
        secondContext.setEffect(secondEffect);
        secondContext.setVector4("value", other);
        drawFullScreen(firstTarget, firstEffect);
        secondContext.setRenderTargets(secondTarget, NoHandle);
        secondContext.setViewport(0, 0, 1, 1);
        secondContext.draw(PrimitiveTriangleList, 0, 3);
        secondContext.copyToBuffer(secondBuffer, 0, 0, 1, 1, 0);
        EXPECT_EQ(readFloats(firstTarget)[0], value);
        EXPECT_EQ(*static_cast<const float*>(secondContext.map(secondBuffer, MapRead, nullptr)), value + 10);
        secondContext.unmap(secondBuffer);
    }
    second->getBuffers()->releaseBuffer(secondBuffer);
    second->getRenderTargets()->releaseRenderTarget(secondTarget);
    second->getTextures()->releaseTexture(secondTexture);
    second->getEffects()->releaseEffect(secondEffect);
    // TearDown looks at the fixture's device alone, so the second device's leftovers are checked
    // here.
    EXPECT_EQ(second->getStatistics().totalLiveObjects(), 0u);
    // Destroyed while the first device still has objects, so the releases below also show that the
    // first device works on after the other is gone.
    second.reset();
    release(firstTarget);
    device().getEffects()->releaseEffect(firstEffect);
}

TEST_F(DeviceCreationTest, WithoutACurrentContextAdoptionFailsWithOneError)
{
    std::unique_ptr<IGraphicsDevice> adopted;
    // A context is current per thread, so a new thread starts with none although the fixture's is
    // current on this one. Joining at once makes the result and the log ready to read below.
    std::thread([&] {
        OpenGLDeviceOptions options;
        options.headless = false;
        adopted = createOpenGLDevice(options);
    }).join();
    EXPECT_EQ(adopted, nullptr);
    EXPECT_EQ(takeErrors(), std::vector<std::string>{
                                "OpenGL device not available: no OpenGL context is current on the calling thread."});
}

// In a fresh process whose EGL loader finds no driver: no device, one error, no crash.
TEST(DeviceWithoutDriverTest, AMissingDriverGivesNoDeviceAndOneError)
{
    // The threadsafe style runs the test program anew for the child, so no EGL state loaded by
    // earlier tests is carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 when there is no device and exactly one error with the expected
    // beginning. It also prints that error, because the parent matches the child's stderr against
    // the last argument.
    EXPECT_EXIT(
        {
            setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json", 1);
            LogCapture capture;
            std::unique_ptr<IGraphicsDevice> device = createOpenGLDevice(OpenGLDeviceOptions());
            std::vector<std::string> errors = capture.summaries("OpenGLDevice");
            bool oneError =
                errors.size() == 1 && errors[0].rfind("OpenGLDevice:4: OpenGL device not available: ", 0) == 0;
            std::fprintf(stderr, "%s\n", errors.empty() ? "no message" : errors[0].c_str());
            std::exit(!device && oneError ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "OpenGL device not available");
}

// Runs its tests on a device created with debug on; SetUp picks up the override, and the base
// options keep the test shaders' folder.
class DebugDeviceTest : public OpenGLDeviceTest
{
protected:
    OpenGLDeviceOptions makeOptions() const override
    {
        OpenGLDeviceOptions options = OpenGLDeviceTest::makeOptions();
        options.debug = true;
        return options;
    }
};

TEST_F(DebugDeviceTest, TheDriversDebugOutputReachesTheLog)
{
    // Messages from creating the device are dropped, so a match below must come from the scope.
    log.clear();
    context().beginScope("Terrain::preRender");
    context().endScope();
    bool seen = false;
    // Looks at messages of every category, not just errors, for the scope's name. The log is not
    // emptied, so an error among them would still fail TearDown.
    for (const CapturedMessage& message : log.messages()) {
        seen = seen || (message.log == "OpenGLDevice" && message.text.find("Terrain::preRender") != std::string::npos);
    }
    EXPECT_TRUE(seen) << ::testing::PrintToString(log.summaries());
}
} // namespace
} // namespace Varn::Testing
