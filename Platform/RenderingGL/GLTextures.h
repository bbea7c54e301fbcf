/*
 * Offers the device's texture and sampler calls on top of resource tables, a state cache and
 * upload contexts that it shares by reference.
 */
#pragma once

#include "GLResources.h"
#include "GLStateCache.h"
#include "GLUploadContexts.h"

#include <Varn/Rendering/GraphicsDevice.h>

namespace Varn
{
/// Textures and sampler states of the OpenGL device.
class GLTextures : public ITextures
{
public:
    // Stores references only, so all three objects must outlive this one.
    GLTextures(GLResources& deviceResources, GLStateCache& stateCache, GLUploadContexts& uploadContexts);

    TextureHandle loadTexture(const void* texels, int width, int height, Format format, uint32_t flags) override;
    TextureHandle loadMultisampleTexture(int width, int height, Format format, uint32_t samples) override;
    void releaseTexture(TextureHandle texture) override;
    SamplerStateHandle loadSamplerState(const SamplerStateDescription& description) override;
    void releaseSamplerState(SamplerStateHandle sampler) override;
    void generateMipmaps(TextureHandle texture) override;
    bool updateTexture(TextureHandle texture, int level, const void* texels) override;
    void setDebugName(TextureHandle texture, StringView name) override;

private:
    GLResources& resources;
    // Needed when a sampler is deleted; textures are tracked there by handle and need no such
    // step.
    GLStateCache& cache;
    GLUploadContexts& uploads;
};
} // namespace Varn
