/*
 * Checks a request against the format table and the driver's limits, makes the GL object in the
 * way the calling thread allows, and stores its record in GLResources, which yields the handle.
 * For loadTexture the upload mode picks the path: direct creation on the render thread, creation
 * in a shared context followed by a wait, or a copy of the texels kept until the render thread
 * needs them. A release takes the record out of its table first and then deletes the GL name, or
 * queues it when the thread has no context. Failed creations are logged and return InvalidHandle.
 */
#include "GLTextures.h"

#include "GLCheck.h"
#include "GLConversions.h"
#include "GLLog.h"
#include "GLTextureUpload.h"

#include <algorithm>
#include <cstring>

namespace Varn
{
namespace
{
// Waits until the calling context's commands so far are complete, so that a texture made on
// a loader thread is whole before its handle reaches the render thread.
void waitForUpload()
{
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Without a fence, glFinish gives the same guarantee by blocking until the context's work is
    // done.
    if (!fence) {
        glFinish();
        return;
    }
    // The first wait also flushes: a fence still sitting in an unsent command queue would never
    // signal. The timeout is one second in nanoseconds.
    GLenum result = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
    // A timeout only means the upload is still running, so the wait repeats without an upper
    // limit; the fence has been flushed by now.
    while (result == GL_TIMEOUT_EXPIRED)
        result = glClientWaitSync(fence, 0, 1000000000ull);
    glDeleteSync(fence);
    // A failed wait says nothing about whether the upload is complete, so fall back to the full
    // finish.
    if (result == GL_WAIT_FAILED)
        glFinish();
}

void releaseTextureName(GLResources& resources, GLUploadContexts& uploads, GLuint name)
{
    // A staged texture released before its first use has no GL object yet, hence no name to
    // delete.
    if (name == 0)
        return;
    UploadMode mode = uploads.getMode();
    // Another device's context may be current on this thread; this call brings back the device's
    // own one, in which the name is meant.
    if (mode == UploadMode::RenderThread)
        resources.requireRenderThread("releaseTexture");
    if (mode == UploadMode::RenderThread || mode == UploadMode::SharedContext) {
        // The render context may still hold the object in a unit; it stays alive there until
        // rebound, and the cache tracks units by handle, so a recycled name cannot be mistaken.
        glDeleteTextures(1, &name);
    } else {
        // Covers both Staged and NotAllowed, so a thread may release textures without an open
        // upload bracket. The name waits for collectDeferredDeletions.
        resources.deferTextureDeletion(name);
    }
}

// Index of a format in the format table, found by pointer subtraction; `info` must therefore point
// into that table and not at a copy.
int formatRow(const FormatInfo* info)
{
    uint32_t count = 0;
    const FormatInfo* table = getFormatTable(count);
    return static_cast<int>(info - table);
}
} // namespace

GLTextures::GLTextures(GLResources& deviceResources, GLStateCache& stateCache, GLUploadContexts& uploadContexts)
    : resources(deviceResources), cache(stateCache), uploads(uploadContexts)
{
}

// The checks run before anything is allocated, so their early returns have nothing to undo.
// `texels` may be null: createGLTexture then fills level 0 with zeros, and a staged texture simply
// keeps no copy.
TextureHandle GLTextures::loadTexture(const void* texels, int width, int height, Format format, uint32_t flags)
{
    const FormatInfo* info = findFormat(format);
    if (!info) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadTexture: format code %u is not in the format table.",
                 static_cast<unsigned>(format));
        return InvalidHandle;
    }
    if (width <= 0 || height <= 0 || width > resources.limits.maxTextureSize ||
        height > resources.limits.maxTextureSize) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadTexture: size %d x %d of a %s texture is outside 1..%d.", width,
                 height, info->name, resources.limits.maxTextureSize);
        return InvalidHandle;
    }
    // Each table row has one bit in the mask: the format in row 3 is tested with 1 << 3 = 8.
    if ((resources.limits.supportedFormatRows & (1u << formatRow(info))) == 0) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadTexture: the driver makes no %s textures.", info->name);
        return InvalidHandle;
    }
    if ((flags & TextureRenderTarget) && !info->renderable) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadTexture: %s textures cannot be render targets.", info->name);
        return InvalidHandle;
    }
    if ((flags & TextureMipmaps) && info->blockCompressed) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadTexture: the mip chain of %s textures cannot be generated.",
                 info->name);
        return InvalidHandle;
    }

    GLTexture texture;
    texture.width = width;
    texture.height = height;
    texture.format = format;
    texture.flags = flags;
    // With the flag, a 256 x 64 texture gets 9 levels, since the longer side is halved until it
    // reaches 1.
    texture.levels = (flags & TextureMipmaps) ? getFullMipCount(width, height) : 1;
    // Covers the whole chain and is set for staged textures too, before they have any GL storage.
    texture.bytes = getTextureBytes(*info, width, height, texture.levels);

    switch (uploads.getMode()) {
    case UploadMode::RenderThread:
        // Has to come before the GL calls below, because it makes the device's own context
        // current.
        resources.requireRenderThread("loadTexture");
        // Deleting what other threads left behind first lets the driver reuse that memory for the
        // new texture.
        resources.collectDeferredDeletions();
        texture.name = createGLTexture(*info, width, height, texture.levels, texels);
        break;
    case UploadMode::SharedContext:
        texture.name = createGLTexture(*info, width, height, texture.levels, texels);
        // The caller may hand the handle to the render thread as soon as this method returns, so
        // the upload has to be finished by then.
        if (texture.name)
            waitForUpload();
        break;
    case UploadMode::Staged:
        if (texels) {
            // Only level 0 is copied, as `texels` holds no other. The copy lets the caller free
            // its memory right after the call.
            uint64_t size = getLevelBytes(*info, width, height);
            texture.stagedTexels.reset(new uint8_t[size]);
            std::memcpy(texture.stagedTexels.get(), texels, size);
        }
        break;
    case UploadMode::NotAllowed:
        VARN_LOG(logOpenGLDevice, Log::Error,
                 "loadTexture: textures are made on the render thread or between beginResourceUpload and "
                 "endResourceUpload.");
        return InvalidHandle;
    }
    // A staged texture has name 0 by design; in the other modes 0 means that creation failed.
    bool staged = uploads.getMode() == UploadMode::Staged;
    if (texture.name == 0 && !staged) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadTexture: the driver could not make a %d x %d %s texture.", width,
                 height, info->name);
        return InvalidHandle;
    }
    // Kept apart because the record is moved into the table, while a full table still requires
    // deleting the GL object.
    GLuint name = texture.name;
    TextureHandle handle = resources.insertTexture(std::move(texture));
    if (!HandleIsValid(handle)) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadTexture: no texture handles left.");
        // Skipped for staged textures, which have no object, and whose thread has no context to
        // make the GL call in.
        if (name)
            glDeleteTextures(1, &name);
        return InvalidHandle;
    }
    return handle;
}

// Makes a texture of a single level without initial texels. Unlike loadTexture it works on the
// render thread only, whatever upload bracket is open elsewhere.
TextureHandle GLTextures::loadMultisampleTexture(int width, int height, Format format, uint32_t samples)
{
    if (!resources.requireRenderThread("loadMultisampleTexture"))
        return InvalidHandle;
    const FormatInfo* info = findFormat(format);
    if (!info || !info->renderable) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadMultisampleTexture: format code %u is not a render-target format.",
                 static_cast<unsigned>(format));
        return InvalidHandle;
    }
    if (width <= 0 || height <= 0 || width > resources.limits.maxTextureSize ||
        height > resources.limits.maxTextureSize || samples < 2 || samples > uint32_t(resources.limits.maxSamples)) {
        VARN_LOG(logOpenGLDevice, Log::Error,
                 "loadMultisampleTexture: %d x %d texels of %u samples is outside 1..%d texels and 2..%d samples.",
                 width, height, samples, resources.limits.maxTextureSize, resources.limits.maxSamples);
        return InvalidHandle;
    }
    resources.collectDeferredDeletions();
    GLTexture texture;
    texture.width = width;
    texture.height = height;
    texture.format = format;
    texture.flags = TextureRenderTarget;
    texture.samples = samples;
    // Each sample is stored separately: 100 x 100 texels of 4 bytes with 4 samples count as 160000
    // bytes.
    texture.bytes = getTextureBytes(*info, width, height, 1) * samples;
    glCreateTextures(GL_TEXTURE_2D_MULTISAMPLE, 1, &texture.name);
    // Fixed sample locations: every pixel samples the same pattern, as a resolve expects.
    glTextureStorage2DMultisample(texture.name, GLsizei(samples), info->glInternalFormat, width, height, GL_TRUE);
    // The name exists even when the storage could not be made, so the GL error is what tells
    // failure, and the name must be deleted.
    if (glGetError() != GL_NO_ERROR) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadMultisampleTexture: the driver could not make a %d x %d %s texture.",
                 width, height, info->name);
        glDeleteTextures(1, &texture.name);
        return InvalidHandle;
    }
    const GLuint name = texture.name;
    const TextureHandle handle = resources.insertTexture(std::move(texture));
    if (!HandleIsValid(handle)) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadMultisampleTexture: no texture handles left.");
        glDeleteTextures(1, &name);
    }
    return handle;
}

// May be called from any thread. An invalid handle is ignored silently, while one that no longer
// names a texture is reported by eraseTexture.
void GLTextures::releaseTexture(TextureHandle handle)
{
    if (!HandleIsValid(handle))
        return;
    GLTexture removed;
    if (!resources.eraseTexture(handle, removed, "releaseTexture"))
        return;
    releaseTextureName(resources, uploads, removed.name);
}

// Translates every setting to GL first and creates the sampler only once they are known values, so
// a rejected description leaves no object behind.
SamplerStateHandle GLTextures::loadSamplerState(const SamplerStateDescription& description)
{
    if (!resources.requireRenderThread("loadSamplerState"))
        return InvalidHandle;
    GLenum wrapS = toGLAddressMode(description.addressU);
    GLenum wrapT = toGLAddressMode(description.addressV);
    GLenum wrapR = toGLAddressMode(description.addressW);
    GLenum minFilter = toGLMinFilter(description.filter);
    GLenum magFilter = toGLMagFilter(description.filter);
    // Zero in the description means no depth comparison, which is allowed; a non-zero value that
    // translates to 0 is rejected below.
    GLenum comparison = description.comparisonFunction ? toGLComparison(description.comparisonFunction) : GL_NONE;
    if (!wrapS || !wrapT || !wrapR || !minFilter || (description.comparisonFunction && !comparison)) {
        VARN_LOG(logOpenGLDevice, Log::Error,
                 "loadSamplerState: address modes (%u, %u, %u), filter %u or comparison %u is not a known value.",
                 description.addressU, description.addressV, description.addressW, description.filter,
                 description.comparisonFunction);
        return InvalidHandle;
    }
    GLSamplerState sampler;
    glCreateSamplers(1, &sampler.name);
    glSamplerParameteri(sampler.name, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrapS));
    glSamplerParameteri(sampler.name, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrapT));
    glSamplerParameteri(sampler.name, GL_TEXTURE_WRAP_R, static_cast<GLint>(wrapR));
    glSamplerParameteri(sampler.name, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glSamplerParameteri(sampler.name, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
    glSamplerParameterfv(sampler.name, GL_TEXTURE_BORDER_COLOR, description.borderColor);
    if (comparison) {
        glSamplerParameteri(sampler.name, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glSamplerParameteri(sampler.name, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(comparison));
    }
    // Applied only to plain linear filtering and capped by the driver: a request of 16 on a driver
    // with a limit of 8 sets 8.
    if (description.filter == FilterLinear && description.maxAnisotropy > 1 && resources.limits.maxAnisotropy > 1) {
        float anisotropy = std::min(static_cast<float>(description.maxAnisotropy), resources.limits.maxAnisotropy);
        glSamplerParameterf(sampler.name, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
    }
    VARN_GL_CHECK("making a sampler state");
    return resources.add(resources.samplerStates, sampler);
}

void GLTextures::releaseSamplerState(SamplerStateHandle handle)
{
    if (!HandleIsValid(handle) || !resources.requireRenderThread("releaseSamplerState"))
        return;
    GLSamplerState removed;
    if (!resources.remove(resources.samplerStates, handle, removed, "releaseSamplerState"))
        return;
    // The cache compares samplers by GL name. If it kept this one, a new sampler given the same
    // name would seem already bound and its bind would be skipped.
    cache.forgetSampler(removed.name);
    glDeleteSamplers(1, &removed.name);
}

void GLTextures::generateMipmaps(TextureHandle handle)
{
    if (!HandleIsValid(handle) || !resources.requireRenderThread("generateMipmaps"))
        return;
    GLTextureView view;
    // Gives a staged texture its GL object if it has none yet, so the name in `view` can be used
    // below.
    if (!resources.useTexture(handle, "generateMipmaps", view))
        return;
    // Textures made without the flag have storage for level 0 only; this also turns away
    // multisample textures, which never carry it.
    if (!(view.flags & TextureMipmaps)) {
        VARN_LOG(logOpenGLDevice, Log::Error, "generateMipmaps: the texture was made without a mip chain.");
        return;
    }
    glGenerateTextureMipmap(view.name);
    VARN_GL_CHECK("generating mip levels");
}

// Replaces one whole level; the other levels keep their contents, so a changed level 0 needs
// generateMipmaps to reach the lower ones.
bool GLTextures::updateTexture(TextureHandle handle, int level, const void* texels)
{
    if (!HandleIsValid(handle) || !resources.requireRenderThread("updateTexture"))
        return false;
    GLTextureView view;
    if (!resources.useTexture(handle, "updateTexture", view))
        return false;
    const FormatInfo* info = findFormat(view.format);
    if (!info || info->blockCompressed || view.samples > 1 || level < 0 || level >= view.levels || !texels) {
        VARN_LOG(logOpenGLDevice, Log::Error, "updateTexture: level %d of a %d-level %s texture%s cannot be written%s.",
                 level, view.levels, info ? info->name : "unknown", view.samples > 1 ? " (multisampled)" : "",
                 texels ? "" : " without texels");
        return false;
    }
    // Sides are halved per level but never drop below 1: level 7 of a 256 x 64 texture is 2 x 1,
    // as 64 >> 7 would give 0.
    const int width = std::max(1, view.width >> level);
    const int height = std::max(1, view.height >> level);
    glTextureSubImage2D(view.name, level, 0, 0, width, height, info->glFormat, info->glType, texels);
    VARN_GL_CHECK("updating a texture");
    return true;
}

void GLTextures::setDebugName(TextureHandle handle, StringView name)
{
    if (!HandleIsValid(handle) || !resources.requireRenderThread("setDebugName"))
        return;
    resources.labelTexture(handle, name);
}
} // namespace Varn
