#pragma once

#include <Varn/Rendering/GraphicsDevice.h>

namespace Varn
{
/// The state every full-screen pass of the ocean draws with: a quad covering the viewport with a
/// position and a texture coordinate per vertex, no blending, no depth test, no culling. The
/// wave spectrum owns it and hands it to the Fourier transform.
class FullScreenPass
{
public:
    /// Vertices of the quad: six of (x, y, u, v), two triangles.
    static constexpr uint32_t VertexCount = 6;
    static constexpr uint32_t VertexStride = 16;

    FullScreenPass() = default;
    FullScreenPass(const FullScreenPass&) = delete;
    FullScreenPass& operator=(const FullScreenPass&) = delete;

    /// Creates the quad and the states on the device.
    void initialize(IGraphicsDevice& device);

    /// Releases what initialize made.
    void release(IGraphicsDevice& device);

    /// Sets the quad (one stream, stride 16, offset 0), then the blend, depth-stencil and
    /// rasterizer states on `context`.
    void bind(IContext& context) const;

    /// The two-element vertex format of the quad: position at 0, texture coordinate at 8.
    VertexFormat vertexFormat;
    VertexBufferHandle quadVertexBuffer = InvalidHandle;
    /// Made with wrapping addressing; none of the ocean's passes binds it (they fetch texels).
    SamplerStateHandle samplerState = InvalidHandle;
    BlendStateHandle blendState = InvalidHandle;
    DepthStencilStateHandle depthStencilState = InvalidHandle;
    RasterizerStateHandle rasterizerState = InvalidHandle;
};
} // namespace Varn
