/*
 * Draws a full-screen pass whose output depends on the pixel position into 5 x 3 float targets of
 * one, two and four channels, and compares the texels read back exactly.
 */
#include "OpenGLDeviceFixture.h"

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
        // getBpp counts bytes, so the three formats give 1, 2 and 4 floats per texel.
        uint32_t channels = getBpp(format) / 4;
        ASSERT_EQ(values.size(), 5u * 3u * channels);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                const float* texel = &values[(y * 5 + x) * channels];
                // Column 3 of row 2 must read 2003.25, which a 32-bit float holds exactly, so no
                // tolerance is needed.
                EXPECT_EQ(texel[0], x + 1000.0f * y + 0.25f) << x << ", " << y;
                if (channels > 2) {
                    EXPECT_EQ(texel[2], -static_cast<float>(y));
                }
            }
        }
        release(target);
    }
    device().getEffects()->releaseEffect(effect);
}
} // namespace
} // namespace Varn::Testing
