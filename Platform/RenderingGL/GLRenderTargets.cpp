/*
 * Turns texture handles and state descriptions into framebuffers, depth renderbuffers and
 * fixed-function state records, kept in the tables of the shared GLResources and named by the
 * handles returned. Creation first asks requireRenderThread, which also brings a headless device's
 * context back, then validates its input, so a refusal leaves no GL object behind. Depth,
 * rasterizer and blend states are plain records of GL values: nothing here sends them to GL. A
 * depth target takes its size and sample count from an existing render target, so that one has to
 * be made first. Releasing either kind of target also clears what still refers to it, in the state
 * cache or in other render targets.
 */
#include "GLRenderTargets.h"

#include "GLCheck.h"
#include "GLConversions.h"
#include "GLLog.h"

#include <algorithm>

namespace Varn
{
GLRenderTargets::GLRenderTargets(GLResources& deviceResources, GLStateCache& stateCache)
    : resources(deviceResources), cache(stateCache)
{
}

// The by-value parameter serves as an array of one for the length of the call. Failures are
// therefore logged under the name createRenderTargets.
RenderTargetHandle GLRenderTargets::createRenderTarget(TextureHandle texture)
{
    return createRenderTargets(&texture, 1);
}

// Collects the GL names of all textures in a first pass and creates the framebuffer only once each
// has been accepted, so the early returns in the loop have nothing to delete.
RenderTargetHandle GLRenderTargets::createRenderTargets(const TextureHandle* textures, uint32_t count)
{
    if (!resources.requireRenderThread("createRenderTargets"))
        return InvalidHandle;
    // The smallest of three bounds wins: with 8 attachments but only 4 draw buffers, min(8, 8, 4)
    // allows 4 textures. It also keeps i within the fixed arrays of MaxColorTargets entries.
    uint32_t maxCount = std::min({MaxColorTargets, static_cast<uint32_t>(resources.limits.maxColorAttachments),
                                  static_cast<uint32_t>(resources.limits.maxDrawBuffers)});
    if (!textures || count == 0 || count > maxCount) {
        // A null array is reported as 0 textures, whatever count said.
        VARN_LOG(logOpenGLDevice, Log::Error,
                 "createRenderTargets: a render target draws into 1 to %u textures, not %u.", maxCount,
                 textures ? count : 0);
        return InvalidHandle;
    }
    GLRenderTarget target;
    target.count = count;
    GLuint names[MaxColorTargets] = {};
    for (uint32_t i = 0; i < count; ++i) {
        GLTextureView view;
        if (!HandleIsValid(textures[i])) {
            VARN_LOG(logOpenGLDevice, Log::Error, "createRenderTargets: texture %u is not a valid handle.", i);
            return InvalidHandle;
        }
        // Fills the view and, for a texture still waiting as staged texels, makes its GL texture
        // now, so view.name can be attached below.
        if (!resources.useTexture(textures[i], "createRenderTargets", view))
            return InvalidHandle;
        if (!(view.flags & TextureRenderTarget)) {
            VARN_LOG(logOpenGLDevice, Log::Error,
                     "createRenderTargets: texture %u was made without the render-target flag.", i);
            return InvalidHandle;
        }
        // Texture 0 has nothing to be compared with; it sets the sample count and size the others
        // must match.
        if (i > 0 && view.samples != target.samples) {
            VARN_LOG(logOpenGLDevice, Log::Error,
                     "createRenderTargets: texture %u has %u samples, the first %u; all must have as many.", i,
                     view.samples, target.samples);
            return InvalidHandle;
        }
        if (i > 0 && (view.width != target.width || view.height != target.height)) {
            VARN_LOG(logOpenGLDevice, Log::Error,
                     "createRenderTargets: texture %u is %d x %d, the first is %d x %d; all must be of one size.", i,
                     view.width, view.height, target.width, target.height);
            return InvalidHandle;
        }
        // For later textures these assignments repeat equal values, so the checks above still
        // measure against texture 0. If the first is 512 x 512, a second of 512 x 256 has already
        // been refused.
        target.width = view.width;
        target.height = view.height;
        target.samples = view.samples;
        target.textures[i] = textures[i];
        target.formats[i] = view.format;
        names[i] = view.name;
    }

    glCreateFramebuffers(1, &target.framebuffer);
    GLenum drawBuffers[MaxColorTargets];
    for (uint32_t i = 0; i < count; ++i) {
        // Only level 0 is attached, which is why the target's size is the full size of the
        // textures.
        glNamedFramebufferTexture(target.framebuffer, GL_COLOR_ATTACHMENT0 + i, names[i], 0);
        drawBuffers[i] = GL_COLOR_ATTACHMENT0 + i;
    }
    // A new framebuffer object draws into attachment 0 alone; without this list the outputs of the
    // shader from 1 on would be lost.
    glNamedFramebufferDrawBuffers(target.framebuffer, static_cast<GLsizei>(count), drawBuffers);
    // Agrees with readAttachment, which starts at 0 in the record. Change both together.
    glNamedFramebufferReadBuffer(target.framebuffer, GL_COLOR_ATTACHMENT0);
    // Even textures that passed the checks can form a combination of formats the driver does not
    // support, and only the complete framebuffer can tell.
    GLenum status = glCheckNamedFramebufferStatus(target.framebuffer, GL_FRAMEBUFFER);
    VARN_GL_CHECK("making a render target");
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        VARN_LOG(logOpenGLDevice, Log::Error,
                 "createRenderTargets: the driver refuses the framebuffer (status 0x%04x).", status);
        // The record is not in a table yet, so no handle could release this framebuffer later.
        glDeleteFramebuffers(1, &target.framebuffer);
        return InvalidHandle;
    }
    return resources.add(resources.renderTargets, target);
}

// Deletes the framebuffer only; the textures it drew into stay alive and belong to whoever made
// them.
void GLRenderTargets::releaseRenderTarget(RenderTargetHandle handle)
{
    // An invalid handle returns silently, and before the thread check, so releasing an empty
    // handle logs nothing on any thread.
    if (!HandleIsValid(handle) || !resources.requireRenderThread("releaseRenderTarget"))
        return;
    GLRenderTarget removed;
    if (!resources.remove(resources.renderTargets, handle, removed, "releaseRenderTarget"))
        return;
    // GL may give a deleted name to the next framebuffer. A cache that still took the old one for
    // bound could then skip a bind that is needed.
    cache.forgetFramebuffer(removed.framebuffer);
    glDeleteFramebuffers(1, &removed.framebuffer);
}

// Makes the depth buffer but does not attach it: the render target serves only as a pattern here,
// and its attachedDepth is left as it was.
DepthStencilTargetHandle GLRenderTargets::createDepthStencilTarget(RenderTargetHandle targetHandle)
{
    if (!resources.requireRenderThread("createDepthStencilTarget"))
        return InvalidHandle;
    if (!HandleIsValid(targetHandle)) {
        VARN_LOG(logOpenGLDevice, Log::Error, "createDepthStencilTarget: no render target to take the size of.");
        return InvalidHandle;
    }
    GLRenderTarget* target = resources.resolve(resources.renderTargets, targetHandle, "createDepthStencilTarget");
    if (!target)
        return InvalidHandle;
    GLDepthStencilTarget depth;
    depth.width = target->width;
    depth.height = target->height;
    // GL calls a framebuffer incomplete when its attachments differ in sample count, so the depth
    // buffer has to follow the colour textures.
    depth.samples = target->samples;
    glCreateRenderbuffers(1, &depth.renderbuffer);
    // 32-bit float depth keeps reverse depth (far at 0) precise.
    if (depth.samples > 1)
        glNamedRenderbufferStorageMultisample(depth.renderbuffer, GLsizei(depth.samples), GL_DEPTH_COMPONENT32F,
                                              depth.width, depth.height);
    else
        glNamedRenderbufferStorage(depth.renderbuffer, GL_DEPTH_COMPONENT32F, depth.width, depth.height);
    VARN_GL_CHECK("making a depth-stencil target");
    return resources.add(resources.depthStencilTargets, depth);
}

void GLRenderTargets::releaseDepthStencilTarget(DepthStencilTargetHandle handle)
{
    if (!HandleIsValid(handle) || !resources.requireRenderThread("releaseDepthStencilTarget"))
        return;
    GLDepthStencilTarget removed;
    // Takes the record out of the table first; the handle is stale from here on, but its value
    // still serves to find the targets that hold it.
    if (!resources.remove(resources.depthStencilTargets, handle, removed, "releaseDepthStencilTarget"))
        return;
    // Framebuffers that are not bound would keep the buffer alive; detach it everywhere.
    resources.renderTargets.forEach([&](Handle, GLRenderTarget& target) {
        // Clearing attachedDepth along with the GL attachment keeps the record true to the
        // framebuffer, so no target goes on claiming a depth buffer that is gone.
        if (target.attachedDepth == handle) {
            glNamedFramebufferRenderbuffer(target.framebuffer, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
            target.attachedDepth = NoHandle;
        }
    });
    glDeleteRenderbuffers(1, &removed.renderbuffer);
}

DepthStencilStateHandle GLRenderTargets::loadDepthStencilState(const DepthStencilStateDescription& description)
{
    if (!resources.requireRenderThread("loadDepthStencilState"))
        return InvalidHandle;
    // Zero can mark an unknown comparison because none of GL's comparison functions has that
    // value.
    GLenum function = toGLComparison(description.comparisonFunction);
    if (!function) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadDepthStencilState: comparison %u is not a known value.",
                 description.comparisonFunction);
        return InvalidHandle;
    }
    GLDepthStencilState state;
    state.test = description.depthEnable != 0;
    state.write = description.depthWriteEnable != 0;
    state.function = function;
    return resources.add(resources.depthStencilStates, state);
}

// No GL object stands behind a state record, so removing it from its table is the whole release;
// the same holds for rasterizer and blend states. The drawing context holds its current states by
// value, not by handle.
void GLRenderTargets::releaseDepthStencilState(DepthStencilStateHandle handle)
{
    if (!HandleIsValid(handle) || !resources.requireRenderThread("releaseDepthStencilState"))
        return;
    GLDepthStencilState removed;
    resources.remove(resources.depthStencilStates, handle, removed, "releaseDepthStencilState");
}

RasterizerStateHandle GLRenderTargets::loadRasterizerState(const RasterizerStateDescription& description)
{
    if (!resources.requireRenderThread("loadRasterizerState"))
        return InvalidHandle;
    GLenum cullFace = toGLCullFace(description.cullMode);
    // Zero cannot mark the error here: it is GL_NONE, which in the record means no culling.
    if (cullFace == GL_INVALID_ENUM) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadRasterizerState: cull mode %d is not a known value.",
                 description.cullMode);
        return InvalidHandle;
    }
    GLRasterizerState state;
    state.polygonMode = description.wireframe ? GL_LINE : GL_FILL;
    state.cullFace = cullFace;
    state.frontFace = description.frontCounterClockwise ? GL_CCW : GL_CW;
    // The sense is inverted: depthClipEnable 0 gives depthClamp true, since GL stops clipping
    // against the near and far planes by clamping depth instead.
    state.depthClamp = description.depthClipEnable == 0;
    // The constant offset counts units of the depth resolution, which is what GL's units are.
    state.offsetUnits = description.depthBias;
    state.offsetFactor = description.slopeScaledDepthBias;
    state.offsetClamp = description.depthBiasClamp;
    state.scissor = description.scissorEnable != 0;
    return resources.add(resources.rasterizerStates, state);
}

void GLRenderTargets::releaseRasterizerState(RasterizerStateHandle handle)
{
    if (!HandleIsValid(handle) || !resources.requireRenderThread("releaseRasterizerState"))
        return;
    GLRasterizerState removed;
    resources.remove(resources.rasterizerStates, handle, removed, "releaseRasterizerState");
}

BlendStateHandle GLRenderTargets::loadBlendState(const BlendStateDescription& description)
{
    if (!resources.requireRenderThread("loadBlendState"))
        return InvalidHandle;
    GLBlendState state;
    state.enable = description.enable != 0;
    state.sourceColor = toGLBlendFactor(description.sourceBlend);
    state.destinationColor = toGLBlendFactor(description.destinationBlend);
    state.equationColor = toGLBlendEquation(description.operation);
    // Without separate alpha, the alpha fields of the description are not even converted, so
    // unknown values in them do no harm; alpha then repeats the colour factors and equation.
    bool separate = description.alphaSeparate != 0;
    state.sourceAlpha = separate ? toGLBlendFactor(description.sourceBlendAlpha) : state.sourceColor;
    state.destinationAlpha = separate ? toGLBlendFactor(description.destinationBlendAlpha) : state.destinationColor;
    state.equationAlpha = separate ? toGLBlendEquation(description.operationAlpha) : state.equationColor;
    // Keeps the four channel bits and drops the rest: 0x1F becomes 0xF, and 0xF0 becomes 0, which
    // writes no channel.
    state.writeMask = description.writeMask & 0xF;
    // Factors and equations mark an unknown value differently: GL_ZERO is 0 and a valid factor, so
    // factors need GL_INVALID_ENUM, while no blend equation is 0. A new conversion has to keep to
    // the matching one.
    if (state.sourceColor == GL_INVALID_ENUM || state.destinationColor == GL_INVALID_ENUM || !state.equationColor ||
        state.sourceAlpha == GL_INVALID_ENUM || state.destinationAlpha == GL_INVALID_ENUM || !state.equationAlpha) {
        VARN_LOG(logOpenGLDevice, Log::Error, "loadBlendState: a blend factor or operation is not a known value.");
        return InvalidHandle;
    }
    return resources.add(resources.blendStates, state);
}

void GLRenderTargets::releaseBlendState(BlendStateHandle handle)
{
    if (!HandleIsValid(handle) || !resources.requireRenderThread("releaseBlendState"))
        return;
    GLBlendState removed;
    resources.remove(resources.blendStates, handle, removed, "releaseBlendState");
}
} // namespace Varn
