/*
 * Checks how the device counts its objects and answers wrong handles. The first test makes one
 * object of each kind in its table, compares the live counts, then releases each object twice. The
 * second runs a table of misuses, compares the start of each logged message and confirms that the
 * counts did not move. Both lean on takeErrors handing over the messages logged since its last
 * call, so each step has to take its own before the next one runs.
 */
#include "gpu/OpenGLDeviceFixture.h"

#include <functional>

namespace Varn::Testing
{
namespace
{
using HandleTest = OpenGLDeviceTest;

TEST_F(HandleTest, EveryKindOfObjectIsCountedWhileAlive)
{
    IBuffers& buffers = *device().getBuffers();
    ITextures& textures = *device().getTextures();
    IRenderTargets& targets = *device().getRenderTargets();
    VertexFormat format;
    format.add(VertexSemantic::Position, Format::R32G32_FLOAT, 0);
    const float vertices[6] = {};
    const uint16_t indices[3] = {0, 1, 2};

    // The terrain's texture sampler: wrapped, linear, anisotropic up to 16.
    SamplerStateDescription anisotropic{AddressWrap, AddressWrap, AddressWrap, FilterLinear, 0, 16, {}};
    // Texture, target and effect are made ahead of the table because later rows build on them: the
    // render target needs the texture's flag, the depth-stencil target needs the render target,
    // and the input layout needs the effect.
    TextureHandle texture = textures.loadTexture(nullptr, 4, 4, Format::R32_FLOAT, TextureRenderTarget);
    RenderTargetHandle target = targets.createRenderTarget(texture);
    EffectHandle effect = loadEffect("FullScreenVS.glsl", "ValuePS.glsl");
    struct Made
    {
        DeviceObjectKind kind;
        Handle handle;
        // One signature for all kinds lets the loop release an object without knowing its type.
        // The lambdas capture locals by reference, so the table must not outlive this test.
        std::function<void(Handle)> release;
    };
    // Row order matters: the last loop runs from the end, so an object made from another goes
    // first, such as the depth-stencil target before the render target and that before its
    // texture.
    std::vector<Made> made = {
        {DeviceObjectKind::Texture, texture, [&](Handle h) { textures.releaseTexture(h); }},
        {DeviceObjectKind::RenderTarget, target, [&](Handle h) { targets.releaseRenderTarget(h); }},
        {DeviceObjectKind::Effect, effect, [&](Handle h) { device().getEffects()->releaseEffect(h); }},
        {DeviceObjectKind::VertexBuffer, buffers.loadVertexBuffer(vertices, 3, format),
         [&](Handle h) { buffers.releaseVertexBuffer(h); }},
        {DeviceObjectKind::IndexBuffer, buffers.loadIndexBuffer(indices, 3, 2),
         [&](Handle h) { buffers.releaseIndexBuffer(h); }},
        {DeviceObjectKind::Buffer, buffers.loadBuffer(nullptr, 16, UsageDynamic, AccessWrite, BindConstantBuffer, 0),
         [&](Handle h) { buffers.releaseBuffer(h); }},
        {DeviceObjectKind::VertexFormat, buffers.loadVertexFormat(format.elements, 1),
         [&](Handle h) { buffers.releaseVertexFormat(h); }},
        {DeviceObjectKind::InputLayout, buffers.loadInputLayout(&format, 1, effect),
         [&](Handle h) { buffers.releaseInputLayout(h); }},
        {DeviceObjectKind::SamplerState, textures.loadSamplerState(anisotropic),
         [&](Handle h) { textures.releaseSamplerState(h); }},
        {DeviceObjectKind::RasterizerState, targets.loadRasterizerState({}),
         [&](Handle h) { targets.releaseRasterizerState(h); }},
        {DeviceObjectKind::DepthStencilState, targets.loadDepthStencilState({}),
         [&](Handle h) { targets.releaseDepthStencilState(h); }},
        {DeviceObjectKind::BlendState, targets.loadBlendState({}), [&](Handle h) { targets.releaseBlendState(h); }},
        {DeviceObjectKind::DepthStencilTarget, targets.createDepthStencilTarget(target),
         [&](Handle h) { targets.releaseDepthStencilTarget(h); }},
    };
    for (const Made& object : made) {
        EXPECT_TRUE(HandleIsValid(object.handle)) << static_cast<int>(object.kind);
        EXPECT_EQ(device().getStatistics().live(object.kind), 1u) << static_cast<int>(object.kind);
    }
    // The total must equal the 13 rows, so nothing may be counted twice or on the side: the
    // depth-stencil target adds no second texture, and the vertex buffer adds no second vertex
    // format.
    EXPECT_EQ(device().getStatistics().totalLiveObjects(), made.size());
    // Released in reverse, each kind drops back to zero; a second release of the same handle is
    // an error that changes nothing.
    for (auto object = made.rbegin(); object != made.rend(); ++object) {
        object->release(object->handle);
        EXPECT_EQ(device().getStatistics().live(object->kind), 0u) << static_cast<int>(object->kind);
        object->release(object->handle);
        std::vector<std::string> errors = takeErrors();
        // Exactly one message after two releases shows that the first was silent and the second
        // was noticed. The test stops here otherwise, because errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("(released or never made)"), std::string::npos) << errors[0];
    }
}

TEST_F(HandleTest, BadHandlesAreLoggedAndChangeNothing)
{
    // Made without TextureRenderTarget, which the render-target case below depends on. The staging
    // buffer likewise allows reading only, so mapping it for writing has to fail.
    TextureHandle texture = device().getTextures()->loadTexture(nullptr, 2, 2, Format::R32_FLOAT, 0);
    BufferHandle buffer = device().getBuffers()->loadBuffer(nullptr, 16, UsageStaging, AccessRead, BindNone, 0);
    EffectHandle effect = loadEffect("FullScreenVS.glsl", "SamplePS.glsl");
    // A real binding, so that in the case that binds a buffer the second argument is the only
    // wrong one.
    TextureBindingHandle binding = device().getEffects()->getTextureBinding(effect, "colourTexture", 0);

    struct Case
    {
        const char* what;
        std::function<void()> use;
        const char* error; // the start of the one message logged; null: nothing is logged
    };
    // The cases share one live texture and one live buffer, so a misuse that released either would
    // also upset later cases and the counts at the end. Messages that name a handle are compared
    // only up to 0x, which keeps the handle's value out of the test.
    const Case cases[] = {
        {"release of NoHandle", [&] { device().getTextures()->releaseTexture(NoHandle); }, nullptr},
        {"release of InvalidHandle", [&] { device().getBuffers()->releaseBuffer(InvalidHandle); }, nullptr},
        {"release of a handle of another kind", [&] { device().getTextures()->releaseTexture(buffer); },
         "releaseTexture: handle 0x"},
        {"release of a made-up handle", [&] { device().getBuffers()->releaseBuffer(0x1234); },
         "releaseBuffer: handle 0x"},
        {"texture given where a binding belongs", [&] { context().setTexture(texture, texture); },
         "setTexture: handle 0x"},
        {"buffer bound as a texture", [&] { context().setTexture(binding, buffer); }, "setTexture: handle 0x"},
        {"render target made of a texture without the flag",
         [&] { EXPECT_EQ(device().getRenderTargets()->createRenderTarget(texture), InvalidHandle); },
         "createRenderTargets: texture 0 was made without the render-target flag."},
        {"map for writing of a read-back buffer",
         [&] { EXPECT_EQ(context().map(buffer, MapWriteDiscard, nullptr), nullptr); },
         "map: the buffer was not made for this kind of access."},
        {"unmap of a buffer not mapped", [&] { context().unmap(buffer); }, "unmap: the buffer is not mapped."},
        {"unknown map mode", [&] { EXPECT_EQ(context().map(buffer, 7, nullptr), nullptr); },
         "map: mode 7 is not a known value."},
        {"debug name of a released texture",
         [&] {
             TextureHandle released = device().getTextures()->loadTexture(nullptr, 2, 2, Format::R32_FLOAT, 0);
             device().getTextures()->releaseTexture(released);
             // Naming the live texture logs nothing; only the next call, with the released handle,
             // may add the single message expected.
             device().getTextures()->setDebugName(texture, "Initial spectrum instance.");
             device().getTextures()->setDebugName(released, "Initial spectrum instance.");
         },
         "setDebugName: handle 0x"},
        {"unknown primitive", [&] { context().draw(9, 0, 3); }, "draw: primitive type 9 is not a known value."},
        {"unknown sampler address mode",
         [&] {
             SamplerStateDescription description;
             description.addressV = 9;
             EXPECT_EQ(device().getTextures()->loadSamplerState(description), InvalidHandle);
         },
         "loadSamplerState: address modes (0, 9, 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.use();
        std::vector<std::string> errors = takeErrors();
        if (!c.error) {
            // errors[0] is evaluated only when the expectation fails, and then the list is not
            // empty.
            EXPECT_TRUE(errors.empty()) << errors[0];
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
        // rfind from position 0 can match only at the start, so a result of 0 means that the
        // message begins with the expected text.
        EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    }
    // One of each is left: the refused releases took nothing away, and the extra texture of the
    // debug-name case was released within it.
    EXPECT_EQ(device().getStatistics().live(DeviceObjectKind::Texture), 1u);
    EXPECT_EQ(device().getStatistics().live(DeviceObjectKind::Buffer), 1u);
    device().getTextures()->releaseTexture(texture);
    device().getBuffers()->releaseBuffer(buffer);
    device().getEffects()->releaseEffect(effect);
}
} // namespace
} // namespace Varn::Testing
