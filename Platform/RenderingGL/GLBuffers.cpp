/*
 * Creates the GL buffers and vertex array objects behind vertex, index and general buffers and
 * input layouts, and files a record of each in the shared GLResources, whose handle the caller
 * gets. A load method first passes the render-thread check, then validates its arguments, and
 * touches GL only after that, so a refused call returns InvalidHandle with no GL object left over.
 * A release method takes the record out first and then deletes the GL object named in it. Vertex
 * formats are plain records without a GL object, which loadInputLayoutFromFormats later turns back
 * into the formats loadInputLayout works on.
 */
#include "GLBuffers.h"

#include "GLCheck.h"
#include "GLConversions.h"
#include "GLLog.h"

#include <algorithm>

namespace Varn
{
namespace
{
// Shared gate of loadVertexBuffer, loadVertexFormat and loadInputLayout. It stops at the first bad
// element and logs it under `operation`, the name of the calling method.
bool checkVertexFormat(const VertexFormat& format, const GLLimits& limits, const char* operation)
{
    // Tested first because the count bounds the loop over `elements` below.
    if (format.count == 0 || format.count > VertexFormat::MaxElements) {
        VARN_LOG(logOpenGLDevice, Log::Error, "%s: a vertex format holds 1 to %u elements, not %u.", operation,
                 VertexFormat::MaxElements, format.count);
        return false;
    }
    for (uint32_t i = 0; i < format.count; ++i) {
        const VertexElement& element = format.elements[i];
        // The location is semantic plus semantic index, so it must stay below the driver's
        // attribute count. With 16 attributes, TextureCoordinate (3) with index 12 gives 15 and
        // passes, while index 13 gives 16 and is refused.
        if (static_cast<uint32_t>(element.semantic) > static_cast<uint32_t>(VertexSemantic::TextureCoordinate) ||
            toGLAttributeLocation(element) >= static_cast<uint32_t>(limits.maxVertexAttributes)) {
            VARN_LOG(logOpenGLDevice, Log::Error,
                     "%s: element %u has semantic %u with index %u, beyond the attributes.", operation, i,
                     static_cast<unsigned>(element.semantic), element.semanticIndex);
            return false;
        }
        // Type 0 is what the conversion returns for a format outside its table.
        if (toGLAttributeFormat(element.format).type == 0) {
            VARN_LOG(logOpenGLDevice, Log::Error, "%s: element %u has format %u, which cannot feed a vertex attribute.",
                     operation, i, static_cast<unsigned>(element.format));
            return false;
        }
    }
    return true;
}
} // namespace

GLBuffers::GLBuffers(GLResources& deviceResources, GLStateCache& stateCache)
    : resources(deviceResources), cache(stateCache)
{
}

GLuint GLBuffers::createStaticBuffer(const void* data, uint64_t size)
{
    GLuint name = 0;
    glCreateBuffers(1, &name);
    // Flags of 0 make the storage immutable and rule out mapping and glNamedBufferSubData, so the
    // contents have to be supplied here.
    glNamedBufferStorage(name, static_cast<GLsizeiptr>(size), data, 0);
    // GL leaves new storage undefined when no data is given. A clear is still allowed on immutable
    // storage, a null value means zeros, and the one-byte GL_R8 texel fits any buffer size.
    if (!data)
        glClearNamedBufferData(name, GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    VARN_GL_CHECK("making a vertex or index buffer");
    return name;
}

VertexBufferHandle GLBuffers::loadVertexBuffer(const void* vertices, uint32_t vertexCount, const VertexFormat& format)
{
    if (!resources.requireRenderThread("loadVertexBuffer"))
        return InvalidHandle;
    if (!checkVertexFormat(format, resources.limits, "loadVertexBuffer"))
        return InvalidHandle;
    GLVertexBuffer buffer;
    buffer.stride = getSize(format);
    // Widened before multiplying: 200,000,000 vertices of 32 bytes make 6,400,000,000 bytes, more
    // than 32 bits hold.
    buffer.size = static_cast<uint64_t>(vertexCount) * buffer.stride;
    // GL refuses immutable storage of size 0, so an empty buffer is turned away before
    // createStaticBuffer.
    if (buffer.size == 0) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadVertexBuffer: a vertex buffer of no vertices.");
        return InvalidHandle;
    }
    buffer.name = createStaticBuffer(vertices, buffer.size);
    return resources.add(resources.vertexBuffers, buffer);
}

void GLBuffers::releaseVertexBuffer(VertexBufferHandle handle)
{
    // An invalid handle is ignored before the thread check, so releasing one does nothing.
    if (!HandleIsValid(handle) || !resources.requireRenderThread("releaseVertexBuffer"))
        return;
    GLVertexBuffer removed;
    // `removed` receives the record, since the GL name is still needed once the handle is gone.
    if (!resources.remove(resources.vertexBuffers, handle, removed, "releaseVertexBuffer"))
        return;
    glDeleteBuffers(1, &removed.name);
}

IndexBufferHandle GLBuffers::loadIndexBuffer(const void* indices, uint32_t indexCount, uint32_t indexSize)
{
    if (!resources.requireRenderThread("loadIndexBuffer"))
        return InvalidHandle;
    // toGLIndexType knows only 2 and 4 bytes and gives 0 for the rest, so it doubles as the size
    // check.
    if (toGLIndexType(indexSize) == 0 || indexCount == 0) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadIndexBuffer: %u indices of %u bytes (2 or 4) make no index buffer.",
                 indexCount, indexSize);
        return InvalidHandle;
    }
    GLIndexBuffer buffer;
    buffer.indexSize = indexSize;
    buffer.size = static_cast<uint64_t>(indexCount) * indexSize;
    buffer.name = createStaticBuffer(indices, buffer.size);
    return resources.add(resources.indexBuffers, buffer);
}

void GLBuffers::releaseIndexBuffer(IndexBufferHandle handle)
{
    if (!HandleIsValid(handle) || !resources.requireRenderThread("releaseIndexBuffer"))
        return;
    GLIndexBuffer removed;
    if (!resources.remove(resources.indexBuffers, handle, removed, "releaseIndexBuffer"))
        return;
    glDeleteBuffers(1, &removed.name);
}

VertexFormatHandle GLBuffers::loadVertexFormat(const VertexElement* elements, uint32_t elementCount)
{
    if (!resources.requireRenderThread("loadVertexFormat"))
        return InvalidHandle;
    // The count is checked before VertexFormat is built from the caller's array; a null array is
    // logged as 0 elements.
    if (!elements || elementCount == 0 || elementCount > VertexFormat::MaxElements) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadVertexFormat: a vertex format holds 1 to %u elements, not %u.",
                 VertexFormat::MaxElements, elements ? elementCount : 0);
        return InvalidHandle;
    }
    GLVertexFormat format{VertexFormat(elements, elementCount)};
    if (!checkVertexFormat(format.format, resources.limits, "loadVertexFormat"))
        return InvalidHandle;
    return resources.add(resources.vertexFormats, format);
}

void GLBuffers::releaseVertexFormat(VertexFormatHandle handle)
{
    if (!HandleIsValid(handle) || !resources.requireRenderThread("releaseVertexFormat"))
        return;
    GLVertexFormat removed;
    // The result is not needed, as no GL object hangs on the record.
    resources.remove(resources.vertexFormats, handle, removed, "releaseVertexFormat");
}

// Works in two passes: the first validates every stream, the second builds the vertex array, so a
// refusal never leaves a half-made one behind.
InputLayoutHandle GLBuffers::loadInputLayout(const VertexFormat* formats, uint32_t formatCount, EffectHandle)
{
    if (!resources.requireRenderThread("loadInputLayout"))
        return InvalidHandle;
    // Both the device's own stream limit and the driver's binding limit apply, whichever is lower.
    uint32_t maxStreams =
        std::min<uint32_t>(MaxVertexStreams, static_cast<uint32_t>(resources.limits.maxVertexBindings));
    if (!formats || formatCount == 0 || formatCount > maxStreams) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadInputLayout: an input layout feeds 1 to %u vertex streams, not %u.",
                 maxStreams, formats ? formatCount : 0);
        return InvalidHandle;
    }
    // One bit per attribute location taken so far, across all streams. Position (0) and
    // TextureCoordinate 0 (3) give 1 + 8 = 9; a Color with index 1 also lands on 2 + 1 = 3, finds
    // bit 8 set and is refused.
    uint32_t usedLocations = 0;
    for (uint32_t stream = 0; stream < formatCount; ++stream) {
        if (!checkVertexFormat(formats[stream], resources.limits, "loadInputLayout"))
            return InvalidHandle;
        for (uint32_t i = 0; i < formats[stream].count; ++i) {
            uint32_t location = toGLAttributeLocation(formats[stream].elements[i]);
            // Shifting a 32-bit value by 32 or more is undefined in C++, hence the range test.
            uint32_t bit = location < 32 ? (1u << location) : 0;
            if (usedLocations & bit) {
                VARN_LOG(logOpenGLDevice, Log::Error, "loadInputLayout: two elements feed attribute location %u.",
                         location);
                return InvalidHandle;
            }
            usedLocations |= bit;
        }
    }

    GLInputLayout layout;
    layout.streamCount = formatCount;
    glCreateVertexArrays(1, &layout.vertexArray);
    for (uint32_t stream = 0; stream < formatCount; ++stream) {
        // The stride is kept in the record because GL takes it when a vertex buffer is bound, not
        // with the attribute format.
        layout.strides[stream] = getSize(formats[stream]);
        for (uint32_t i = 0; i < formats[stream].count; ++i) {
            const VertexElement& element = formats[stream].elements[i];
            GLuint location = toGLAttributeLocation(element);
            GLAttributeFormat attribute = toGLAttributeFormat(element.format);
            glEnableVertexArrayAttrib(layout.vertexArray, location);
            glVertexArrayAttribFormat(layout.vertexArray, location, attribute.size, attribute.type,
                                      attribute.normalized, element.offset);
            // The stream number serves as the binding index, so the attributes of stream 1 read
            // the buffer bound at index 1. No buffer is attached here.
            glVertexArrayAttribBinding(layout.vertexArray, location, stream);
        }
    }
    VARN_GL_CHECK("making an input layout");
    return resources.add(resources.inputLayouts, layout);
}

InputLayoutHandle GLBuffers::loadInputLayoutFromFormats(const VertexFormatHandle* formats, uint32_t formatCount,
                                                        EffectHandle effect)
{
    if (!resources.requireRenderThread("loadInputLayoutFromFormats"))
        return InvalidHandle;
    // Guards the fixed `streams` array; the driver's possibly lower limit is left to
    // loadInputLayout.
    if (!formats || formatCount == 0 || formatCount > MaxVertexStreams) {
        VARN_LOG(logOpenGLDevice, Log::Error,
                 "loadInputLayoutFromFormats: an input layout feeds 1 to %u vertex streams, not %u.", MaxVertexStreams,
                 formats ? formatCount : 0);
        return InvalidHandle;
    }
    VertexFormat streams[MaxVertexStreams];
    for (uint32_t i = 0; i < formatCount; ++i) {
        // One handle that does not resolve refuses the whole layout.
        GLVertexFormat* format = resources.resolve(resources.vertexFormats, formats[i], "loadInputLayoutFromFormats");
        if (!format)
            return InvalidHandle;
        streams[i] = format->format;
    }
    return loadInputLayout(streams, formatCount, effect);
}

void GLBuffers::releaseInputLayout(InputLayoutHandle handle)
{
    if (!HandleIsValid(handle) || !resources.requireRenderThread("releaseInputLayout"))
        return;
    GLInputLayout removed;
    if (!resources.remove(resources.inputLayouts, handle, removed, "releaseInputLayout"))
        return;
    // GL may hand a deleted name out again, so the cache must drop it, or a new vertex array could
    // pass for the old one.
    cache.forgetVertexArray(removed.vertexArray);
    glDeleteVertexArrays(1, &removed.vertexArray);
}

BufferHandle GLBuffers::loadBuffer(const void* data, size_t size, uint32_t usage, uint32_t access, uint32_t binding,
                                   uint32_t)
{
    if (!resources.requireRenderThread("loadBuffer"))
        return InvalidHandle;
    // Usage and access are checked as upper bounds, binding as a mask: any bit besides the three
    // listed is refused, while a binding of 0 passes.
    if (size == 0 || usage > UsageStaging || access > AccessReadWrite ||
        (binding & ~uint32_t(BindVertexBuffer | BindIndexBuffer | BindConstantBuffer))) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadBuffer: size %zu, usage %u, access %u or binding %u is not valid.",
                 size, usage, access, binding);
        return InvalidHandle;
    }
    GLBuffer buffer;
    buffer.size = size;
    // Staging buffers count as readable even when `access` lacks AccessRead.
    buffer.readable = (access & AccessRead) || usage == UsageStaging;
    buffer.writable = (access & AccessWrite) != 0;
    // Usage selects only the performance hint given to the driver; it does not limit what GL
    // allows on the buffer.
    GLenum hint = usage == UsageStaging ? GL_STREAM_READ : usage == UsageDynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;
    glCreateBuffers(1, &buffer.name);
    // Mutable storage, so that a write-discard map may give the buffer fresh memory.
    glNamedBufferData(buffer.name, static_cast<GLsizeiptr>(size), data, hint);
    // Without data the buffer starts as zeros, as in createStaticBuffer.
    if (!data)
        glClearNamedBufferData(buffer.name, GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    VARN_GL_CHECK("making a buffer");
    return resources.add(resources.buffers, buffer);
}

void GLBuffers::releaseBuffer(BufferHandle handle)
{
    if (!HandleIsValid(handle) || !resources.requireRenderThread("releaseBuffer"))
        return;
    GLBuffer removed;
    if (!resources.remove(resources.buffers, handle, removed, "releaseBuffer"))
        return;
    // A buffer may be released while mapped; pointers obtained from the map are dead from here on.
    if (removed.mapped)
        glUnmapNamedBuffer(removed.name);
    // Same reason as for vertex arrays: the name may come back for a different buffer.
    cache.forgetBuffer(removed.name);
    glDeleteBuffers(1, &removed.name);
}
} // namespace Varn
