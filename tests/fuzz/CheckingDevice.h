#pragma once

#include <Varn/Rendering/GraphicsDevice.h>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Varn::Fuzzing
{
/// A graphics device for the fuzz targets: cheap enough to run millions of inputs, strict
/// enough to catch every misuse. It keeps each object it hands out with its kind, and notes as a
/// fault every release of an unknown, released or other-kind handle, every use of a handle that
/// names no live object of the right kind, every map of a buffer that is not live or is mapped
/// already, every unbalanced scope or resource upload bracket. It can fail every n-th call that
/// can fail. Thread-safe.
class CheckingDevice : public IGraphicsDevice,
                       public IBuffers,
                       public ITextures,
                       public IRenderTargets,
                       public IEffects,
                       public IContext
{
public:
    CheckingDevice();

    /// Starts a new input on this device: forgets the released objects, the faults, the brackets,
    /// the bindings and the failure period, so that one device serves many inputs as if new.
    /// Objects still live stay live (the previous input's finish has found them). Handles keep
    /// counting up, so that a handle kept from an earlier input names no object.
    void reset();

    /// From now on every `period`-th call that can fail (loads, lookups, maps) fails, returning
    /// InvalidHandle or, for every other failure, NoHandle; 0 fails none.
    void failEvery(uint32_t period);

    /// The faults noted so far.
    std::vector<std::string> faults() const;
    /// Objects handed out and not released.
    size_t liveObjects() const;
    /// Scopes and upload brackets open now, over every thread, and maps not unmapped.
    int openBrackets() const;

    // --- IGraphicsDevice ---------------------------------------------------------------------
    int getDeviceType() const override { return 2; }
    IContext* getImmediateContext() override { return this; }
    IBuffers* getBuffers() override { return this; }
    ITextures* getTextures() override { return this; }
    IRenderTargets* getRenderTargets() override { return this; }
    IEffects* getEffects() override { return this; }
    void beginResourceUpload() override;
    void endResourceUpload() override;
    DeviceStatistics getStatistics() const override;

    // --- IBuffers ------------------------------------------------------------------------------
    VertexBufferHandle loadVertexBuffer(const void* vertices, uint32_t vertexCount,
                                        const VertexFormat& format) override;
    void releaseVertexBuffer(VertexBufferHandle buffer) override;
    IndexBufferHandle loadIndexBuffer(const void* indices, uint32_t indexCount, uint32_t indexSize) override;
    void releaseIndexBuffer(IndexBufferHandle buffer) override;
    VertexFormatHandle loadVertexFormat(const VertexElement* elements, uint32_t elementCount) override;
    void releaseVertexFormat(VertexFormatHandle format) override;
    InputLayoutHandle loadInputLayout(const VertexFormat* formats, uint32_t formatCount, EffectHandle effect) override;
    InputLayoutHandle loadInputLayoutFromFormats(const VertexFormatHandle* formats, uint32_t formatCount,
                                                 EffectHandle effect) override;
    void releaseInputLayout(InputLayoutHandle layout) override;
    BufferHandle loadBuffer(const void* data, size_t size, uint32_t usage, uint32_t access, uint32_t binding,
                            uint32_t stride) override;
    void releaseBuffer(BufferHandle buffer) override;

    // --- ITextures -----------------------------------------------------------------------------
    TextureHandle loadTexture(const void* texels, int width, int height, Format format, uint32_t flags) override;
    void releaseTexture(TextureHandle texture) override;
    SamplerStateHandle loadSamplerState(const SamplerStateDescription& description) override;
    void releaseSamplerState(SamplerStateHandle sampler) override;
    void generateMipmaps(TextureHandle texture) override;
    void setDebugName(TextureHandle texture, StringView name) override;

    // --- IRenderTargets ------------------------------------------------------------------------
    RenderTargetHandle createRenderTarget(TextureHandle texture) override;
    RenderTargetHandle createRenderTargets(const TextureHandle* textures, uint32_t count) override;
    void releaseRenderTarget(RenderTargetHandle target) override;
    DepthStencilTargetHandle createDepthStencilTarget(RenderTargetHandle target) override;
    void releaseDepthStencilTarget(DepthStencilTargetHandle target) override;
    DepthStencilStateHandle loadDepthStencilState(const DepthStencilStateDescription& description) override;
    void releaseDepthStencilState(DepthStencilStateHandle state) override;
    RasterizerStateHandle loadRasterizerState(const RasterizerStateDescription& description) override;
    void releaseRasterizerState(RasterizerStateHandle state) override;
    BlendStateHandle loadBlendState(const BlendStateDescription& description) override;
    void releaseBlendState(BlendStateHandle state) override;

    // --- IEffects ------------------------------------------------------------------------------
    EffectHandle loadEffect(StringView vertexShaderFile, StringView pixelShaderFile,
                            const PreprocessorDefinitions& definitions, uint32_t flags) override;
    void releaseEffect(EffectHandle effect) override;
    VariableBindingHandle getVariableBinding(EffectHandle effect, StringView name) override;
    ConstantBufferBindingHandle getConstantBufferBinding(EffectHandle effect, StringView name) override;
    TextureBindingHandle getTextureBinding(EffectHandle effect, StringView name, uint32_t slot) override;
    SamplerStateBindingHandle getSamplerStateBinding(EffectHandle effect, StringView name, uint32_t slot) override;

    // --- IContext ------------------------------------------------------------------------------
    void beginScope(StringView name) override;
    void endScope() override;
    void setRenderTargets(RenderTargetHandle target, DepthStencilTargetHandle depthTarget) override;
    void setViewport(float, float, float, float) override {}
    void clearRenderTarget(const float*) override;
    void clearDepth(float) override {}
    void setDepthStencilState(DepthStencilStateHandle state) override;
    void setBlendState(BlendStateHandle state, uint32_t) override;
    void setRasterizerState(RasterizerStateHandle state) override;
    void setEffect(EffectHandle effect) override;
    void setInputLayout(InputLayoutHandle layout) override;
    void setVertexBuffers(const VertexBufferHandle* buffers, uint32_t count, const uint32_t*, const uint32_t*) override;
    void setIndexBuffer(IndexBufferHandle buffer, uint32_t, uint32_t) override;
    void setConstantBuffer(ConstantBufferBindingHandle binding, BufferHandle buffer, size_t, size_t) override;
    void setTexture(TextureBindingHandle binding, TextureHandle texture) override;
    void setTextureByName(StringView, uint32_t, TextureHandle texture) override;
    void setSamplerState(SamplerStateBindingHandle binding, SamplerStateHandle sampler) override;
    void setSamplerStateByName(StringView, uint32_t, SamplerStateHandle sampler) override;
    void setVariableInt(VariableBindingHandle binding, int) override;
    void setVariableFloat(VariableBindingHandle binding, float) override;
    void setMatrix(StringView, const float*) override {}
    void setVector4(StringView, const float*) override {}
    void draw(uint32_t, uint32_t, uint32_t) override;
    void drawIndexed(uint32_t, uint32_t, uint32_t, int32_t) override;
    void copyToBuffer(BufferHandle buffer, int, int, int, int, uint32_t) override;
    void* map(BufferHandle buffer, uint32_t mode, uint32_t* rowPitch) override;
    void unmap(BufferHandle buffer) override;
    void resetState() override {}

private:
    // Kinds beyond the device's objects: the bindings an effect hands out.
    static constexpr uint32_t BindingKind = static_cast<uint32_t>(DeviceObjectKind::Count);

    struct Object
    {
        uint32_t kind = 0;
        bool live = true;
        Handle effect = NoHandle;    ///< the effect of a binding
        size_t size = 0;             ///< a buffer's bytes, at least one
        std::vector<uint8_t> memory; ///< a buffer's bytes once it was loaded with data or mapped
        bool mapped = false;
    };

    // Every helper below expects `lock` to be held.
    bool fails(Handle& failed);
    Handle create(uint32_t kind, size_t bytes = 0, Handle effect = NoHandle);
    void release(const char* operation, Handle handle, uint32_t kind);
    /// Notes a fault unless `handle` is NoHandle (allowed when `mayBeNone`) or a live object of `kind`.
    void use(const char* operation, Handle handle, uint32_t kind, bool mayBeNone = true);
    void fault(std::string text);
    /// Notes a fault when a binding of the current effect still names a texture that is gone.
    void checkDraw(const char* operation);

    mutable std::mutex lock;
    std::unordered_map<Handle, Object> objects;
    Handle nextHandle = 1;
    uint32_t failPeriod = 0;
    uint64_t fallibleCalls = 0;
    std::unordered_map<uint64_t, int> uploadDepth; ///< per thread
    int scopeDepth = 0;
    EffectHandle currentEffect = NoHandle;
    std::unordered_map<Handle, TextureHandle> boundTextures; ///< by texture binding
    std::vector<std::string> faultList;
};
} // namespace Varn::Fuzzing
