/*
 * Gives a GPU test a new device and the helpers to load effects, draw and read pixels back. SetUp
 * creates the device, and TearDown checks what the test left behind before destroying it. A
 * typical test loads an effect, makes a target, draws over it, reads it as floats and releases
 * both. Logged errors stay in the shared log until takeErrors removes them; those still there at
 * the end fail the test.
 */
#include "OpenGLDeviceFixture.h"

#include <filesystem>

namespace Varn::Testing
{
void OpenGLDeviceTest::SetUp()
{
    // makeOptions is virtual, and calling it from SetUp rather than from a constructor lets a
    // derived fixture's override take effect.
    graphicsDevice = createOpenGLDevice(makeOptions());
    if (!graphicsDevice) {
        std::string reason = "no OpenGL 4.5 context can be had";
        for (const std::string& message : log.summaries("OpenGLDevice"))
            reason += "; " + message;
        GTEST_SKIP() << reason;
    }
    ASSERT_EQ(graphicsDevice->getStatistics().totalLiveObjects(), 0u);
}

void OpenGLDeviceTest::TearDown()
{
    // GoogleTest runs TearDown after a skipped SetUp too, and then there is no device to check.
    if (!graphicsDevice)
        return;
    DeviceStatistics statistics = graphicsDevice->getStatistics();
    for (uint32_t kind = 0; kind < static_cast<uint32_t>(DeviceObjectKind::Count); ++kind) {
        EXPECT_EQ(statistics.liveObjects[kind], 0u) << "objects of kind " << kind << " left alive";
    }
    EXPECT_EQ(statistics.textureBytes, 0u);
    EXPECT_EQ(takeErrors(), std::vector<std::string>()) << "the device logged errors the test did not expect";
    graphicsDevice.reset();
}

OpenGLDeviceOptions OpenGLDeviceTest::makeOptions() const
{
    OpenGLDeviceOptions options;
    options.effectFolders.push_back(getEffectFolder());
    return options;
}

std::string OpenGLDeviceTest::getEffectFolder()
{
    return VARN_GPU_TEST_EFFECT_DIR;
}

std::vector<std::string> OpenGLDeviceTest::takeErrors()
{
    std::vector<std::string> errors;
    for (const CapturedMessage& message : log.messages()) {
        if (message.log == "OpenGLDevice" && message.category == Log::Error)
            errors.push_back(message.text);
    }
    // Drops messages of other logs and categories as well, so a test that wants those has to read
    // them first.
    log.clear();
    return errors;
}

EffectHandle OpenGLDeviceTest::loadEffect(const std::string& vertexFile, const std::string& pixelFile,
                                          const PreprocessorDefinitions& definitions)
{
    EffectHandle effect = device().getEffects()->loadEffect(vertexFile, pixelFile, definitions, 0);
    // The streamed text is evaluated on failure only, so a successful load leaves earlier errors
    // in the log for the test or TearDown.
    EXPECT_TRUE(HandleIsValid(effect)) << vertexFile << " + " << pixelFile << ": "
                                       << ::testing::PrintToString(takeErrors());
    return effect;
}

TestTarget OpenGLDeviceTest::makeTarget(Format format, int width, int height, const void* texels, uint32_t flags)
{
    TestTarget target;
    target.width = width;
    target.height = height;
    target.format = format;
    target.texture = device().getTextures()->loadTexture(texels, width, height, format, flags);
    // ASSERT macros need a function that returns void, so a failure is recorded here and the
    // helper goes on.
    EXPECT_TRUE(HandleIsValid(target.texture));
    target.target = device().getRenderTargets()->createRenderTarget(target.texture);
    EXPECT_TRUE(HandleIsValid(target.target));
    return target;
}

void OpenGLDeviceTest::release(TestTarget& target)
{
    device().getRenderTargets()->releaseRenderTarget(target.target);
    device().getTextures()->releaseTexture(target.texture);
    target = TestTarget{};
}

void OpenGLDeviceTest::drawFullScreen(const TestTarget& target, EffectHandle effect, DepthStencilTargetHandle depth)
{
    context().setRenderTargets(target.target, depth);
    context().setViewport(0, 0, static_cast<float>(target.width), static_cast<float>(target.height));
    context().setEffect(effect);
    // No vertex data is supplied, so the effect's vertex shader has to produce the three positions
    // itself.
    context().setInputLayout(NoHandle);
    context().draw(PrimitiveTriangleList, 0, 3);
}

std::vector<uint8_t> OpenGLDeviceTest::readBytes(int x, int y, int width, int height, uint32_t attachment,
                                                 uint32_t bytesPerTexel, uint32_t* rowPitch)
{
    // The cast comes first so that the product is computed in size_t; 3 x 2 texels of 4 bytes give
    // 24.
    size_t size = static_cast<size_t>(width) * height * bytesPerTexel;
    BufferHandle buffer = device().getBuffers()->loadBuffer(nullptr, size, UsageStaging, AccessRead, BindNone, 0);
    // Copies from whatever render target is bound, so the caller binds it first, as readFloats
    // does.
    context().copyToBuffer(buffer, x, y, width, height, attachment);
    uint32_t pitch = 0;
    auto* data = static_cast<const uint8_t*>(context().map(buffer, MapRead, &pitch));
    std::vector<uint8_t> bytes;
    if (data)
        bytes.assign(data, data + size);
    context().unmap(buffer);
    device().getBuffers()->releaseBuffer(buffer);
    if (rowPitch)
        *rowPitch = pitch;
    return bytes;
}

std::vector<float> OpenGLDeviceTest::readFloats(const TestTarget& target, uint32_t attachment)
{
    context().setRenderTargets(target.target, NoHandle);
    uint32_t bytesPerTexel = getBpp(target.format);
    return bytesAs<float>(readBytes(0, 0, target.width, target.height, attachment, bytesPerTexel));
}
} // namespace Varn::Testing
