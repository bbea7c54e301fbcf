#pragma once

#include "GLResources.h"
#include "GLStateCache.h"

#include <Varn/Rendering/GraphicsDevice.h>

namespace Varn
{
/// Render targets (framebuffer objects), depth-stencil targets (32-bit float depth buffers) and
/// the fixed-function state objects of the OpenGL device.
class GLRenderTargets : public IRenderTargets
{
public:
    GLRenderTargets(GLResources& deviceResources, GLStateCache& stateCache);

    RenderTargetHandle createRenderTarget(TextureHandle texture) override;
    /// One framebuffer with texture i as colour attachment i, written by shader output i.
    RenderTargetHandle createRenderTargets(const TextureHandle* textures, uint32_t count) override;
    void releaseRenderTarget(RenderTargetHandle target) override;
    /// A 32-bit float depth buffer of the target's size; attached when both are set together.
    DepthStencilTargetHandle createDepthStencilTarget(RenderTargetHandle target) override;
    void releaseDepthStencilTarget(DepthStencilTargetHandle target) override;
    DepthStencilStateHandle loadDepthStencilState(const DepthStencilStateDescription& description) override;
    void releaseDepthStencilState(DepthStencilStateHandle state) override;
    RasterizerStateHandle loadRasterizerState(const RasterizerStateDescription& description) override;
    void releaseRasterizerState(RasterizerStateHandle state) override;
    BlendStateHandle loadBlendState(const BlendStateDescription& description) override;
    void releaseBlendState(BlendStateHandle state) override;

private:
    GLResources& resources;
    GLStateCache& cache;
};
} // namespace Varn
