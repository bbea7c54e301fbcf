/*
 * Draws into a one-pixel target with a sampler of each address value and compares the single
 * number read back. Each probe starts from resetState and sets effect, texture, sampler and
 * coordinate again, so it does not depend on what an earlier probe left bound.
 */
#include "gpu/OpenGLDeviceFixture.h"

#include <Varn/Rendering/States.h>

namespace Varn::Testing
{
namespace
{
using SamplerAddressTest = OpenGLDeviceTest;

// A row of four texels sampled with point filtering past its east edge, at texel positions 4.5, 5.5
// and 6.5: what each address value of a sampler description gives.
// The level textures are read toroidally through value 1, so 1 (and the zeroed 0) must wrap.
TEST_F(SamplerAddressTest, EachAddressValueReadsAcrossTheEdgeAsItsNameSays)
{
    const float row[4] = {10.0f, 20.0f, 30.0f, 40.0f};
    TextureHandle texture = device().getTextures()->loadTexture(row, 4, 1, Format::R32_FLOAT, 0);
    TestTarget target = makeTarget(Format::R32_FLOAT, 1, 1);
    EffectHandle effect = loadEffect("FullScreenVS.glsl", "SamplePS.glsl");
    TextureBindingHandle colour = device().getEffects()->getTextureBinding(effect, "colourTexture", 0);
    // The sampler is looked up under the texture's name, not under one of its own.
    SamplerStateBindingHandle sampler = device().getEffects()->getSamplerStateBinding(effect, "colourTexture", 0);

    struct Case
    {
        uint32_t address;
        const char* what;
        float expected[3]; // at texel positions 4.5, 5.5 and 6.5
    };
    // Position 4.5 is half a texel past the edge: wrapping turns it into 0.5, the first texel, and
    // mirroring into 3.5, the last. Positions 5.5 and 6.5 then move right through the row when
    // wrapped and left when mirrored.
    const Case cases[] = {
        {0, "zeroed description wraps", {10.0f, 20.0f, 30.0f}}, {AddressWrap, "wrap", {10.0f, 20.0f, 30.0f}},
        {AddressMirror, "mirror", {40.0f, 30.0f, 20.0f}},       {AddressClamp, "clamp", {40.0f, 40.0f, 40.0f}},
        {AddressBorder, "border", {7.0f, 7.0f, 7.0f}},
    };
    // Keeps the named values at 1 to 4, so that 0 stays a case of its own.
    static_assert(AddressWrap == 1 && AddressMirror == 2 && AddressClamp == 3 && AddressBorder == 4);
    const float positions[3] = {4.5f, 5.5f, 6.5f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SamplerStateDescription description;
        description.addressU = description.addressV = description.addressW = c.address;
        description.filter = FilterPoint;
        // Red is enough, because the target has one channel.
        description.borderColor[0] = 7.0f;
        SamplerStateHandle state = device().getTextures()->loadSamplerState(description);
        ASSERT_TRUE(HandleIsValid(state));
        for (int i = 0; i < 3; ++i) {
            context().resetState();
            context().setEffect(effect);
            context().setTexture(colour, texture);
            context().setSamplerState(sampler, state);
            // Dividing by the width of 4 gives 1.125, 1.375 and 1.625. These are texel centres, so
            // rounding cannot tip point filtering into a neighbour.
            const float coordinate[4] = {positions[i] / 4.0f, 0.5f, 0, 0};
            context().setVector4("coordinate", coordinate);
            drawFullScreen(target, effect);
            EXPECT_EQ(readFloats(target)[0], c.expected[i]) << "at texel position " << positions[i];
        }
        device().getTextures()->releaseSamplerState(state);
    }
    context().resetState();
    device().getEffects()->releaseEffect(effect);
    device().getTextures()->releaseTexture(texture);
    release(target);
}
} // namespace
} // namespace Varn::Testing
