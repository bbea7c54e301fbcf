#pragma once

#include "GLResources.h"
#include "GLStateCache.h"

#include <Varn/Rendering/GraphicsDevice.h>

namespace Varn
{
/// Vertex, index, constant and read-back buffers, vertex formats and input layouts (vertex
/// array objects) of the OpenGL device.
class GLBuffers : public IBuffers
{
public:
    GLBuffers(GLResources& deviceResources, GLStateCache& stateCache);

    VertexBufferHandle loadVertexBuffer(const void* vertices, uint32_t vertexCount,
                                        const VertexFormat& format) override;
    void releaseVertexBuffer(VertexBufferHandle buffer) override;
    IndexBufferHandle loadIndexBuffer(const void* indices, uint32_t indexCount, uint32_t indexSize) override;
    void releaseIndexBuffer(IndexBufferHandle buffer) override;
    VertexFormatHandle loadVertexFormat(const VertexElement* elements, uint32_t elementCount) override;
    void releaseVertexFormat(VertexFormatHandle format) override;
    /// The effect is not consulted: attribute locations follow the semantics, whatever the effect.
    InputLayoutHandle loadInputLayout(const VertexFormat* formats, uint32_t formatCount, EffectHandle effect) override;
    InputLayoutHandle loadInputLayoutFromFormats(const VertexFormatHandle* formats, uint32_t formatCount,
                                                 EffectHandle effect) override;
    void releaseInputLayout(InputLayoutHandle layout) override;
    BufferHandle loadBuffer(const void* data, size_t size, uint32_t usage, uint32_t access, uint32_t binding,
                            uint32_t stride) override;
    void releaseBuffer(BufferHandle buffer) override;

private:
    /// A buffer with immutable storage holding `data`, or zeros without it.
    GLuint createStaticBuffer(const void* data, uint64_t size);

    GLResources& resources;
    GLStateCache& cache;
};
} // namespace Varn
