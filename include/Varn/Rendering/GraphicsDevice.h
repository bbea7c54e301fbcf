#pragma once

#include <Varn/Foundation/StringView.h>
#include <Varn/Rendering/Export.h>
#include <Varn/Rendering/Format.h>
#include <Varn/Rendering/Handles.h>
#include <Varn/Rendering/States.h>
#include <Varn/Rendering/VertexFormat.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Varn
{
/// Ordered (name, value) pairs; each becomes "#define name value" in both shaders of an effect.
using PreprocessorDefinitions = std::vector<std::pair<std::string, std::string>>;

/// Vertex, index, constant and read-back buffers, vertex formats and input layouts.
class IBuffers
{
public:
    virtual ~IBuffers() = default;

    /// A vertex buffer of `vertexCount` vertices laid out as `format` (stride getSize(format)).
    virtual VertexBufferHandle loadVertexBuffer(const void* vertices, uint32_t vertexCount,
                                                const VertexFormat& format) = 0;
    virtual void releaseVertexBuffer(VertexBufferHandle buffer) = 0;

    /// An index buffer of `indexCount` indices of `indexSize` bytes each (2: 16-bit, 4: 32-bit).
    virtual IndexBufferHandle loadIndexBuffer(const void* indices, uint32_t indexCount, uint32_t indexSize) = 0;
    virtual void releaseIndexBuffer(IndexBufferHandle buffer) = 0;

    /// A device-side vertex format, for loadInputLayoutFromFormats.
    virtual VertexFormatHandle loadVertexFormat(const VertexElement* elements, uint32_t elementCount) = 0;
    virtual void releaseVertexFormat(VertexFormatHandle format) = 0;

    /// An input layout feeding `formatCount` vertex streams (stream i laid out as formats[i]) to `effect`.
    virtual InputLayoutHandle loadInputLayout(const VertexFormat* formats, uint32_t formatCount,
                                              EffectHandle effect) = 0;
    /// The same from device-side vertex formats.
    virtual InputLayoutHandle loadInputLayoutFromFormats(const VertexFormatHandle* formats, uint32_t formatCount,
                                                         EffectHandle effect) = 0;
    virtual void releaseInputLayout(InputLayoutHandle layout) = 0;

    /// A constant buffer (usage UsageDynamic, access AccessWrite, binding BindConstantBuffer) or a
    /// read-back buffer (usage UsageStaging, access AccessRead, binding BindNone) of `size` bytes,
    /// with optional initial contents. `stride` is the element size of structured buffers, else 0.
    virtual BufferHandle loadBuffer(const void* data, size_t size, uint32_t usage, uint32_t access, uint32_t binding,
                                    uint32_t stride) = 0;
    virtual void releaseBuffer(BufferHandle buffer) = 0;
};

/// Textures and sampler states.
class ITextures
{
public:
    virtual ~ITextures() = default;

    /// A width x height texture of `format` with optional initial texels: rows packed bottom row
    /// first (row 0 is the southern row), or 4 x 4 blocks for block formats. `flags` combines
    /// TextureRenderTarget and TextureMipmaps. May be called on a loader thread between
    /// IGraphicsDevice::beginResourceUpload and endResourceUpload.
    virtual TextureHandle loadTexture(const void* texels, int width, int height, Format format, uint32_t flags) = 0;
    /// A width x height render-target texture of `format` with `samples` samples per pixel (2 or
    /// more, at most getMaxSamples), to draw into and resolve with IContext::resolveRenderTarget;
    /// it cannot be read by a shader or copied to a buffer. Render thread. A device without
    /// multisampling returns InvalidHandle.
    virtual TextureHandle loadMultisampleTexture(int /*width*/, int /*height*/, Format /*format*/, uint32_t /*samples*/)
    {
        return InvalidHandle;
    }
    virtual void releaseTexture(TextureHandle texture) = 0;

    virtual SamplerStateHandle loadSamplerState(const SamplerStateDescription& description) = 0;
    virtual void releaseSamplerState(SamplerStateHandle sampler) = 0;

    /// Rebuilds the mip chain of a texture made with TextureMipmaps from its level 0.
    virtual void generateMipmaps(TextureHandle texture) = 0;

    /// Replaces every texel of mip level `level` of a texture made by loadTexture, laid out as
    /// loadTexture takes level 0 but at that level's size (half the level above, at least 1).
    /// Render thread; the level's other users see the new texels from their next draw. False,
    /// after a logged error, for a handle, level or format that cannot be written (block
    /// formats, multisampled textures); a device that cannot rewrite textures returns false.
    virtual bool updateTexture(TextureHandle /*texture*/, int /*level*/, const void* /*texels*/) { return false; }

    /// Names the texture for debugging tools.
    virtual void setDebugName(TextureHandle texture, StringView name) = 0;
};

/// Render targets, depth-stencil targets and the fixed-function states.
class IRenderTargets
{
public:
    virtual ~IRenderTargets() = default;

    /// A render target drawing into one texture made with TextureRenderTarget.
    virtual RenderTargetHandle createRenderTarget(TextureHandle texture) = 0;
    /// One render target drawing into several textures at once (target i writes output i).
    virtual RenderTargetHandle createRenderTargets(const TextureHandle* textures, uint32_t count) = 0;
    virtual void releaseRenderTarget(RenderTargetHandle target) = 0;

    /// A depth-stencil target of the render target's size, for use together with it.
    virtual DepthStencilTargetHandle createDepthStencilTarget(RenderTargetHandle target) = 0;
    virtual void releaseDepthStencilTarget(DepthStencilTargetHandle target) = 0;

    virtual DepthStencilStateHandle loadDepthStencilState(const DepthStencilStateDescription& description) = 0;
    virtual void releaseDepthStencilState(DepthStencilStateHandle state) = 0;
    virtual RasterizerStateHandle loadRasterizerState(const RasterizerStateDescription& description) = 0;
    virtual void releaseRasterizerState(RasterizerStateHandle state) = 0;
    virtual BlendStateHandle loadBlendState(const BlendStateDescription& description) = 0;
    virtual void releaseBlendState(BlendStateHandle state) = 0;
};

/// Effects (a vertex and a pixel shader linked together) and the bindings of their inputs.
class IEffects
{
public:
    virtual ~IEffects() = default;

    /// Loads and links the two shader files, found on the device's effect search path, with the
    /// definitions. Returns InvalidHandle (and logs the file and the driver's message) on failure.
    virtual EffectHandle loadEffect(StringView vertexShaderFile, StringView pixelShaderFile,
                                    const PreprocessorDefinitions& definitions, uint32_t flags) = 0;
    virtual void releaseEffect(EffectHandle effect) = 0;

    /// A single uniform of the effect, set with IContext::setVariableInt / setVariableFloat.
    virtual VariableBindingHandle getVariableBinding(EffectHandle effect, StringView name) = 0;
    /// A uniform block of the effect, bound with IContext::setConstantBuffer.
    virtual ConstantBufferBindingHandle getConstantBufferBinding(EffectHandle effect, StringView name) = 0;
    /// A texture of the effect; `slot` is used when the shader declares no unit of its own.
    virtual TextureBindingHandle getTextureBinding(EffectHandle effect, StringView name, uint32_t slot) = 0;
    /// A sampler of the effect; `slot` is used when the shader declares no unit of its own.
    virtual SamplerStateBindingHandle getSamplerStateBinding(EffectHandle effect, StringView name, uint32_t slot) = 0;
};

/// A drawing context: state setting, draws, copies and maps, in submission order.
class IContext
{
public:
    virtual ~IContext() = default;

    /// Opens a named debug and profiling group; every beginScope is closed by one endScope.
    virtual void beginScope(StringView name) = 0;
    virtual void endScope() = 0;

    /// Draws into `target` (NoHandle: the device's default target) with `depthTarget`
    /// (NoHandle or InvalidHandle: no depth target).
    virtual void setRenderTargets(RenderTargetHandle target, DepthStencilTargetHandle depthTarget) = 0;
    virtual void setViewport(float x, float y, float width, float height) = 0;
    /// Clears every colour texture of the bound render target to `color`.
    virtual void clearRenderTarget(const float color[4]) = 0;
    /// Clears the bound depth target to `depth`.
    virtual void clearDepth(float depth) = 0;

    /// NoHandle selects the device default of each state.
    virtual void setDepthStencilState(DepthStencilStateHandle state) = 0;
    virtual void setBlendState(BlendStateHandle state, uint32_t sampleMask) = 0;
    virtual void setRasterizerState(RasterizerStateHandle state) = 0;

    virtual void setEffect(EffectHandle effect) = 0;
    virtual void setInputLayout(InputLayoutHandle layout) = 0;
    /// Binds `count` vertex streams with their strides; `offsets` may be null (all 0).
    virtual void setVertexBuffers(const VertexBufferHandle* buffers, uint32_t count, const uint32_t* strides,
                                  const uint32_t* offsets) = 0;
    virtual void setIndexBuffer(IndexBufferHandle buffer, uint32_t indexSize, uint32_t offset) = 0;
    /// Binds `size` bytes of `buffer` from `offset` (size 0: the whole buffer) to a uniform block.
    virtual void setConstantBuffer(ConstantBufferBindingHandle binding, BufferHandle buffer, size_t offset,
                                   size_t size) = 0;

    virtual void setTexture(TextureBindingHandle binding, TextureHandle texture) = 0;
    /// Binds by name on the current effect; an empty name means unit `slot`.
    virtual void setTextureByName(StringView name, uint32_t slot, TextureHandle texture) = 0;
    virtual void setSamplerState(SamplerStateBindingHandle binding, SamplerStateHandle sampler) = 0;
    /// Binds by name on the current effect; an empty name means unit `slot`.
    virtual void setSamplerStateByName(StringView name, uint32_t slot, SamplerStateHandle sampler) = 0;

    virtual void setVariableInt(VariableBindingHandle binding, int value) = 0;
    virtual void setVariableFloat(VariableBindingHandle binding, float value) = 0;
    /// Sets a 4 x 4 matrix uniform (16 floats, column by column) of the current effect by name.
    virtual void setMatrix(StringView name, const float matrix[16]) = 0;
    /// Sets a four-float uniform of the current effect by name.
    virtual void setVector4(StringView name, const float vector[4]) = 0;

    virtual void draw(uint32_t primitiveType, uint32_t startVertex, uint32_t vertexCount) = 0;
    /// Draws `indexCount` indices (0: the whole bound index buffer) from `startIndex`.
    virtual void drawIndexed(uint32_t primitiveType, uint32_t startIndex, uint32_t indexCount, int32_t baseVertex) = 0;

    /// Copies a rectangle of colour target `attachment` of the bound render target into a
    /// read-back buffer, rows bottom-up, tightly packed.
    virtual void copyToBuffer(BufferHandle buffer, int x, int y, int width, int height, uint32_t attachment) = 0;

    /// Resolves colour target 0 of a multisampled render target into colour target 0 of a
    /// single-sample one of the same size and format: each pixel the mean of its samples. Leaves
    /// no target bound. A device without multisampling has nothing to resolve and does nothing.
    virtual void resolveRenderTarget(RenderTargetHandle /*source*/, RenderTargetHandle /*destination*/) {}

    /// Maps a buffer for the CPU (a MapMode); null on failure. `rowPitch`, when given, receives
    /// the bytes per row of the last copy into a read-back buffer (0 for other buffers).
    virtual void* map(BufferHandle buffer, uint32_t mode, uint32_t* rowPitch) = 0;
    virtual void unmap(BufferHandle buffer) = 0;

    /// Unbinds everything and returns every state to the device default.
    virtual void resetState() = 0;
};

/// The engine's graphics device as the terrain sees it.
class IGraphicsDevice
{
public:
    virtual ~IGraphicsDevice() = default;

    /// 2: the device takes GLSL effects.
    virtual int getDeviceType() const = 0;

    /// The largest width and height of a texture the device can make; 0 when the device does not say.
    virtual int getMaxTextureSize() const { return 0; }
    /// Largest sample count of a multisampled texture; 1 when the device has no multisampling.
    virtual int getMaxSamples() const { return 1; }
    /// True when the device draws with a rasterizer in software on the processor. Its shaders then
    /// run on the same cores as the caller, and small jobs of many passes (the sea's transforms)
    /// cost less done directly on one core than drawn pass by pass.
    virtual bool isSoftwareRasterizer() const { return false; }

    virtual IContext* getImmediateContext() = 0;
    virtual IBuffers* getBuffers() = 0;
    virtual ITextures* getTextures() = 0;
    virtual IRenderTargets* getRenderTargets() = 0;
    virtual IEffects* getEffects() = 0;

    /// Bracket texture creation on a thread other than the render thread. Several threads may be
    /// inside at once; a texture made inside is complete when the render thread first uses it.
    virtual void beginResourceUpload() = 0;
    virtual void endResourceUpload() = 0;

    /// Objects alive by kind, and the bytes of all live textures.
    virtual DeviceStatistics getStatistics() const = 0;
};
} // namespace Varn
