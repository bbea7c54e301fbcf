#pragma once

#include "GLResources.h"
#include "GLStateCache.h"

#include <Varn/Rendering/GraphicsDevice.h>

namespace Varn
{
/// The drawing context of the OpenGL device. State calls record what is wanted; vertex input
/// and the fixed-function states reach GL when a draw needs them, so callers may set vertex
/// buffers before the input layout and constant buffers after the effect, in any order.
class GLImmediateContext : public IContext
{
public:
    /// `framebufferUsable`: an adopted context has a window to draw into; a headless one
    /// has nothing behind framebuffer 0.
    GLImmediateContext(GLResources& deviceResources, GLStateCache& stateCache, bool framebufferUsable);
    ~GLImmediateContext() override;

    /// Makes the objects the context needs of its own; call once with the context current.
    void initialize();
    /// Releases them; call with the context current.
    void shutdown();

    void beginScope(StringView name) override;
    void endScope() override;

    void setRenderTargets(RenderTargetHandle target, DepthStencilTargetHandle depthTarget) override;
    void setViewport(float x, float y, float width, float height) override;
    void clearRenderTarget(const float color[4]) override;
    void clearDepth(float depth) override;

    void setDepthStencilState(DepthStencilStateHandle state) override;
    /// The sample mask is not used: every target of the device has one sample per texel.
    void setBlendState(BlendStateHandle state, uint32_t sampleMask) override;
    void setRasterizerState(RasterizerStateHandle state) override;

    void setEffect(EffectHandle effect) override;
    void setInputLayout(InputLayoutHandle layout) override;
    void setVertexBuffers(const VertexBufferHandle* buffers, uint32_t count, const uint32_t* strides,
                          const uint32_t* offsets) override;
    void setIndexBuffer(IndexBufferHandle buffer, uint32_t indexSize, uint32_t offset) override;
    void setConstantBuffer(ConstantBufferBindingHandle binding, BufferHandle buffer, size_t offset,
                           size_t size) override;

    void setTexture(TextureBindingHandle binding, TextureHandle texture) override;
    void setTextureByName(StringView name, uint32_t slot, TextureHandle texture) override;
    void setSamplerState(SamplerStateBindingHandle binding, SamplerStateHandle sampler) override;
    void setSamplerStateByName(StringView name, uint32_t slot, SamplerStateHandle sampler) override;

    void setVariableInt(VariableBindingHandle binding, int value) override;
    void setVariableFloat(VariableBindingHandle binding, float value) override;
    void setMatrix(StringView name, const float matrix[16]) override;
    void setVector4(StringView name, const float vector[4]) override;

    void draw(uint32_t primitiveType, uint32_t startVertex, uint32_t vertexCount) override;
    void drawIndexed(uint32_t primitiveType, uint32_t startIndex, uint32_t indexCount, int32_t baseVertex) override;

    void copyToBuffer(BufferHandle buffer, int x, int y, int width, int height, uint32_t attachment) override;
    void resolveRenderTarget(RenderTargetHandle source, RenderTargetHandle destination) override;
    /// Mode 0 reads (waiting for earlier copies), 1 writes keeping the contents, 2 does both,
    /// 3 discards the contents: the caller writes the whole buffer.
    void* map(BufferHandle buffer, uint32_t mode, uint32_t* rowPitch) override;
    void unmap(BufferHandle buffer) override;

    /// Unbinds everything and returns every state to the device default; the GL state is set
    /// again in full, so this also brings the device in step after a host changed GL state.
    void resetState() override;

private:
    /// Binds the framebuffer and the vertex input, applies the fixed-function states; false
    /// when the draw cannot happen.
    bool prepareDraw(bool indexed, const char* operation);
    void applyFixedFunctionState();
    void bindTextureUnit(uint32_t unit, TextureHandle texture, const char* operation);
    void bindSamplerUnit(uint32_t unit, SamplerStateHandle sampler, const char* operation);
    GLUniform* findVariable(VariableBindingHandle binding, GLenum wantedType, const char* operation, GLuint& program);
    GLUniform* findNamedUniform(StringView name, GLenum wantedType, const char* operation, GLuint& program);
    /// The bound render target, or null for framebuffer 0 (also after the target was released).
    GLRenderTarget* getBoundTarget(const char* operation);
    /// Logs a failure that a caller could repeat every frame only the first time.
    void logOnce(bool& logged, const char* format, const char* operation);

    GLResources& resources;
    GLStateCache& cache;
    bool defaultFramebufferUsable;

    GLuint emptyVertexArray = 0; ///< drawn with when no input layout is set
    GLInputLayout emptyLayout;

    RenderTargetHandle target = NoHandle;
    EffectHandle effect = NoHandle;
    InputLayoutHandle inputLayout = NoHandle;
    VertexBufferHandle vertexBuffers[MaxVertexStreams] = {};
    uint32_t vertexStrides[MaxVertexStreams] = {};
    uint32_t vertexOffsets[MaxVertexStreams] = {};
    IndexBufferHandle indexBuffer = NoHandle;
    uint32_t indexSize = 2;
    uint32_t indexOffset = 0;

    GLRasterizerState rasterizerState;
    GLDepthStencilState depthStencilState;
    GLBlendState blendState;
    bool fixedFunctionDirty = true;

    uint32_t scopeDepth = 0;
    uint32_t pushedScopes = 0;

    bool drawWithoutEffectLogged = false;
    bool missingLayoutLogged = false;
};
} // namespace Varn
