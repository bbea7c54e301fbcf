#pragma once

#include <Varn/Rendering/Format.h>
#include <Varn/Rendering/Handles.h>
#include <Varn/Rendering/VertexFormat.h>
#include <cstdint>
#include <epoxy/gl.h>
#include <memory>
#include <string>
#include <vector>

// The records behind the handles of the OpenGL device: GL object names plus what the
// device must know about each object to validate and carry out later calls.
namespace Varn
{
constexpr uint32_t MaxColorTargets = 8;
constexpr uint32_t MaxVertexStreams = 8;

struct GLTexture
{
    GLuint name = 0; ///< 0 while a staged upload waits for the render thread
    int width = 0;
    int height = 0;
    Format format = Format::Unknown;
    uint32_t flags = 0;
    int levels = 1;
    uint32_t samples = 1; ///< above 1: a multisampled render target (GL_TEXTURE_2D_MULTISAMPLE)
    uint64_t bytes = 0;   ///< every level, as counted in the statistics
    /// Texels of a texture created on a thread without an upload context; the render thread
    /// creates the GL texture from them on first use.
    std::unique_ptr<uint8_t[]> stagedTexels;
};

struct GLVertexBuffer
{
    GLuint name = 0;
    uint64_t size = 0;
    uint32_t stride = 0; ///< getSize of the format it was made with
};

struct GLIndexBuffer
{
    GLuint name = 0;
    uint64_t size = 0;
    uint32_t indexSize = 2;
};

/// Constant buffers (uniform blocks) and read-back buffers.
struct GLBuffer
{
    GLuint name = 0;
    uint64_t size = 0;
    bool readable = false;
    bool writable = false;
    bool mapped = false;
    uint32_t rowPitch = 0; ///< bytes per row of the last copyToBuffer into it
};

struct GLVertexFormat
{
    VertexFormat format;
};

struct GLInputLayout
{
    GLuint vertexArray = 0;
    uint32_t streamCount = 0;
    uint32_t strides[MaxVertexStreams] = {};
    // What the vertex array currently holds, so that draws only rebind what changed.
    Handle boundBuffers[MaxVertexStreams] = {};
    uint32_t boundOffsets[MaxVertexStreams] = {};
    uint32_t boundStrides[MaxVertexStreams] = {};
    Handle boundIndexBuffer = NoHandle;
};

/// A uniform block of an effect: a constant buffer binding names one.
struct GLUniformBlock
{
    std::string name;
    GLuint bindingPoint = 0;   ///< device-wide point of the block's name
    uint64_t requiredSize = 0; ///< end of the last member: the smallest buffer range that covers it
    bool sizeErrorLogged = false;
};

/// A plain uniform of an effect, found by name; location -1 when the effect has none of that name.
struct GLUniform
{
    std::string name;
    GLint location = -1;
    GLenum type = 0;
    GLint unit = -1; ///< the unit a sampler uniform declares; -1 for other uniforms
    bool typeErrorLogged = false;
};

struct GLEffect
{
    GLuint program = 0;
    std::string vertexFile;
    std::string pixelFile;
    std::vector<GLUniformBlock> blocks;
    /// Uniforms looked up so far, missing names included, so that by-name calls in a frame
    /// allocate nothing after the first.
    std::vector<GLUniform> uniforms;
};

struct GLSamplerState
{
    GLuint name = 0;
};

struct GLRasterizerState
{
    GLenum polygonMode = GL_FILL;
    GLenum cullFace = GL_NONE; ///< GL_NONE: no culling
    GLenum frontFace = GL_CCW;
    bool depthClamp = false;
    float offsetUnits = 0;
    float offsetFactor = 0;
    float offsetClamp = 0;
    bool scissor = false;
};

struct GLDepthStencilState
{
    bool test = false;
    bool write = true;
    GLenum function = GL_LESS;
};

struct GLBlendState
{
    bool enable = false;
    GLenum sourceColor = GL_ONE;
    GLenum destinationColor = GL_ZERO;
    GLenum equationColor = GL_FUNC_ADD;
    GLenum sourceAlpha = GL_ONE;
    GLenum destinationAlpha = GL_ZERO;
    GLenum equationAlpha = GL_FUNC_ADD;
    uint8_t writeMask = 0xF;
};

struct GLRenderTarget
{
    GLuint framebuffer = 0;
    uint32_t count = 0;
    int width = 0;
    int height = 0;
    TextureHandle textures[MaxColorTargets] = {};
    Format formats[MaxColorTargets] = {};
    DepthStencilTargetHandle attachedDepth = NoHandle;
    uint32_t readAttachment = 0;
    uint32_t samples = 1; ///< of every texture it draws into
};

struct GLDepthStencilTarget
{
    GLuint renderbuffer = 0;
    int width = 0;
    int height = 0;
    uint32_t samples = 1; ///< those of the render target it was made for
};
} // namespace Varn
