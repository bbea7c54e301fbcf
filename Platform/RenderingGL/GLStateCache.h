#pragma once

#include <Varn/Rendering/Handles.h>
#include <cstdint>
#include <epoxy/gl.h>

namespace Varn
{
/// The GL state of the render context as last set through the device: every setter makes
/// the GL call only when the value changes. Textures are tracked by device handle rather than
/// GL name, because a texture released on a loader thread frees its name there while this
/// context may still hold the object.
class GLStateCache
{
public:
    static constexpr uint32_t TrackedUnits = 32;
    static constexpr uint32_t TrackedBlockPoints = 64;

    /// Capabilities switched with glEnable / glDisable.
    enum Capability : uint32_t
    {
        CullFace,
        DepthTest,
        Blend,
        ScissorTest,
        PolygonOffsetFill,
        PolygonOffsetLine,
        PolygonOffsetPoint,
        DepthClamp,
        CapabilityCount
    };

    GLStateCache();

    /// Forgets every value, so that the next setter of each makes its GL call (an adopted
    /// context, or a host that changed state behind the device's back).
    void invalidate();

    void useProgram(GLuint program);
    void bindVertexArray(GLuint vertexArray);
    void bindFramebuffer(GLuint framebuffer);
    void setViewport(float x, float y, float width, float height);
    void bindTexture(uint32_t unit, TextureHandle texture, GLuint name);
    void bindSampler(uint32_t unit, GLuint sampler);
    void bindUniformBuffer(GLuint point, GLuint buffer, GLintptr offset, GLsizeiptr size);

    void setCapability(Capability capability, bool enabled);
    void setCullFace(GLenum face);
    void setFrontFace(GLenum face);
    void setPolygonMode(GLenum mode);
    void setPolygonOffset(float factor, float units, float clamp, bool clampSupported);
    void setDepthFunction(GLenum function);
    void setDepthMask(bool write);
    void setBlendEquation(GLenum color, GLenum alpha);
    void setBlendFunction(GLenum sourceColor, GLenum destinationColor, GLenum sourceAlpha, GLenum destinationAlpha);
    void setColorMask(uint8_t mask);

    /// Drop the cached bindings of an object being deleted, whose name GL may hand out again.
    void forgetProgram(GLuint program);
    void forgetVertexArray(GLuint vertexArray);
    void forgetFramebuffer(GLuint framebuffer);
    void forgetSampler(GLuint sampler);
    void forgetBuffer(GLuint buffer);

    GLuint getFramebuffer() const { return framebuffer; }
    GLuint getProgram() const { return program; }

private:
    static constexpr GLuint Unknown = ~GLuint(0);

    struct BufferRange
    {
        GLuint buffer = Unknown;
        GLintptr offset = 0;
        GLsizeiptr size = 0;
    };

    GLuint program = Unknown;
    GLuint vertexArray = Unknown;
    GLuint framebuffer = Unknown;
    bool viewportKnown = false;
    float viewport[4] = {};
    TextureHandle textures[TrackedUnits] = {};
    bool texturesKnown[TrackedUnits] = {};
    GLuint samplers[TrackedUnits] = {};
    BufferRange blocks[TrackedBlockPoints] = {};

    int8_t capabilities[CapabilityCount] = {}; // -1 unknown, 0 off, 1 on
    GLenum cullFace = Unknown;
    GLenum frontFace = Unknown;
    GLenum polygonMode = Unknown;
    bool polygonOffsetKnown = false;
    float polygonOffset[3] = {};
    GLenum depthFunction = Unknown;
    int8_t depthMask = -1;
    GLenum blendEquation[2] = {Unknown, Unknown};
    GLenum blendFunction[4] = {Unknown, Unknown, Unknown, Unknown};
    int colorMask = -1;
};
} // namespace Varn
