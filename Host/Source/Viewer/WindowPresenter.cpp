/*
 * Copies a finished picture to the window with one draw call. The effect is loaded once and held
 * for the presenter's lifetime, so the device must outlive it; swapping the buffers is left to the
 * caller.
 */
#include "WindowPresenter.h"

#include "Common/HostError.h"

#include <algorithm>

namespace Varn::Host
{
WindowPresenter::WindowPresenter(IGraphicsDevice& graphicsDevice, bool encodesSrgb)
    : device(graphicsDevice), srgbWindow(encodesSrgb)
{
    effect = device.getEffects()->loadEffect("Effects/PresentVS.glsl", "Effects/PresentPS.glsl", {}, 0);
    // Throwing here means the destructor does not run, so an invalid handle is never released.
    if (!HandleIsValid(effect))
        throw HostError("the viewer's effect (Effects/PresentVS.glsl, Effects/PresentPS.glsl) does not load");
}

WindowPresenter::~WindowPresenter()
{
    device.getEffects()->releaseEffect(effect);
}

void WindowPresenter::present(TextureHandle picture, int pictureWidth, int pictureHeight, int windowWidth,
                              int windowHeight)
{
    IContext& context = *device.getImmediateContext();
    context.setRenderTargets(NoHandle, NoHandle);
    context.setViewport(0, 0, float(windowWidth), float(windowHeight));
    context.setRasterizerState(NoHandle);
    context.setDepthStencilState(NoHandle);
    context.setBlendState(NoHandle, 0xFFFFFFFFu);
    context.setEffect(effect);
    context.setInputLayout(NoHandle);
    // Picture pixels per window pixel, then 1 when the effect must encode sRGB itself: 1600 x 900
    // in 800 x 450 gives 2, 2. The max avoids dividing by zero.
    const float scale[4] = {float(pictureWidth) / float(std::max(1, windowWidth)),
                            float(pictureHeight) / float(std::max(1, windowHeight)), srgbWindow ? 0.0f : 1.0f, 0.0f};
    context.setVector4("presentScale", scale);
    context.setTextureByName("picture", 0, picture);
    context.setSamplerStateByName("", 0, NoHandle);
    // No input layout is set, so the vertex shader has to produce the three positions itself.
    context.draw(PrimitiveTriangleList, 0, 3);
    // The picture is drawn into again by the next frame.
    context.setTextureByName("picture", 0, NoHandle);
    context.setEffect(NoHandle);
}
} // namespace Varn::Host
