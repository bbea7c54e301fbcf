/*
 * Brings the OpenGL device up and takes it down. Creation has a fixed order: obtain a context,
 * check that it offers desktop OpenGL 4.5, read the driver's limits into one GLLimits, set the GL
 * state that drawing relies on, and only then build the device, whose parts share one GLResources
 * and one GLStateCache. Destruction does its GL work on the render thread alone: it warns about
 * objects still alive and deletes their GL names while the context exists. The upload calls
 * forward to the upload contexts and report a failure through the log.
 */
#include "GLDevice.h"

#include "GLCheck.h"
#include "GLLog.h"

#include <algorithm>
#include <string>

namespace Varn
{
namespace
{
// Needs a current context that has passed the 4.5 check in create: the queries below are made
// without testing for them, and only features newer than 4.5 or left to extensions are guarded.
GLLimits queryLimits()
{
    GLLimits limits;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.maxTextureSize);
    {
        GLint colourSamples = 1, depthSamples = 1;
        glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &colourSamples);
        glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &depthSamples);
        // A render target's colour and depth attachments need a sample count both can have, so the
        // smaller limit counts: 8 colour and 4 depth samples give 4. The outer max keeps the
        // result at 1 or more.
        limits.maxSamples = std::max(1, std::min(colourSamples, depthSamples));
    }
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &limits.maxTextureUnits);
    glGetIntegerv(GL_MAX_UNIFORM_BUFFER_BINDINGS, &limits.maxUniformBufferBindings);
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &limits.uniformBufferOffsetAlignment);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &limits.maxColorAttachments);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &limits.maxDrawBuffers);
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &limits.maxVertexAttributes);
    glGetIntegerv(GL_MAX_VERTEX_ATTRIB_BINDINGS, &limits.maxVertexBindings);
    glGetIntegerv(GL_MAX_LABEL_LENGTH, &limits.maxLabelLength);
    glGetIntegerv(GL_MAX_DEBUG_GROUP_STACK_DEPTH, &limits.maxDebugGroupDepth);
    glGetIntegerv(GL_MAX_DEBUG_MESSAGE_LENGTH, &limits.maxDebugMessageLength);
    // Anisotropic filtering became core in 4.6 and is an extension before that. Without it the
    // query would raise a GL error, so maxAnisotropy keeps its initial value.
    if (epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic") ||
        epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic")) {
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &limits.maxAnisotropy);
    }
    limits.polygonOffsetClamp = epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_polygon_offset_clamp");
    if (const GLubyte* renderer = glGetString(GL_RENDERER)) {
        const std::string name(reinterpret_cast<const char*>(renderer));
        for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer"})
            limits.softwareRasterizer = limits.softwareRasterizer || name.find(software) != std::string::npos;
    }

    uint32_t count = 0;
    const FormatInfo* table = getFormatTable(count);
    bool blockFormats = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    // Each supported row of the format table sets the bit of its own number, so row 3 sets 0x8.
    // The mask is built from a 32-bit 1u, which is why the loop stops at row 32 even if the table
    // is longer. Reordering the table changes what each bit means.
    for (uint32_t row = 0; row < count && row < 32; ++row) {
        GLint supported = GL_FALSE;
        glGetInternalformativ(GL_TEXTURE_2D, table[row].glInternalFormat, GL_INTERNALFORMAT_SUPPORTED, 1, &supported);
        // Block-compressed rows also need the S3TC extension, whatever the driver answers for the
        // format itself.
        if (supported == GL_TRUE && (blockFormats || !table[row].blockCompressed)) {
            limits.supportedFormatRows |= 1u << row;
        }
    }
    return limits;
}

// The state every draw of the device assumes: depth 0..1 with texture row 0 at the bottom,
// sRGB targets encoding what is written, tightly packed texel rows.
void setDeviceConventions(bool debug)
{
    // With GL's default clip range of -1..1, a projection made for 0..1 would use only half of the
    // depth buffer: z = 0 would be stored as 0.5.
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_FRAMEBUFFER_SRGB);
    // GL's default alignment is 4, so a row of three one-byte texels would be read as 4 bytes and
    // every later row would be shifted. With 1, rows follow each other without padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (debug)
        enableGLDebugOutput();
}

// Adds one entry to a comma-separated list and skips zero counts: "2 textures" followed by 3
// buffers becomes "2 textures, 3 buffers".
void appendCount(std::string& text, const char* kind, uint64_t count)
{
    if (count == 0)
        return;
    if (!text.empty())
        text += ", ";
    text += std::to_string(count) + " " + kind;
}
} // namespace

std::unique_ptr<GLDevice> GLDevice::create(const OpenGLDeviceOptions& options)
{
    std::string error;
    std::unique_ptr<EglPlatform> platform = options.headless ? EglPlatform::createHeadless(options.debug, error)
                                                             : EglPlatform::adoptCurrent(options.debug, error);
    if (!platform) {
        VARN_LOG(logOpenGLDevice, Log::Error, "OpenGL device not available: %s.", error.c_str());
        return nullptr;
    }
    // epoxy encodes the version as major * 10 + minor, so 4.5 is 45. An OpenGL ES context counts
    // as 0 and fails the test below whatever its own version is.
    int version = epoxy_is_desktop_gl() ? epoxy_gl_version() : 0;
    if (version < 45) {
        VARN_LOG(logOpenGLDevice, Log::Error,
                 "OpenGL device not available: OpenGL 4.5 is needed, the context offers %s %d.%d.",
                 epoxy_is_desktop_gl() ? "OpenGL" : "OpenGL ES", version / 10, version % 10);
        return nullptr;
    }
    GLLimits limits = queryLimits();
    setDeviceConventions(options.debug);
    VARN_GL_CHECK("setting up the device");
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<GLDevice>(new GLDevice(std::move(platform), limits, options));
}

// Members are initialized in the order of their declaration, so `platform` already holds the moved
// pointer when `resources` and `uploads` use it, and `cache` exists before the parts that keep a
// reference to it. Moving a declaration in the header can break this.
GLDevice::GLDevice(std::unique_ptr<EglPlatform> platformIn, const GLLimits& limits, const OpenGLDeviceOptions& options)
    : platform(std::move(platformIn)), resources(limits, options.headless ? platform.get() : nullptr),
      effectFiles(options.effectFolders), uploads(*platform, options.uploadContexts, options.debug),
      buffers(resources, cache), textures(resources, cache, uploads), renderTargets(resources, cache),
      effects(resources, cache, effectFiles), context(resources, cache, !options.headless)
{
    context.initialize();
}

GLDevice::~GLDevice()
{
    // GL calls act on the context current on the calling thread, so on another thread the
    // deletions below could not reach this device's objects.
    if (!resources.onRenderThread()) {
        VARN_LOG(logOpenGLDevice, Log::Error,
                 "The OpenGL device is destroyed off its render thread; its GL objects go with its context.");
        return;
    }
    resources.requireRenderThread("destroying the device");
    releaseRemainingObjects();
    context.shutdown();
    // Waits until the driver has carried out the deletions above. The members are destroyed after
    // this body, in reverse order, with the platform and its context last.
    glFinish();
}

void GLDevice::releaseRemainingObjects()
{
    resources.collectDeferredDeletions();
    DeviceStatistics left = resources.getStatistics();
    // The count only decides on the warning; the deletions below run either way. Vertex formats
    // and the rasterizer, depth-stencil and blend states appear in the warning but have no GL name
    // to delete here.
    if (left.totalLiveObjects() != 0) {
        std::string kinds;
        appendCount(kinds, "textures", left.live(DeviceObjectKind::Texture));
        appendCount(kinds, "vertex buffers", left.live(DeviceObjectKind::VertexBuffer));
        appendCount(kinds, "index buffers", left.live(DeviceObjectKind::IndexBuffer));
        appendCount(kinds, "buffers", left.live(DeviceObjectKind::Buffer));
        appendCount(kinds, "vertex formats", left.live(DeviceObjectKind::VertexFormat));
        appendCount(kinds, "input layouts", left.live(DeviceObjectKind::InputLayout));
        appendCount(kinds, "effects", left.live(DeviceObjectKind::Effect));
        appendCount(kinds, "sampler states", left.live(DeviceObjectKind::SamplerState));
        appendCount(kinds, "rasterizer states", left.live(DeviceObjectKind::RasterizerState));
        appendCount(kinds, "depth-stencil states", left.live(DeviceObjectKind::DepthStencilState));
        appendCount(kinds, "blend states", left.live(DeviceObjectKind::BlendState));
        appendCount(kinds, "render targets", left.live(DeviceObjectKind::RenderTarget));
        appendCount(kinds, "depth-stencil targets", left.live(DeviceObjectKind::DepthStencilTarget));
        VARN_LOG(logOpenGLDevice, Log::Warning, "The OpenGL device is destroyed with objects still alive: %s.",
                 kinds.c_str());
    }

    std::vector<GLuint> names;
    resources.takeAllTextureNames(names);
    // With no names left the count is 0 and GL does nothing.
    glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
    resources.vertexBuffers.forEach([](Handle, GLVertexBuffer& buffer) { glDeleteBuffers(1, &buffer.name); });
    resources.indexBuffers.forEach([](Handle, GLIndexBuffer& buffer) { glDeleteBuffers(1, &buffer.name); });
    resources.buffers.forEach([](Handle, GLBuffer& buffer) { glDeleteBuffers(1, &buffer.name); });
    resources.inputLayouts.forEach([](Handle, GLInputLayout& layout) { glDeleteVertexArrays(1, &layout.vertexArray); });
    resources.effects.forEach([](Handle, GLEffect& effect) { glDeleteProgram(effect.program); });
    resources.samplerStates.forEach([](Handle, GLSamplerState& sampler) { glDeleteSamplers(1, &sampler.name); });
    resources.renderTargets.forEach(
        [](Handle, GLRenderTarget& target) { glDeleteFramebuffers(1, &target.framebuffer); });
    resources.depthStencilTargets.forEach(
        [](Handle, GLDepthStencilTarget& target) { glDeleteRenderbuffers(1, &target.renderbuffer); });
    VARN_GL_CHECK("releasing the device's objects");
}

void GLDevice::beginResourceUpload()
{
    // `error` is read only after a false return, and begin must have pointed it at a message by
    // then. The caller gets no result, so the log is the only sign of a failure.
    const char* error = nullptr;
    if (!uploads.begin(error))
        VARN_LOG(logOpenGLDevice, Log::Error, "beginResourceUpload: %s.", error);
}

void GLDevice::endResourceUpload()
{
    const char* error = nullptr;
    if (!uploads.end(error))
        VARN_LOG(logOpenGLDevice, Log::Error, "endResourceUpload: %s.", error);
}
} // namespace Varn
