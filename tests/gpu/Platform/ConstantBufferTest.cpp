#include "gpu/OpenGLDeviceFixture.h"

namespace Varn::Testing
{
namespace
{
using ConstantBufferTest = OpenGLDeviceTest;

// Every block size the terrain's parameter blocks have, as a std140 block of vec4s and a tail.
TEST_F(ConstantBufferTest, StdLayoutBlocksOfEverySizeReachTheShaderThroughWriteDiscardMaps)
{
    const uint32_t sizes[] = {8, 16, 28, 32, 48, 72, 76, 80, 108, 164, 448};
    for (uint32_t size : sizes) {
        SCOPED_TRACE("block of " + std::to_string(size) + " bytes");
        uint32_t floats = size / 4;
        PreprocessorDefinitions definitions = {{"VEC4S", std::to_string(floats / 4)},
                                               {"REMAINDER", std::to_string(floats % 4)}};
        EffectHandle effect = loadEffect("FullScreenVS.glsl", "Std140PS.glsl", definitions);
        ConstantBufferBindingHandle binding = device().getEffects()->getConstantBufferBinding(effect, "Values");
        ASSERT_TRUE(HandleIsValid(binding));
        BufferHandle buffer =
            device().getBuffers()->loadBuffer(nullptr, size, UsageDynamic, AccessWrite, BindConstantBuffer, 0);
        TestTarget target = makeTarget(Format::R32_FLOAT, static_cast<int>(floats), 1);

        // Written twice: the second, discarding write is what the second draw sees.
        for (float offset : {0.25f, 1000.5f}) {
            auto* data = static_cast<float*>(context().map(buffer, MapWriteDiscard, nullptr));
            ASSERT_NE(data, nullptr);
            for (uint32_t i = 0; i < floats; ++i)
                data[i] = offset + 1.5f * i;
            context().unmap(buffer);
            context().setEffect(effect);
            context().setConstantBuffer(binding, buffer, 0, 0);
            drawFullScreen(target, effect);
            std::vector<float> values = readFloats(target);
            for (uint32_t i = 0; i < floats; ++i)
                EXPECT_EQ(values[i], offset + 1.5f * i) << "float " << i;
        }
        release(target);
        device().getBuffers()->releaseBuffer(buffer);
        device().getEffects()->releaseEffect(effect);
    }
}

TEST_F(ConstantBufferTest, ABufferSmallerThanItsBlockIsAnErrorNotASilentMismatch)
{
    EffectHandle effect = loadEffect("FullScreenVS.glsl", "Std140PS.glsl", {{"VEC4S", "1"}, {"REMAINDER", "3"}});
    ConstantBufferBindingHandle binding = device().getEffects()->getConstantBufferBinding(effect, "Values");
    BufferHandle small =
        device().getBuffers()->loadBuffer(nullptr, 16, UsageDynamic, AccessWrite, BindConstantBuffer, 0);
    BufferHandle large =
        device().getBuffers()->loadBuffer(nullptr, 64, UsageDynamic, AccessWrite, BindConstantBuffer, 0);
    context().setEffect(effect);
    context().setConstantBuffer(binding, small, 0, 0);
    EXPECT_EQ(takeErrors(), std::vector<std::string>{
                                "setConstantBuffer: uniform block \"Values\" needs 28 bytes; the buffer gives 16."});
    // Once per block, so that a frame loop does not repeat it; a buffer at least as large binds.
    context().setConstantBuffer(binding, small, 0, 0);
    context().setConstantBuffer(binding, large, 0, 0);
    context().setConstantBuffer(binding, large, 0, 28);
    EXPECT_EQ(takeErrors(), std::vector<std::string>());

    // A block the effect does not declare has no binding; the module tests for that.
    EXPECT_EQ(device().getEffects()->getConstantBufferBinding(effect, "RenderParameters"), InvalidHandle);
    device().getBuffers()->releaseBuffer(small);
    device().getBuffers()->releaseBuffer(large);
    device().getEffects()->releaseEffect(effect);
}
} // namespace
} // namespace Varn::Testing
