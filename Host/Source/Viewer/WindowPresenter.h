#pragma once

#include <Varn/Rendering/GraphicsDevice.h>

namespace Varn::Host
{
/// Draws the host's picture into the window's default framebuffer, scaled to the window, with
/// the present effect (Effects/PresentVS.glsl, Effects/PresentPS.glsl).
class WindowPresenter
{
public:
    /// Loads the present effect. Throws HostError when it does not load. `encodesSrgb`: the
    /// window's framebuffer encodes sRGB itself, so the effect writes linear colours.
    WindowPresenter(IGraphicsDevice& graphicsDevice, bool encodesSrgb);
    ~WindowPresenter();
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

    /// Draws `picture` (pictureWidth x pictureHeight) over the whole window.
    void present(TextureHandle picture, int pictureWidth, int pictureHeight, int windowWidth, int windowHeight);

private:
    IGraphicsDevice& device;
    bool srgbWindow;
    EffectHandle effect = InvalidHandle;
};
} // namespace Varn::Host
