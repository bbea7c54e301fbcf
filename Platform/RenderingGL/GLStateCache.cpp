/*
 * Filters redundant state changes by comparing each requested value with a shadow copy before
 * calling GL. A setter stores the new value and then issues the call, so the copy stays true only
 * while the state it covers is changed through this class. Values that cannot be relied on are
 * marked unknown, either all at once by invalidate or one object at a time by the forget methods.
 * The context must be current for the setters, while invalidating and forgetting touch only the
 * copy.
 */
#include "GLStateCache.h"

#include <cmath>

namespace Varn
{
namespace
{
// Indexed by Capability, so the order must match that enumeration exactly; a swapped pair would
// silently toggle the wrong state.
constexpr GLenum capabilityEnums[GLStateCache::CapabilityCount] = {
    GL_CULL_FACE,           GL_DEPTH_TEST,           GL_BLEND,       GL_SCISSOR_TEST, GL_POLYGON_OFFSET_FILL,
    GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_POINT, GL_DEPTH_CLAMP,
};
} // namespace

GLStateCache::GLStateCache()
{
    // The member initializers leave samplers and capabilities at 0, which would read as "none
    // bound" and "off"; this marks them unknown so that the first setter reaches GL.
    invalidate();
}

void GLStateCache::invalidate()
{
    program = Unknown;
    vertexArray = Unknown;
    framebuffer = Unknown;
    viewportKnown = false;
    // Textures need a separate flag because no handle value is set aside to mean unknown; for
    // samplers the all-ones name does that.
    for (uint32_t unit = 0; unit < TrackedUnits; ++unit) {
        texturesKnown[unit] = false;
        samplers[unit] = Unknown;
    }
    // Marking the buffer is enough, as offset and size only count when the buffer matches.
    for (BufferRange& range : blocks)
        range.buffer = Unknown;
    for (int8_t& capability : capabilities)
        capability = -1;
    cullFace = Unknown;
    frontFace = Unknown;
    polygonMode = Unknown;
    polygonOffsetKnown = false;
    depthFunction = Unknown;
    depthMask = -1;
    blendEquation[0] = blendEquation[1] = Unknown;
    for (GLenum& function : blendFunction)
        function = Unknown;
    colorMask = -1;
}

void GLStateCache::useProgram(GLuint value)
{
    if (program == value)
        return;
    program = value;
    glUseProgram(value);
}

void GLStateCache::bindVertexArray(GLuint value)
{
    if (vertexArray == value)
        return;
    vertexArray = value;
    glBindVertexArray(value);
}

void GLStateCache::bindFramebuffer(GLuint value)
{
    if (framebuffer == value)
        return;
    framebuffer = value;
    // GL_FRAMEBUFFER sets the draw and the read binding together. Binding either one separately
    // elsewhere would make the cached value wrong.
    glBindFramebuffer(GL_FRAMEBUFFER, value);
}

void GLStateCache::setViewport(float x, float y, float width, float height)
{
    // The flag is tested first because every float value could be a real viewport, leaving none to
    // stand for unknown.
    if (viewportKnown && viewport[0] == x && viewport[1] == y && viewport[2] == width && viewport[3] == height)
        return;
    viewportKnown = true;
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = width;
    viewport[3] = height;
    glViewportIndexedf(0, x, y, width, height);
    // The scissor rectangle of a rasterizer state with scissoring is the viewport.
    glScissorIndexed(0, static_cast<GLint>(std::floor(x)), static_cast<GLint>(std::floor(y)),
                     static_cast<GLsizei>(std::ceil(width)), static_cast<GLsizei>(std::ceil(height)));
}

void GLStateCache::bindTexture(uint32_t unit, TextureHandle texture, GLuint name)
{
    // Units from 32 up are not tracked and go to GL on every call; the check also keeps the arrays
    // in bounds.
    if (unit < TrackedUnits) {
        // Only the handle is compared, so a new name passed with the same handle would not be
        // bound.
        if (texturesKnown[unit] && textures[unit] == texture)
            return;
        texturesKnown[unit] = true;
        textures[unit] = texture;
    }
    glBindTextureUnit(unit, name);
}

void GLStateCache::bindSampler(uint32_t unit, GLuint sampler)
{
    if (unit < TrackedUnits) {
        if (samplers[unit] == sampler)
            return;
        samplers[unit] = sampler;
    }
    glBindSampler(unit, sampler);
}

void GLStateCache::bindUniformBuffer(GLuint point, GLuint buffer, GLintptr offset, GLsizeiptr size)
{
    if (point < TrackedBlockPoints) {
        BufferRange& range = blocks[point];
        // All three parts must match: moving from offset 0 to 256 within one buffer is a new
        // binding.
        if (range.buffer == buffer && range.offset == offset && range.size == size)
            return;
        range = BufferRange{buffer, offset, size};
    }
    // Unbinding has no range to give, so it uses the call that takes none.
    if (buffer == 0) {
        glBindBufferBase(GL_UNIFORM_BUFFER, point, 0);
    } else {
        glBindBufferRange(GL_UNIFORM_BUFFER, point, buffer, offset, size);
    }
}

void GLStateCache::setCapability(Capability capability, bool enabled)
{
    // Stored as 0 or 1, so it never equals the -1 that marks an unknown capability.
    int8_t value = enabled ? 1 : 0;
    if (capabilities[capability] == value)
        return;
    capabilities[capability] = value;
    if (enabled) {
        glEnable(capabilityEnums[capability]);
    } else {
        glDisable(capabilityEnums[capability]);
    }
}

void GLStateCache::setCullFace(GLenum face)
{
    if (cullFace == face)
        return;
    cullFace = face;
    glCullFace(face);
}

void GLStateCache::setFrontFace(GLenum face)
{
    if (frontFace == face)
        return;
    frontFace = face;
    glFrontFace(face);
}

void GLStateCache::setPolygonMode(GLenum mode)
{
    if (polygonMode == mode)
        return;
    polygonMode = mode;
    glPolygonMode(GL_FRONT_AND_BACK, mode);
}

void GLStateCache::setPolygonOffset(float factor, float units, float clamp, bool clampSupported)
{
    // The clamp is compared even where the driver cannot apply it; a change in it alone then costs
    // one redundant call. Whether clamping is supported is not compared, so it should stay the
    // same for a context.
    if (polygonOffsetKnown && polygonOffset[0] == factor && polygonOffset[1] == units && polygonOffset[2] == clamp) {
        return;
    }
    polygonOffsetKnown = true;
    polygonOffset[0] = factor;
    polygonOffset[1] = units;
    polygonOffset[2] = clamp;
    if (clampSupported) {
        glPolygonOffsetClamp(factor, units, clamp);
    } else {
        glPolygonOffset(factor, units);
    }
}

void GLStateCache::setDepthFunction(GLenum function)
{
    if (depthFunction == function)
        return;
    depthFunction = function;
    glDepthFunc(function);
}

void GLStateCache::setDepthMask(bool write)
{
    int8_t value = write ? 1 : 0;
    if (depthMask == value)
        return;
    depthMask = value;
    glDepthMask(write ? GL_TRUE : GL_FALSE);
}

void GLStateCache::setBlendEquation(GLenum color, GLenum alpha)
{
    if (blendEquation[0] == color && blendEquation[1] == alpha)
        return;
    blendEquation[0] = color;
    blendEquation[1] = alpha;
    glBlendEquationSeparate(color, alpha);
}

void GLStateCache::setBlendFunction(GLenum sourceColor, GLenum destinationColor, GLenum sourceAlpha,
                                    GLenum destinationAlpha)
{
    if (blendFunction[0] == sourceColor && blendFunction[1] == destinationColor && blendFunction[2] == sourceAlpha &&
        blendFunction[3] == destinationAlpha) {
        return;
    }
    blendFunction[0] = sourceColor;
    blendFunction[1] = destinationColor;
    blendFunction[2] = sourceAlpha;
    blendFunction[3] = destinationAlpha;
    glBlendFuncSeparate(sourceColor, destinationColor, sourceAlpha, destinationAlpha);
}

void GLStateCache::setColorMask(uint8_t mask)
{
    // The cached value is an int, so no 8-bit mask can equal the unknown marker -1, not even 255.
    if (colorMask == mask)
        return;
    colorMask = mask;
    // Bits 0 to 3 stand for red, green, blue and alpha: mask 7 writes colour and keeps the stored
    // alpha.
    glColorMask((mask & 1) ? GL_TRUE : GL_FALSE, (mask & 2) ? GL_TRUE : GL_FALSE, (mask & 4) ? GL_TRUE : GL_FALSE,
                (mask & 8) ? GL_TRUE : GL_FALSE);
}

// If program 5 is deleted and a new one is given the name 5, a stale entry would make
// useProgram(5) return early and leave the new program unused.
void GLStateCache::forgetProgram(GLuint value)
{
    if (program == value)
        program = Unknown;
}

void GLStateCache::forgetVertexArray(GLuint value)
{
    if (vertexArray == value)
        vertexArray = Unknown;
}

// The entry becomes unknown rather than 0, so the next bind reaches GL even when it asks for the
// default framebuffer.
void GLStateCache::forgetFramebuffer(GLuint value)
{
    if (framebuffer == value)
        framebuffer = Unknown;
}

void GLStateCache::forgetSampler(GLuint value)
{
    // One sampler may sit on several units, so the search does not stop at the first match.
    for (GLuint& sampler : samplers) {
        if (sampler == value)
            sampler = Unknown;
    }
}

void GLStateCache::forgetBuffer(GLuint value)
{
    // A buffer can be bound at several points with different ranges; each of them is dropped.
    for (BufferRange& range : blocks) {
        if (range.buffer == value)
            range.buffer = Unknown;
    }
}
} // namespace Varn
