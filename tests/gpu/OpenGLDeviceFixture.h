#pragma once

#include "support/LogCapture.h"

#include <Varn/Rendering/OpenGLDevice.h>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace Varn::Testing
{
/// A colour texture with a render target over it.
struct TestTarget
{
    TextureHandle texture = InvalidHandle;
    RenderTargetHandle target = InvalidHandle;
    int width = 0;
    int height = 0;
    Format format = Format::Unknown;
};

/// Runs a test on a fresh headless OpenGL device and skips it, saying why, when no OpenGL 4.5
/// context can be had. After the test every object the test made must have been released and
/// every error the device logged must have been taken by the test (takeErrors).
class OpenGLDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// The options of the device under test; effect folder of the test shaders included.
    virtual OpenGLDeviceOptions makeOptions() const;

    /// The folder of the test shaders.
    static std::string getEffectFolder();

    IGraphicsDevice& device() { return *graphicsDevice; }
    IContext& context() { return *graphicsDevice->getImmediateContext(); }

    /// The "OpenGLDevice" errors logged since the last call, which the test thereby expects.
    std::vector<std::string> takeErrors();

    /// Loads an effect that must load.
    EffectHandle loadEffect(const std::string& vertexFile, const std::string& pixelFile,
                            const PreprocessorDefinitions& definitions = {});

    /// A width x height render-target texture of `format` with a render target, optionally filled.
    TestTarget makeTarget(Format format, int width, int height, const void* texels = nullptr,
                          uint32_t flags = TextureRenderTarget);
    void release(TestTarget& target);

    /// Binds `target` with its viewport and draws a triangle covering it with `effect` and no
    /// input layout; "depth" is the triangle's depth when the vertex shader has that uniform.
    void drawFullScreen(const TestTarget& target, EffectHandle effect, DepthStencilTargetHandle depth = NoHandle);

    /// Copies a rectangle of colour texture `attachment` of the bound render target through a
    /// read-back buffer; the bytes as mapped, rows bottom-up.
    std::vector<uint8_t> readBytes(int x, int y, int width, int height, uint32_t attachment, uint32_t bytesPerTexel,
                                   uint32_t* rowPitch = nullptr);

    /// readBytes of all of `target` seen as floats.
    std::vector<float> readFloats(const TestTarget& target, uint32_t attachment = 0);

    LogCapture log;
    std::unique_ptr<IGraphicsDevice> graphicsDevice;
};

/// Values of a float vector for comparisons.
template <class T> std::vector<T> bytesAs(const std::vector<uint8_t>& bytes)
{
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}
} // namespace Varn::Testing
