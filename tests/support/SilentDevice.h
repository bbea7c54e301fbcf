/*
 * Answers the whole graphics interface with one object: the getters hand out the device itself, so
 * calls on the context, buffers, textures, targets and effects all land here and share the same
 * state. Creation calls draw a number from one counter, while state setters and most release calls
 * do nothing. Only buffers made by loadBuffer have memory behind them, which map exposes and
 * releaseBuffer frees. Draws and successful maps are counted, so a test can tell how much work
 * reached the device.
 */
#pragma once

#include <Varn/Rendering/GraphicsDevice.h>
#include <cstdint>
#include <map>
#include <vector>

namespace Varn::Testing
{
/// A graphics device that keeps nothing but handles and buffer memory: every call after an
/// object's creation costs a few instructions and allocates nothing. For measuring the module's
/// own allocations and CPU time, where the recording device's bookkeeping would dominate.
/// Single-threaded.
class SilentDevice : public IGraphicsDevice,
                     public IBuffers,
                     public ITextures,
                     public IRenderTargets,
                     public IEffects,
                     public IContext
{
public:
    // Nothing in the class sets the counters back, not even resetState, so a test that measures
    // one stretch of work takes the difference or writes zero itself.
    uint64_t draws = 0;              ///< draw and drawIndexed calls so far
    uint64_t maps = 0;               ///< successful maps so far
    bool softwareRasterizer = false; ///< what isSoftwareRasterizer says

    // --- IGraphicsDevice ---------------------------------------------------------------------
    int getDeviceType() const override { return 2; }
    // Reads the public field on each call, so a test can change the answer at any time, but code
    // that has already asked keeps the old one.
    bool isSoftwareRasterizer() const override { return softwareRasterizer; }
    // This and the four getters below return the device itself, so the pointers are valid exactly
    // as long as the device and must not be deleted separately.
    IContext* getImmediateContext() override { return this; }
    IBuffers* getBuffers() override { return this; }
    ITextures* getTextures() override { return this; }
    IRenderTargets* getRenderTargets() override { return this; }
    IEffects* getEffects() override { return this; }
    void beginResourceUpload() override {}
    void endResourceUpload() override {}
    // A value-initialized record on each call; the draw and map counters do not feed into it.
    DeviceStatistics getStatistics() const override { return {}; }

    // --- IBuffers ------------------------------------------------------------------------------
    VertexBufferHandle loadVertexBuffer(const void*, uint32_t, const VertexFormat&) override { return next(); }
    void releaseVertexBuffer(VertexBufferHandle) override {}
    // The index data is dropped. The handle has no entry in the buffer table, so passing it to map
    // yields null.
    IndexBufferHandle loadIndexBuffer(const void*, uint32_t, uint32_t) override { return next(); }
    void releaseIndexBuffer(IndexBufferHandle) override {}
    VertexFormatHandle loadVertexFormat(const VertexElement*, uint32_t) override { return next(); }
    void releaseVertexFormat(VertexFormatHandle) override {}
    InputLayoutHandle loadInputLayout(const VertexFormat*, uint32_t, EffectHandle) override { return next(); }
    InputLayoutHandle loadInputLayoutFromFormats(const VertexFormatHandle*, uint32_t, EffectHandle) override
    {
        return next();
    }
    void releaseInputLayout(InputLayoutHandle) override {}
    // Stores a zero-filled block and copies the data over it if there is any: 64 bytes with null
    // data give 64 zeros, and size 0 gives one zero byte. This is where buffer memory is
    // allocated.
    BufferHandle loadBuffer(const void* data, size_t size, uint32_t, uint32_t, uint32_t, uint32_t) override;
    // Frees the memory, so pointers obtained from map for this buffer dangle afterwards. An
    // unknown handle or a second release erases nothing.
    void releaseBuffer(BufferHandle buffer) override { buffers.erase(buffer); }

    // --- ITextures -----------------------------------------------------------------------------
    TextureHandle loadTexture(const void*, int, int, Format, uint32_t) override { return next(); }
    void releaseTexture(TextureHandle) override {}
    SamplerStateHandle loadSamplerState(const SamplerStateDescription&) override { return next(); }
    void releaseSamplerState(SamplerStateHandle) override {}
    void generateMipmaps(TextureHandle) override {}
    // Reports success without looking at the handle, the level or the texels.
    bool updateTexture(TextureHandle, int, const void*) override { return true; }
    void setDebugName(TextureHandle, StringView) override {}

    // --- IRenderTargets ------------------------------------------------------------------------
    RenderTargetHandle createRenderTarget(TextureHandle) override { return next(); }
    // One handle stands for the whole set, whatever the number of textures.
    RenderTargetHandle createRenderTargets(const TextureHandle*, uint32_t) override { return next(); }
    void releaseRenderTarget(RenderTargetHandle) override {}
    DepthStencilTargetHandle createDepthStencilTarget(RenderTargetHandle) override { return next(); }
    void releaseDepthStencilTarget(DepthStencilTargetHandle) override {}
    DepthStencilStateHandle loadDepthStencilState(const DepthStencilStateDescription&) override { return next(); }
    void releaseDepthStencilState(DepthStencilStateHandle) override {}
    RasterizerStateHandle loadRasterizerState(const RasterizerStateDescription&) override { return next(); }
    void releaseRasterizerState(RasterizerStateHandle) override {}
    BlendStateHandle loadBlendState(const BlendStateDescription&) override { return next(); }
    void releaseBlendState(BlendStateHandle) override {}

    // --- IEffects ------------------------------------------------------------------------------
    EffectHandle loadEffect(StringView, StringView, const PreprocessorDefinitions&, uint32_t) override
    {
        return next();
    }
    void releaseEffect(EffectHandle) override {}
    // Names are not looked up: asking twice for the same name gives two different handles, and a
    // name the effect lacks still gets one. The other binding getters behave alike.
    VariableBindingHandle getVariableBinding(EffectHandle, StringView) override { return next(); }
    ConstantBufferBindingHandle getConstantBufferBinding(EffectHandle, StringView) override { return next(); }
    TextureBindingHandle getTextureBinding(EffectHandle, StringView, uint32_t) override { return next(); }
    SamplerStateBindingHandle getSamplerStateBinding(EffectHandle, StringView, uint32_t) override { return next(); }

    // --- IContext ------------------------------------------------------------------------------
    void beginScope(StringView) override {}
    void endScope() override {}
    void setRenderTargets(RenderTargetHandle, DepthStencilTargetHandle) override {}
    void setViewport(float, float, float, float) override {}
    void clearRenderTarget(const float*) override {}
    void clearDepth(float) override {}
    void setDepthStencilState(DepthStencilStateHandle) override {}
    void setBlendState(BlendStateHandle, uint32_t) override {}
    void setRasterizerState(RasterizerStateHandle) override {}
    void setEffect(EffectHandle) override {}
    void setInputLayout(InputLayoutHandle) override {}
    void setVertexBuffers(const VertexBufferHandle*, uint32_t, const uint32_t*, const uint32_t*) override {}
    void setIndexBuffer(IndexBufferHandle, uint32_t, uint32_t) override {}
    void setConstantBuffer(ConstantBufferBindingHandle, BufferHandle, size_t, size_t) override {}
    void setTexture(TextureBindingHandle, TextureHandle) override {}
    void setTextureByName(StringView, uint32_t, TextureHandle) override {}
    void setSamplerState(SamplerStateBindingHandle, SamplerStateHandle) override {}
    void setSamplerStateByName(StringView, uint32_t, SamplerStateHandle) override {}
    void setVariableInt(VariableBindingHandle, int) override {}
    void setVariableFloat(VariableBindingHandle, float) override {}
    void setMatrix(StringView, const float*) override {}
    void setVector4(StringView, const float*) override {}
    // Counts calls, not vertices or instances, so a draw of zero vertices also adds one. Indexed
    // draws go to the same counter.
    void draw(uint32_t, uint32_t, uint32_t) override { ++draws; }
    void drawIndexed(uint32_t, uint32_t, uint32_t, int32_t) override { ++draws; }
    // Copies nothing, so a buffer mapped after a copy still shows what loadBuffer or an earlier
    // write through map left there.
    void copyToBuffer(BufferHandle, int, int, int, int, uint32_t) override {}
    // An unknown handle returns null, leaving the row pitch and the counter untouched. Otherwise
    // the mode is ignored, the row pitch, if asked for, becomes 0, and the result is the start of
    // the stored bytes, the same address on every call.
    void* map(BufferHandle buffer, uint32_t mode, uint32_t* rowPitch) override;
    void unmap(BufferHandle) override {}
    void resetState() override {}

private:
    // All kinds of object share this sequence: a texture, a buffer and an effect created in that
    // order get 1, 2 and 3. Released numbers are not handed out again.
    Handle next() { return nextHandle++; }

    Handle nextHandle = 1;
    // Map nodes stay in place and a block is not resized after loadBuffer, so mapped pointers
    // survive the creation and release of other buffers.
    std::map<Handle, std::vector<uint8_t>> buffers; ///< the memory of every live buffer
};
} // namespace Varn::Testing
