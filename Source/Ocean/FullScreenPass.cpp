/*
 * Creates and binds the geometry and fixed-function state shared by full-screen draws. initialize
 * builds a quad and one object per state, bind puts the quad and three of the states on a context,
 * and release gives everything back. bind leaves the input layout, shaders, targets and the draw
 * call to the caller, as the Fourier transform does for each of its passes.
 */
#include "FullScreenPass.h"

#include "Support/DeviceFailures.h"
#include "Support/Logs.h"

namespace Varn
{
namespace
{
// Both triangles run counterclockwise with y up, and they share the diagonal from (-1, -1) to (1,
// 1). Texture v grows with y, so v = 0 is the bottom edge.
const float QuadVertices[FullScreenPass::VertexCount * 4] = {
    -1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1, -1, -1, 0, 0, 1, 1, 1, 1, -1, 1, 0, 1,
};
} // namespace

void FullScreenPass::initialize(IGraphicsDevice& device)
{
    vertexFormat = VertexFormat();
    vertexFormat.add(VertexSemantic::Position, Format::R32G32_FLOAT, 0);
    // The offset of 8 skips the two position floats. With two more floats here a vertex takes 16
    // bytes, which must stay equal to VertexStride.
    vertexFormat.add(VertexSemantic::TextureCoordinate, Format::R32G32_FLOAT, 8);
    if (IBuffers* buffers = device.getBuffers())
        quadVertexBuffer = made(logWaveSpectrum, buffers->loadVertexBuffer(QuadVertices, VertexCount, vertexFormat),
                                "full-screen pass quad");

    if (ITextures* textures = device.getTextures()) {
        // The wave textures are periodic.
        SamplerStateDescription sampler;
        sampler.addressU = sampler.addressV = sampler.addressW = AddressWrap;
        sampler.filter = FilterPoint;
        sampler.borderColor[3] = 1.0f;
        samplerState = made(logWaveSpectrum, textures->loadSamplerState(sampler), "full-screen pass sampler state");
    }

    if (IRenderTargets* targets = device.getRenderTargets()) {
        // Blending off, sources written as they come; every channel is written.
        BlendStateDescription blend;
        // With blending disabled the factors below have no effect, and they describe the same
        // result: source times one plus destination times zero.
        blend.enable = 0;
        blend.sourceBlend = BlendOne;
        blend.destinationBlend = BlendZero;
        blend.operation = BlendAdd;
        blendState = made(logWaveSpectrum, targets->loadBlendState(blend), "full-screen pass blend state");

        DepthStencilStateDescription depth;
        // With the depth test off, the comparison function set below rejects nothing, so passes
        // can run without a depth target.
        depth.depthEnable = 0;
        depth.depthWriteEnable = 0;
        depth.comparisonFunction = CompareLess;
        depthStencilState =
            made(logWaveSpectrum, targets->loadDepthStencilState(depth), "full-screen pass depth-stencil state");

        RasterizerStateDescription rasterizer;
        rasterizer.wireframe = 0;
        rasterizer.cullMode = CullNoneExplicit;
        rasterizer.frontCounterClockwise = 1;
        rasterizer.depthClipEnable = 1;
        rasterizer.depthBias = 0.0f;
        rasterizerState =
            made(logWaveSpectrum, targets->loadRasterizerState(rasterizer), "full-screen pass rasterizer state");
    }
}

void FullScreenPass::release(IGraphicsDevice& device)
{
    // Each handle is checked because its creation may have failed or been skipped. The device must
    // be the one given to initialize.
    if (IBuffers* buffers = device.getBuffers(); buffers && HandleIsValid(quadVertexBuffer))
        buffers->releaseVertexBuffer(quadVertexBuffer);
    if (ITextures* textures = device.getTextures(); textures && HandleIsValid(samplerState))
        textures->releaseSamplerState(samplerState);
    if (IRenderTargets* targets = device.getRenderTargets()) {
        if (HandleIsValid(blendState))
            targets->releaseBlendState(blendState);
        if (HandleIsValid(depthStencilState))
            targets->releaseDepthStencilState(depthStencilState);
        if (HandleIsValid(rasterizerState))
            targets->releaseRasterizerState(rasterizerState);
    }
    // Invalid handles make a repeated release do nothing.
    quadVertexBuffer = samplerState = blendState = depthStencilState = rasterizerState = InvalidHandle;
}

void FullScreenPass::bind(IContext& context) const
{
    const uint32_t stride = VertexStride;
    const uint32_t offset = 0;
    context.setVertexBuffers(&quadVertexBuffer, 1, &stride, &offset);
    context.setBlendState(blendState, 0);
    context.setDepthStencilState(depthStencilState);
    context.setRasterizerState(rasterizerState);
}
} // namespace Varn
