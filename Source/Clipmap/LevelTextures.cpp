#include "LevelTextures.h"

#include "Support/Logs.h"

#include <Varn/Rendering/GraphicsDevice.h>

namespace Varn
{
void LevelTextures::create(LevelTexture& texture, IGraphicsDevice& device, int width, int height, Format format,
                           bool mipmaps, const float clearValue[4])
{
    const uint32_t flags = TextureRenderTarget | (mipmaps ? TextureMipmaps : 0u);
    texture.handle = device.getTextures()->loadTexture(nullptr, width, height, format, flags);
    texture.renderTarget = InvalidHandle;
    texture.mipChain = false;
    texture.mipmapsFrame = ~uint64_t(0);
    if (HandleIsValid(texture.handle))
        texture.renderTarget = device.getRenderTargets()->createRenderTarget(texture.handle);
    texture.width = width;
    texture.height = height;
    for (int lane = 0; lane < 4; ++lane)
        texture.clearValue[lane] = clearValue[lane];
    // A device that cannot make a level texture (out of memory, a size beyond its limits) is a
    // failure of the device, not of the module: it is reported and the level set-up goes on with
    // a level that draws nothing, instead of stopping the host.
    if (!HandleIsValid(texture.handle)) {
        VARN_LOG(logTerrain, Log::Error, "%s", "HandleIsValid(texture.handle) && \"Texture handle not valid.\"");
        texture.size = 0;
        return;
    }
    texture.mipChain = mipmaps;
    texture.size = uint64_t(width) * getBpp(format) * uint64_t(height);
    if (!HandleIsValid(texture.renderTarget)) {
        VARN_LOG(logTerrain, Log::Error, "%s",
                 "HandleIsValid(texture.renderTarget) && \"Render target handle not valid.\"");
        return;
    }
    clear(texture, device);
}

void LevelTextures::clear(const LevelTexture& texture, IGraphicsDevice& device)
{
    if (!HandleIsValid(texture.renderTarget))
        return;
    IContext& context = *device.getImmediateContext();
    context.setRenderTargets(texture.renderTarget, InvalidHandle);
    context.clearRenderTarget(texture.clearValue);
    context.setRenderTargets(NoHandle, NoHandle);
}

void LevelTextures::release(IGraphicsDevice& device, LevelTexture& texture)
{
    if (HandleIsValid(texture.renderTarget))
        device.getRenderTargets()->releaseRenderTarget(texture.renderTarget);
    if (HandleIsValid(texture.handle)) {
        device.getTextures()->releaseTexture(texture.handle);
    }
    texture.renderTarget = InvalidHandle;
    texture.handle = NoHandle;
    texture.size = 0;
    texture.mipChain = false;
}
} // namespace Varn
