/*
 * Carries out a renderer's per-frame commands on OpenGL: choosing targets, setting state and
 * shader inputs, drawing, copying, and mapping buffers. Handles are resolved through the shared
 * GLResources, and most binding changes go through the shared GLStateCache. Targets, effects,
 * textures and uniform buffers are bound when they are set, while vertex input and fixed-function
 * state are recorded and sent by prepareDraw just before a draw. Clears override parts of that
 * state and mark it dirty, so the next draw sends it again. initialize has to run with a current
 * GL context before the first draw, and shutdown while that context is still current.
 */
#include "GLImmediateContext.h"

#include "GLCheck.h"
#include "GLConversions.h"
#include "GLEffects.h"
#include "GLLog.h"

#include <algorithm>

namespace Varn
{
// Both references are kept, so the resources and the cache must outlive this object. The flag
// tells whether framebuffer 0 may be cleared or read while no render target is set.
GLImmediateContext::GLImmediateContext(GLResources& deviceResources, GLStateCache& stateCache, bool framebufferUsable)
    : resources(deviceResources), cache(stateCache), defaultFramebufferUsable(framebufferUsable)
{
}

GLImmediateContext::~GLImmediateContext() = default;

// The vertex array made here belongs to this object until shutdown. It must exist before
// resetState, which binds it.
void GLImmediateContext::initialize()
{
    glCreateVertexArrays(1, &emptyVertexArray);
    // emptyLayout stands in when no input layout is set, so prepareDraw can handle both cases
    // through one pointer.
    emptyLayout.vertexArray = emptyVertexArray;
    resetState();
}

void GLImmediateContext::shutdown()
{
    // Groups still open are popped, so that the driver's debug stack is left as deep as it was
    // before this object pushed onto it.
    while (pushedScopes > 0) {
        glPopDebugGroup();
        --pushedScopes;
    }
    // Unbinding through the cache before the delete keeps the cache from remembering a name that
    // GL may hand out again.
    cache.bindVertexArray(0);
    glDeleteVertexArrays(1, &emptyVertexArray);
    emptyVertexArray = 0;
}

// Reports an error that would otherwise repeat with each draw. The caller owns the flag, so each
// kind of error has its own, and the format must take exactly one string: the operation.
void GLImmediateContext::logOnce(bool& logged, const char* format, const char* operation)
{
    if (logged)
        return;
    logged = true;
    VARN_LOG(logOpenGLDevice, Log::Error, format, operation);
}

// --- scopes

void GLImmediateContext::beginScope(StringView name)
{
    // Two counters are kept: scopeDepth counts the open scopes, pushedScopes those the driver
    // knows of. pushedScopes does not exceed scopeDepth here, and the two differ once the driver's
    // stack is full.
    if (!resources.requireRenderThread("beginScope"))
        return;
    // Groups deeper than the driver's stack are counted but not pushed, so that every
    // endScope still finds its partner.
    if (pushedScopes == scopeDepth && pushedScopes + 1 < static_cast<uint32_t>(resources.limits.maxDebugGroupDepth)) {
        // GL requires the message length to be below its limit, hence the minus one. The length is
        // passed explicitly, so the name needs no terminating zero, and a longer name is cut.
        size_t limit = resources.limits.maxDebugMessageLength > 1 ? resources.limits.maxDebugMessageLength - 1 : 0;
        glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, static_cast<GLsizei>(std::min(name.size(), limit)),
                         name.data());
        // The driver's default group takes one entry of its stack. With a limit of 64, the test
        // passes while pushedScopes is at most 62, so 63 scopes are pushed and the 64th is just
        // counted.
        ++pushedScopes;
    }
    ++scopeDepth;
}

void GLImmediateContext::endScope()
{
    if (!resources.requireRenderThread("endScope"))
        return;
    // An endScope without a beginScope stops here; otherwise the unsigned counter would wrap
    // around.
    if (scopeDepth == 0) {
        VARN_LOG(logOpenGLDevice, Log::Error, "endScope: no scope is open.");
        return;
    }
    --scopeDepth;
    // Scopes that were not pushed are the innermost ones and close first. With 65 open and 63
    // pushed, two calls bring the depth to 63 without a pop, and the third brings it to 62 and
    // pops.
    if (pushedScopes > scopeDepth) {
        glPopDebugGroup();
        --pushedScopes;
    }
}

// --- targets

GLRenderTarget* GLImmediateContext::getBoundTarget(const char* operation)
{
    // A null result stands for the default framebuffer. Callers decide for themselves whether that
    // is acceptable.
    if (!HandleIsValid(target))
        return nullptr;
    // A target may have been released since it was set. Its handle is then dropped, so later calls
    // treat the context as having no target instead of resolving the stale handle again.
    GLRenderTarget* bound = resources.resolve(resources.renderTargets, target, operation);
    if (!bound)
        target = NoHandle;
    return bound;
}

void GLImmediateContext::setRenderTargets(RenderTargetHandle targetHandle, DepthStencilTargetHandle depthHandle)
{
    if (!resources.requireRenderThread("setRenderTargets"))
        return;
    // This comes before any handle is resolved, so no collection falls between getting a pointer
    // below and using it.
    resources.collectDeferredDeletions();
    GLRenderTarget* bound = nullptr;
    if (HandleIsValid(targetHandle)) {
        bound = resources.resolve(resources.renderTargets, targetHandle, "setRenderTargets");
    }
    // A handle that is absent and one that does not resolve both end at the default framebuffer.
    // The depth handle is then ignored.
    if (!bound) {
        if (HandleIsValid(depthHandle) && !HandleIsValid(targetHandle)) {
            VARN_LOG(logOpenGLDevice, Log::Error,
                     "setRenderTargets: a depth-stencil target cannot go with the default target.");
        }
        target = NoHandle;
        cache.bindFramebuffer(0);
        return;
    }

    DepthStencilTargetHandle wanted = NoHandle;
    GLuint renderbuffer = 0;
    if (HandleIsValid(depthHandle)) {
        GLDepthStencilTarget* depth = resources.resolve(resources.depthStencilTargets, depthHandle, "setRenderTargets");
        // Attachments with different sample counts would make the framebuffer incomplete. A depth
        // target that does not match is dropped, and the colour target is still set, without
        // depth.
        if (depth && depth->samples != bound->samples) {
            VARN_LOG(logOpenGLDevice, Log::Error,
                     "setRenderTargets: the depth-stencil target has %u samples, the render target %u.", depth->samples,
                     bound->samples);
            depth = nullptr;
        }
        if (depth && (depth->width != bound->width || depth->height != bound->height)) {
            VARN_LOG(logOpenGLDevice, Log::Error,
                     "setRenderTargets: the depth-stencil target is %d x %d, the render target %d x %d.", depth->width,
                     depth->height, bound->width, bound->height);
            depth = nullptr;
        }
        if (depth) {
            wanted = depthHandle;
            renderbuffer = depth->renderbuffer;
        }
    }
    // The attachment is stored in the framebuffer object and survives a switch to another target,
    // so attachedDepth saves repeating the call for the same pair. With no usable depth target,
    // renderbuffer is 0, which detaches the old one.
    if (bound->attachedDepth != wanted) {
        glNamedFramebufferRenderbuffer(bound->framebuffer, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
        bound->attachedDepth = wanted;
    }
    target = targetHandle;
    cache.bindFramebuffer(bound->framebuffer);
    VARN_GL_CHECK("setting render targets");
}

void GLImmediateContext::setViewport(float x, float y, float width, float height)
{
    if (!resources.requireRenderThread("setViewport"))
        return;
    // The tests are negated so that a NaN, which fails every comparison, is refused along with
    // negative sizes. A size of zero passes.
    if (!(width >= 0) || !(height >= 0)) {
        VARN_LOG(logOpenGLDevice, Log::Error, "setViewport: the size %g x %g is negative.", width, height);
        return;
    }
    cache.setViewport(x, y, width, height);
}

void GLImmediateContext::clearRenderTarget(const float color[4])
{
    if (!resources.requireRenderThread("clearRenderTarget"))
        return;
    // A null target is acceptable here as long as framebuffer 0 may be used; the clear then goes
    // to that framebuffer.
    GLRenderTarget* bound = getBoundTarget("clearRenderTarget");
    if (!bound && !defaultFramebufferUsable) {
        VARN_LOG(logOpenGLDevice, Log::Error, "clearRenderTarget: no render target is set.");
        return;
    }
    // A clear covers the whole target and every channel, whatever the scissor and write mask.
    cache.setCapability(GLStateCache::ScissorTest, false);
    cache.setColorMask(0xF);
    // The scissor and write mask no longer match the stored states. The flag makes the next draw
    // send those states again; without it the draw would run unclipped and with all channels
    // writable.
    fixedFunctionDirty = true;
    if (bound) {
        // The index selects a draw buffer, and one call clears one of them. A target with three
        // textures takes three calls, all with the same colour.
        for (uint32_t i = 0; i < bound->count; ++i) {
            glClearNamedFramebufferfv(bound->framebuffer, GL_COLOR, static_cast<GLint>(i), color);
        }
    } else {
        glClearNamedFramebufferfv(0, GL_COLOR, 0, color);
    }
    VARN_GL_CHECK("clearing a render target");
}

void GLImmediateContext::clearDepth(float depth)
{
    if (!resources.requireRenderThread("clearDepth"))
        return;
    GLRenderTarget* bound = getBoundTarget("clearDepth");
    // The condition depends on the target: a set target needs an attached depth buffer, while the
    // default framebuffer just has to be usable.
    if (bound ? bound->attachedDepth == NoHandle : !defaultFramebufferUsable) {
        VARN_LOG(logOpenGLDevice, Log::Error, "clearDepth: no depth-stencil target is set.");
        return;
    }
    cache.setCapability(GLStateCache::ScissorTest, false);
    // GL applies the depth write mask to clears as well. If the last draw had depth writes off,
    // the clear would change nothing.
    cache.setDepthMask(true);
    fixedFunctionDirty = true;
    glClearNamedFramebufferfv(bound ? bound->framebuffer : 0, GL_DEPTH, 0, &depth);
    VARN_GL_CHECK("clearing a depth target");
}

// --- fixed-function states

void GLImmediateContext::setDepthStencilState(DepthStencilStateHandle state)
{
    if (!resources.requireRenderThread("setDepthStencilState"))
        return;
    GLDepthStencilState* found =
        HandleIsValid(state) ? resources.resolve(resources.depthStencilStates, state, "setDepthStencilState") : nullptr;
    // The state is copied, so releasing the handle afterwards does not affect later draws. No
    // handle, or one that does not resolve, selects the default-constructed state.
    depthStencilState = found ? *found : GLDepthStencilState{};
    fixedFunctionDirty = true;
}

// The second argument is accepted but has no effect. As with the other two state setters, GL sees
// nothing until the next draw.
void GLImmediateContext::setBlendState(BlendStateHandle state, uint32_t)
{
    if (!resources.requireRenderThread("setBlendState"))
        return;
    GLBlendState* found =
        HandleIsValid(state) ? resources.resolve(resources.blendStates, state, "setBlendState") : nullptr;
    blendState = found ? *found : GLBlendState{};
    fixedFunctionDirty = true;
}

void GLImmediateContext::setRasterizerState(RasterizerStateHandle state)
{
    if (!resources.requireRenderThread("setRasterizerState"))
        return;
    GLRasterizerState* found =
        HandleIsValid(state) ? resources.resolve(resources.rasterizerStates, state, "setRasterizerState") : nullptr;
    // Calling this several times between draws costs no GL calls; the last state set is the one
    // applied.
    rasterizerState = found ? *found : GLRasterizerState{};
    fixedFunctionDirty = true;
}

// Sends the three recorded states to the cache in one go. It runs from prepareDraw and resetState,
// and returns at once if nothing has changed since the last run.
void GLImmediateContext::applyFixedFunctionState()
{
    if (!fixedFunctionDirty)
        return;
    fixedFunctionDirty = false;
    const GLRasterizerState& raster = rasterizerState;
    cache.setCapability(GLStateCache::CullFace, raster.cullFace != GL_NONE);
    // GL_NONE is not a face that glCullFace accepts. It is expressed by turning culling off, and
    // the face set earlier stays as it was.
    if (raster.cullFace != GL_NONE)
        cache.setCullFace(raster.cullFace);
    cache.setFrontFace(raster.frontFace);
    cache.setPolygonMode(raster.polygonMode);
    cache.setCapability(GLStateCache::DepthClamp, raster.depthClamp);
    // Either a slope factor or constant units turn the offset on; a clamp alone does not. A factor
    // of 1.5 with 0 units enables it, while 0 and 0 with a clamp of 0.01 leaves it off.
    bool offset = raster.offsetUnits != 0 || raster.offsetFactor != 0;
    // GL has a separate switch for each polygon mode. Setting all three alike makes the offset
    // work whether polygons are filled, drawn as lines or drawn as points.
    cache.setCapability(GLStateCache::PolygonOffsetFill, offset);
    cache.setCapability(GLStateCache::PolygonOffsetLine, offset);
    cache.setCapability(GLStateCache::PolygonOffsetPoint, offset);
    if (offset) {
        cache.setPolygonOffset(raster.offsetFactor, raster.offsetUnits, raster.offsetClamp,
                               resources.limits.polygonOffsetClamp);
    }
    cache.setCapability(GLStateCache::ScissorTest, raster.scissor);

    cache.setCapability(GLStateCache::DepthTest, depthStencilState.test);
    cache.setDepthMask(depthStencilState.write);
    cache.setDepthFunction(depthStencilState.function);

    const GLBlendState& blend = blendState;
    cache.setCapability(GLStateCache::Blend, blend.enable);
    if (blend.enable) {
        cache.setBlendEquation(blend.equationColor, blend.equationAlpha);
        cache.setBlendFunction(blend.sourceColor, blend.destinationColor, blend.sourceAlpha, blend.destinationAlpha);
    }
    // The write mask is sent outside the branch because it limits colour writes even when blending
    // is off.
    cache.setColorMask(blend.writeMask);
}

// --- effect and vertex input

void GLImmediateContext::setEffect(EffectHandle effectHandle)
{
    if (!resources.requireRenderThread("setEffect"))
        return;
    GLEffect* found =
        HandleIsValid(effectHandle) ? resources.resolve(resources.effects, effectHandle, "setEffect") : nullptr;
    // A handle that does not resolve clears the effect rather than keeping the old one. Draws are
    // then refused by prepareDraw instead of running with the wrong program.
    effect = found ? effectHandle : NoHandle;
    cache.useProgram(found ? found->program : 0);
}

void GLImmediateContext::setInputLayout(InputLayoutHandle layout)
{
    if (!resources.requireRenderThread("setInputLayout"))
        return;
    // Only the handle is stored. prepareDraw looks the layout up again, so one released in the
    // meantime is noticed there.
    bool found = HandleIsValid(layout) && resources.resolve(resources.inputLayouts, layout, "setInputLayout");
    inputLayout = found ? layout : NoHandle;
}

// Fills streams 0 to count - 1 and leaves higher streams as they were. Buffers, strides and
// offsets are paired with the layout at draw time, so they may be set before or after it.
void GLImmediateContext::setVertexBuffers(const VertexBufferHandle* buffers, uint32_t count, const uint32_t* strides,
                                          const uint32_t* offsets)
{
    if (!resources.requireRenderThread("setVertexBuffers"))
        return;
    // A count of 0 with no array is valid and changes nothing. A count above the maximum is
    // refused whole, since the loop would write past the member arrays.
    if (count > MaxVertexStreams || (count > 0 && !buffers)) {
        VARN_LOG(logOpenGLDevice, Log::Error, "setVertexBuffers: %u streams given; the device feeds 0 to %u.", count,
                 MaxVertexStreams);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        bool found =
            HandleIsValid(buffers[i]) && resources.resolve(resources.vertexBuffers, buffers[i], "setVertexBuffers");
        vertexBuffers[i] = found ? buffers[i] : NoHandle;
        // A stride of 0, which is also what a missing array gives, means that prepareDraw takes
        // the layout's own stride.
        vertexStrides[i] = strides ? strides[i] : 0;
        vertexOffsets[i] = offsets ? offsets[i] : 0;
    }
}

void GLImmediateContext::setIndexBuffer(IndexBufferHandle buffer, uint32_t size, uint32_t offset)
{
    if (!resources.requireRenderThread("setIndexBuffer"))
        return;
    if (!HandleIsValid(buffer)) {
        indexBuffer = NoHandle;
        return;
    }
    GLIndexBuffer* found = resources.resolve(resources.indexBuffers, buffer, "setIndexBuffer");
    // A size of 0 is exempt from the check, as it asks for the size stored with the buffer.
    if (found && size != 0 && toGLIndexType(size) == 0) {
        VARN_LOG(logOpenGLDevice, Log::Error, "setIndexBuffer: indices of %u bytes; the device takes 2 or 4.", size);
        found = nullptr;
    }
    indexBuffer = found ? buffer : NoHandle;
    // With a buffer made for 4-byte indices, a size of 0 gives 4 and a size of 2 gives 2. Without
    // a usable buffer the size goes back to 2, the value resetState sets.
    indexSize = found ? (size ? size : found->indexSize) : 2;
    indexOffset = offset;
}

void GLImmediateContext::setConstantBuffer(ConstantBufferBindingHandle binding, BufferHandle buffer, size_t offset,
                                           size_t size)
{
    if (!HandleIsValid(binding) || !resources.requireRenderThread("setConstantBuffer"))
        return;
    uint16_t index = 0;
    // The binding leads to the effect that owns the block, which need not be the one currently
    // set. The index is checked against that effect's own list.
    GLEffect* owner =
        resources.resolveBinding(binding, GLObjectKind::ConstantBufferBinding, "setConstantBuffer", index);
    if (!owner || index >= owner->blocks.size())
        return;
    GLUniformBlock& block = owner->blocks[index];
    if (!HandleIsValid(buffer)) {
        // Passing no buffer empties the binding point. A buffer handle that fails to resolve below
        // leaves the earlier binding in place.
        cache.bindUniformBuffer(block.bindingPoint, 0, 0, 0);
        return;
    }
    GLBuffer* found = resources.resolve(resources.buffers, buffer, "setConstantBuffer");
    if (!found)
        return;
    // A size of 0 means the rest of the buffer: 1024 bytes with an offset of 256 give a range of
    // 768. At or past the end the range is 0, which avoids an unsigned wrap, and the next test
    // refuses the offset.
    uint64_t range = size ? size : (offset < found->size ? found->size - offset : 0);
    // GL accepts uniform ranges only at multiples of the driver's alignment: with 256, an offset
    // of 512 passes and 128 is refused. The max keeps a reported alignment of 0 from causing a
    // division by zero.
    if (offset >= found->size || offset + range > found->size ||
        offset % static_cast<size_t>(std::max(resources.limits.uniformBufferOffsetAlignment, 1)) != 0) {
        VARN_LOG(logOpenGLDevice, Log::Error,
                 "setConstantBuffer: bytes %zu to %llu lie outside the %llu-byte buffer or are misaligned.", offset,
                 static_cast<unsigned long long>(offset + range), static_cast<unsigned long long>(found->size));
        return;
    }
    // A block that needs 256 bytes but is given 192 ends up with an empty binding point. The error
    // is logged once per block, as this call may come every frame.
    if (block.requiredSize > range) {
        // Bound anyway, the block would read past the buffer: it is left without a buffer.
        if (!block.sizeErrorLogged) {
            block.sizeErrorLogged = true;
            VARN_LOG(logOpenGLDevice, Log::Error,
                     "setConstantBuffer: uniform block \"%s\" needs %llu bytes; the buffer gives %llu.",
                     block.name.c_str(), static_cast<unsigned long long>(block.requiredSize),
                     static_cast<unsigned long long>(range));
        }
        cache.bindUniformBuffer(block.bindingPoint, 0, 0, 0);
        return;
    }
    cache.bindUniformBuffer(block.bindingPoint, found->name, static_cast<GLintptr>(offset),
                            static_cast<GLsizeiptr>(range));
}

// --- textures and samplers

void GLImmediateContext::bindTextureUnit(uint32_t unit, TextureHandle texture, const char* operation)
{
    // The unit may come from a caller's slot number, so it is checked against the driver's limit
    // before it reaches the cache.
    if (unit >= static_cast<uint32_t>(resources.limits.maxTextureUnits)) {
        VARN_LOG(logOpenGLDevice, Log::Error, "%s: unit %u is beyond the driver's %d units.", operation, unit,
                 resources.limits.maxTextureUnits);
        return;
    }
    if (!HandleIsValid(texture)) {
        cache.bindTexture(unit, NoHandle, 0);
        return;
    }
    GLTextureView view;
    // useTexture fills the view with the GL name to bind. If it fails, the unit keeps its earlier
    // texture.
    if (!resources.useTexture(texture, operation, view))
        return;
    cache.bindTexture(unit, texture, view.name);
}

void GLImmediateContext::bindSamplerUnit(uint32_t unit, SamplerStateHandle sampler, const char* operation)
{
    // GL attaches sampler objects to texture units, so samplers and textures share one numbering
    // and one limit.
    if (unit >= static_cast<uint32_t>(resources.limits.maxTextureUnits)) {
        VARN_LOG(logOpenGLDevice, Log::Error, "%s: unit %u is beyond the driver's %d units.", operation, unit,
                 resources.limits.maxTextureUnits);
        return;
    }
    if (!HandleIsValid(sampler)) {
        cache.bindSampler(unit, 0);
        return;
    }
    GLSamplerState* found = resources.resolve(resources.samplerStates, sampler, operation);
    if (found)
        cache.bindSampler(unit, found->name);
}

void GLImmediateContext::setTexture(TextureBindingHandle binding, TextureHandle texture)
{
    if (!HandleIsValid(binding) || !resources.requireRenderThread("setTexture"))
        return;
    uint16_t unit = 0;
    if (!resources.resolveBinding(binding, GLObjectKind::TextureBinding, "setTexture", unit))
        return;
    bindTextureUnit(unit, texture, "setTexture");
}

void GLImmediateContext::setTextureByName(StringView name, uint32_t slot, TextureHandle texture)
{
    if (!resources.requireRenderThread("setTextureByName"))
        return;
    // With no effect set, or one since released, current is null and getUnit has just the name and
    // the slot to go by.
    GLEffect* current = HandleIsValid(effect) ? resources.effects.find(effect) : nullptr;
    bindTextureUnit(GLEffects::getUnit(current, name, slot), texture, "setTextureByName");
}

void GLImmediateContext::setSamplerState(SamplerStateBindingHandle binding, SamplerStateHandle sampler)
{
    if (!HandleIsValid(binding) || !resources.requireRenderThread("setSamplerState"))
        return;
    uint16_t unit = 0;
    if (!resources.resolveBinding(binding, GLObjectKind::SamplerStateBinding, "setSamplerState", unit))
        return;
    bindSamplerUnit(unit, sampler, "setSamplerState");
}

void GLImmediateContext::setSamplerStateByName(StringView name, uint32_t slot, SamplerStateHandle sampler)
{
    if (!resources.requireRenderThread("setSamplerStateByName"))
        return;
    // The lookup is the same as for setTextureByName, so a texture and a sampler given the same
    // name and slot reach the same unit.
    GLEffect* current = HandleIsValid(effect) ? resources.effects.find(effect) : nullptr;
    bindSamplerUnit(GLEffects::getUnit(current, name, slot), sampler, "setSamplerStateByName");
}

// --- variables

namespace
{
// Lists the uniform types that an int may be written to. Types not named here, such as integer
// vectors, are accepted only if they count as samplers.
bool acceptsInt(GLenum type)
{
    switch (type) {
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_BOOL:
        return true;
    case GL_FLOAT:
    case GL_FLOAT_VEC2:
    case GL_FLOAT_VEC3:
    case GL_FLOAT_VEC4:
    case GL_FLOAT_MAT4:
        return false;
    default:
        return GLEffects::isSamplerType(type); // sampler uniforms take their unit as an int
    }
}

// Int calls accept a family of types, all others need an exact match: a float is refused for a
// vec4 uniform, while an int may go to a bool or a sampler.
bool accepts(GLenum wanted, GLenum type)
{
    return wanted == GL_INT ? acceptsInt(type) : wanted == type;
}
} // namespace

// Returns the uniform and writes the program that owns it, or returns null and leaves program
// untouched. Since the setters name the program in each call, a variable can be set on an effect
// that is not the current one.
GLUniform* GLImmediateContext::findVariable(VariableBindingHandle binding, GLenum wantedType, const char* operation,
                                            GLuint& program)
{
    if (!HandleIsValid(binding) || !resources.requireRenderThread(operation))
        return nullptr;
    uint16_t index = 0;
    GLEffect* owner = resources.resolveBinding(binding, GLObjectKind::VariableBinding, operation, index);
    if (!owner || index >= owner->uniforms.size())
        return nullptr;
    GLUniform& uniform = owner->uniforms[index];
    if (!accepts(wantedType, uniform.type)) {
        // The flag lives in the uniform, so a wrong type is reported once per uniform and not on
        // each call.
        if (!uniform.typeErrorLogged) {
            uniform.typeErrorLogged = true;
            VARN_LOG(logOpenGLDevice, Log::Error, "%s: uniform \"%s\" has GL type 0x%04x, which this call cannot set.",
                     operation, uniform.name.c_str(), uniform.type);
        }
        return nullptr;
    }
    program = owner->program;
    return &uniform;
}

// Does the same job as findVariable, but searches by name in the effect currently set, so
// setEffect has to come first.
GLUniform* GLImmediateContext::findNamedUniform(StringView name, GLenum wantedType, const char* operation,
                                                GLuint& program)
{
    if (!resources.requireRenderThread(operation))
        return nullptr;
    GLEffect* current = HandleIsValid(effect) ? resources.effects.find(effect) : nullptr;
    if (!current) {
        // The name is a view that may lack a terminating zero, so its length is passed to the
        // format.
        VARN_LOG(logOpenGLDevice, Log::Error, "%s: no effect is set to look \"%.*s\" up on.", operation,
                 static_cast<int>(name.size()), name.data());
        return nullptr;
    }
    GLUniform& uniform = GLEffects::findUniform(*current, name);
    // A uniform the compiler removed as unused is no error: there is nothing to set.
    if (uniform.location < 0)
        return nullptr;
    if (!accepts(wantedType, uniform.type)) {
        if (!uniform.typeErrorLogged) {
            uniform.typeErrorLogged = true;
            VARN_LOG(logOpenGLDevice, Log::Error, "%s: uniform \"%s\" has GL type 0x%04x, which this call cannot set.",
                     operation, uniform.name.c_str(), uniform.type);
        }
        return nullptr;
    }
    program = current->program;
    return &uniform;
}

void GLImmediateContext::setVariableInt(VariableBindingHandle binding, int value)
{
    GLuint program = 0;
    GLUniform* uniform = findVariable(binding, GL_INT, "setVariableInt", program);
    if (!uniform)
        return;
    // GL refuses the signed call on an unsigned uniform. The cast keeps the bits, so -1 arrives as
    // 4294967295. Bool and sampler uniforms take the signed call.
    if (uniform->type == GL_UNSIGNED_INT) {
        glProgramUniform1ui(program, uniform->location, static_cast<GLuint>(value));
    } else {
        glProgramUniform1i(program, uniform->location, value);
    }
}

void GLImmediateContext::setVariableFloat(VariableBindingHandle binding, float value)
{
    GLuint program = 0;
    GLUniform* uniform = findVariable(binding, GL_FLOAT, "setVariableFloat", program);
    if (uniform)
        glProgramUniform1f(program, uniform->location, value);
}

void GLImmediateContext::setMatrix(StringView name, const float matrix[16])
{
    GLuint program = 0;
    // The 16 floats are passed untransposed, so GL reads them column by column: matrix[0] to
    // matrix[3] form the first column and matrix[4] starts the second.
    GLUniform* uniform = findNamedUniform(name, GL_FLOAT_MAT4, "setMatrix", program);
    if (uniform)
        glProgramUniformMatrix4fv(program, uniform->location, 1, GL_FALSE, matrix);
}

void GLImmediateContext::setVector4(StringView name, const float vector[4])
{
    GLuint program = 0;
    // The type must be exactly vec4; a vec3 uniform is refused rather than given the first three
    // values.
    GLUniform* uniform = findNamedUniform(name, GL_FLOAT_VEC4, "setVector4", program);
    if (uniform)
        glProgramUniform4fv(program, uniform->location, 1, vector);
}

// --- draws

bool GLImmediateContext::prepareDraw(bool indexed, const char* operation)
{
    // Checks everything a draw depends on and brings GL up to date. After a false result no draw
    // may follow, though streams handled before the failure keep their new bindings.
    if (!resources.requireRenderThread(operation))
        return false;
    resources.collectDeferredDeletions();
    GLEffect* current = HandleIsValid(effect) ? resources.effects.find(effect) : nullptr;
    if (!current) {
        logOnce(drawWithoutEffectLogged, "%s: no effect is set; nothing is drawn.", operation);
        return false;
    }
    // Called for its side effect: a target released since it was set has its handle dropped.
    if (HandleIsValid(target))
        getBoundTarget(operation);

    // Without an input layout the draw uses the empty vertex array, which suits shaders that build
    // their vertices from the vertex number alone. GL's core profile does not draw without some
    // vertex array bound.
    GLInputLayout* layout = &emptyLayout;
    if (HandleIsValid(inputLayout)) {
        layout = resources.inputLayouts.find(inputLayout);
        if (!layout) {
            logOnce(missingLayoutLogged, "%s: the input layout was released; nothing is drawn.", operation);
            return false;
        }
    }
    cache.bindVertexArray(layout->vertexArray);
    // Only streams the layout reads are checked, so unused ones may stay empty or hold released
    // buffers.
    for (uint32_t stream = 0; stream < layout->streamCount; ++stream) {
        VertexBufferHandle handle = vertexBuffers[stream];
        GLVertexBuffer* buffer =
            HandleIsValid(handle) ? resources.resolve(resources.vertexBuffers, handle, operation) : nullptr;
        if (!buffer) {
            VARN_LOG(logOpenGLDevice, Log::Error, "%s: the input layout reads stream %u, which has no vertex buffer.",
                     operation, stream);
            return false;
        }
        // A stride given to setVertexBuffers wins over the layout's. With 32 in the layout, a
        // given 0 results in 32 and a given 48 in 48.
        uint32_t stride = vertexStrides[stream] ? vertexStrides[stream] : layout->strides[stream];
        // Vertex buffer bindings are part of the vertex array, so each layout remembers its own.
        // Switching between two layouts then sends nothing while their buffers stay the same.
        // These fields must change together with the GL call, or a later draw would read from the
        // wrong buffer.
        if (layout->boundBuffers[stream] != handle || layout->boundOffsets[stream] != vertexOffsets[stream] ||
            layout->boundStrides[stream] != stride) {
            glVertexArrayVertexBuffer(layout->vertexArray, stream, buffer->name, vertexOffsets[stream],
                                      static_cast<GLsizei>(stride));
            layout->boundBuffers[stream] = handle;
            layout->boundOffsets[stream] = vertexOffsets[stream];
            layout->boundStrides[stream] = stride;
        }
    }
    if (indexed) {
        GLIndexBuffer* buffer =
            HandleIsValid(indexBuffer) ? resources.resolve(resources.indexBuffers, indexBuffer, operation) : nullptr;
        if (!buffer) {
            VARN_LOG(logOpenGLDevice, Log::Error, "%s: no index buffer is set.", operation);
            return false;
        }
        // The index buffer is also stored in the vertex array, so it is tracked per layout and not
        // in the cache.
        if (layout->boundIndexBuffer != indexBuffer) {
            glVertexArrayElementBuffer(layout->vertexArray, buffer->name);
            layout->boundIndexBuffer = indexBuffer;
        }
    }
    // This comes last, so a draw refused above leaves the dirty flag set and the next one still
    // sends the state.
    applyFixedFunctionState();
    return true;
}

void GLImmediateContext::draw(uint32_t primitiveType, uint32_t startVertex, uint32_t vertexCount)
{
    GLenum mode = toGLPrimitive(primitiveType);
    if (mode == GL_INVALID_ENUM) {
        VARN_LOG(logOpenGLDevice, Log::Error, "draw: primitive type %u is not a known value.", primitiveType);
        return;
    }
    // The zero test comes first, so an empty draw neither changes bindings nor reports a missing
    // effect.
    if (vertexCount == 0 || !prepareDraw(false, "draw"))
        return;
    glDrawArrays(mode, static_cast<GLint>(startVertex), static_cast<GLsizei>(vertexCount));
    VARN_GL_CHECK("drawing");
}

// Draws indexCount indices, or all from startIndex to the end of the buffer when indexCount is 0.
// GL adds baseVertex to each index before fetching the vertex.
void GLImmediateContext::drawIndexed(uint32_t primitiveType, uint32_t startIndex, uint32_t indexCount,
                                     int32_t baseVertex)
{
    GLenum mode = toGLPrimitive(primitiveType);
    if (mode == GL_INVALID_ENUM) {
        VARN_LOG(logOpenGLDevice, Log::Error, "drawIndexed: primitive type %u is not a known value.", primitiveType);
        return;
    }
    if (!prepareDraw(true, "drawIndexed"))
        return;
    // prepareDraw has just resolved this same handle, so the result is used without a null test.
    // Moving this above that call would break the guarantee.
    GLIndexBuffer* buffer = resources.indexBuffers.find(indexBuffer);
    // A 1000-byte buffer with an offset of 200 and 2-byte indices has (1000 - 200) / 2 = 400
    // indices available. An offset at or past the end gives 0.
    uint64_t available = buffer->size > indexOffset ? (buffer->size - indexOffset) / indexSize : 0;
    // With 400 available and a startIndex of 100, an indexCount of 0 becomes 300.
    uint64_t count = indexCount ? indexCount : (startIndex < available ? available - startIndex : 0);
    // The sum is made in 64 bits, so a large startIndex and count cannot wrap around to a small
    // number and pass.
    if (static_cast<uint64_t>(startIndex) + count > available) {
        VARN_LOG(logOpenGLDevice, Log::Error, "drawIndexed: indices %u to %llu lie beyond the %llu of the buffer.",
                 startIndex, static_cast<unsigned long long>(startIndex + count),
                 static_cast<unsigned long long>(available));
        return;
    }
    // Reached with a zero count when startIndex equals the number available, such as 400 of 400.
    // Nothing is left to draw, and that is no error.
    if (count == 0)
        return;
    // With an offset of 200, a startIndex of 100 and 2-byte indices, the draw begins at byte 400.
    uintptr_t byteOffset = indexOffset + static_cast<uintptr_t>(startIndex) * indexSize;
    // The bound index buffer is addressed by a byte offset passed as a pointer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const void* indices = reinterpret_cast<const void*>(byteOffset);
    glDrawElementsBaseVertex(mode, static_cast<GLsizei>(count), toGLIndexType(indexSize), indices, baseVertex);
    VARN_GL_CHECK("drawing indexed");
}

// --- copies and maps

void GLImmediateContext::copyToBuffer(BufferHandle bufferHandle, int x, int y, int width, int height,
                                      uint32_t attachment)
{
    if (!resources.requireRenderThread("copyToBuffer"))
        return;
    if (!HandleIsValid(bufferHandle)) {
        VARN_LOG(logOpenGLDevice, Log::Error, "copyToBuffer: no buffer to copy into.");
        return;
    }
    GLBuffer* buffer = resources.resolve(resources.buffers, bufferHandle, "copyToBuffer");
    if (!buffer)
        return;
    // GL cannot write into a buffer that is mapped in the ordinary way, so the copy has to wait
    // for unmap.
    if (!buffer->readable || buffer->mapped) {
        VARN_LOG(logOpenGLDevice, Log::Error, "copyToBuffer: the buffer is %s.",
                 buffer->mapped ? "mapped" : "not a read-back buffer");
        return;
    }
    GLRenderTarget* bound = getBoundTarget("copyToBuffer");
    // These values describe the default framebuffer. Its size is not looked up: the requested size
    // stands in for it, so the range test below passes just copies that start at (0, 0).
    Format format = Format::R8G8B8A8_UNORM;
    GLuint framebuffer = 0;
    int targetWidth = width;
    int targetHeight = height;
    if (bound) {
        if (attachment >= bound->count) {
            VARN_LOG(logOpenGLDevice, Log::Error, "copyToBuffer: the render target has %u textures, not %u.",
                     bound->count, attachment + 1);
            return;
        }
        // glReadPixels does not work on a multisampled framebuffer; resolveRenderTarget makes the
        // single-sample copy it needs.
        if (bound->samples > 1) {
            VARN_LOG(logOpenGLDevice, Log::Error,
                     "copyToBuffer: the render target is multisampled; resolve it into a single-sample target first.");
            return;
        }
        format = bound->formats[attachment];
        framebuffer = bound->framebuffer;
        targetWidth = bound->width;
        targetHeight = bound->height;
    } else if (!defaultFramebufferUsable || attachment != 0) {
        VARN_LOG(logOpenGLDevice, Log::Error, "copyToBuffer: no render target is set.");
        return;
    }
    const FormatInfo* info = findFormat(format);
    // A negative width is raised to 0 before the conversion, as it would turn into a huge unsigned
    // number. A width of 256 at 4 bytes per texel gives 1024 bytes per row, so 128 rows need
    // 131072 bytes.
    uint64_t rowPitch = static_cast<uint64_t>(std::max(width, 0)) * info->bytesPerTexel;
    // The edges are tested by subtraction because x + width could overflow an int. On a target 256
    // wide, a width of 64 allows x up to 192.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x > targetWidth - width || y > targetHeight - height ||
        rowPitch * static_cast<uint64_t>(height) > buffer->size) {
        VARN_LOG(logOpenGLDevice, Log::Error,
                 "copyToBuffer: %d x %d texels at (%d, %d) do not fit the %d x %d target or the %llu-byte buffer.",
                 width, height, x, y, targetWidth, targetHeight, static_cast<unsigned long long>(buffer->size));
        return;
    }
    cache.bindFramebuffer(framebuffer);
    // The read buffer belongs to the framebuffer object. readAttachment mirrors it, and
    // resolveRenderTarget relies on the same field, so both places must keep it in step with GL.
    if (bound && bound->readAttachment != attachment) {
        glNamedFramebufferReadBuffer(framebuffer, GL_COLOR_ATTACHMENT0 + attachment);
        bound->readAttachment = attachment;
    }
    // While a pack buffer is bound, the null pointer given to glReadPixels means byte 0 of that
    // buffer, and the driver can copy without making the CPU wait.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer->name);
    glReadPixels(x, y, width, height, info->glFormat, info->glType, nullptr);
    // Left bound, the buffer would make a later glReadPixels take its client pointer as an offset
    // into it.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Kept for map, which hands it to the reader so that rows can be found in the copied data.
    buffer->rowPitch = static_cast<uint32_t>(rowPitch);
    VARN_GL_CHECK("copying a target into a buffer");
}

void GLImmediateContext::resolveRenderTarget(RenderTargetHandle sourceHandle, RenderTargetHandle destinationHandle)
{
    if (!resources.requireRenderThread("resolveRenderTarget"))
        return;
    GLRenderTarget* source = HandleIsValid(sourceHandle)
                                 ? resources.resolve(resources.renderTargets, sourceHandle, "resolveRenderTarget")
                                 : nullptr;
    GLRenderTarget* destination =
        HandleIsValid(destinationHandle)
            ? resources.resolve(resources.renderTargets, destinationHandle, "resolveRenderTarget")
            : nullptr;
    if (!source || !destination) {
        VARN_LOG(logOpenGLDevice, Log::Error,
                 "resolveRenderTarget: the source and the destination must be render targets.");
        return;
    }
    // A multisampled blit cannot scale or convert, so size and format must agree. Only the first
    // format is compared because only attachment 0 is copied. A single-sample source passes too
    // and is simply copied.
    if (destination->samples != 1 || source->width != destination->width || source->height != destination->height ||
        source->formats[0] != destination->formats[0]) {
        VARN_LOG(logOpenGLDevice, Log::Error,
                 "resolveRenderTarget: the destination must be a single-sample target of the source's size and format "
                 "(%d x %d, %u samples into %d x %d, %u samples).",
                 source->width, source->height, source->samples, destination->width, destination->height,
                 destination->samples);
        return;
    }
    // The blit reads colour attachment 0 and writes attachment 0 only: the draw buffers of the
    // destination are narrowed for the copy and given back.
    const uint32_t drawn = destination->count;
    // The source may still have another attachment selected by an earlier copyToBuffer.
    if (source->readAttachment != 0) {
        glNamedFramebufferReadBuffer(source->framebuffer, GL_COLOR_ATTACHMENT0);
        source->readAttachment = 0;
    }
    const GLenum first = GL_COLOR_ATTACHMENT0;
    if (drawn > 1)
        glNamedFramebufferDrawBuffers(destination->framebuffer, 1, &first);
    // A scissor test left on by a rasterizer state would clip the blit.
    cache.setCapability(GLStateCache::ScissorTest, false);
    glBlitNamedFramebuffer(source->framebuffer, destination->framebuffer, 0, 0, source->width, source->height, 0, 0,
                           destination->width, destination->height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Draw buffers are stored in the framebuffer object. Without this step a destination with
    // three textures would from then on receive output in the first one alone; the list puts back
    // attachments 0, 1 and 2.
    if (drawn > 1) {
        GLenum drawBuffers[MaxColorTargets];
        for (uint32_t i = 0; i < drawn; ++i)
            drawBuffers[i] = GL_COLOR_ATTACHMENT0 + i;
        glNamedFramebufferDrawBuffers(destination->framebuffer, GLsizei(drawn), drawBuffers);
    }
    // After a resolve the default framebuffer is current, whatever was set before. Callers must
    // set their target again before they go on drawing to it.
    target = NoHandle;
    cache.bindFramebuffer(0);
    VARN_GL_CHECK("resolving a multisampled target");
}

void* GLImmediateContext::map(BufferHandle bufferHandle, uint32_t mode, uint32_t* rowPitch)
{
    // The pitch is cleared before the first check, so a caller sees 0 after any failure.
    if (rowPitch)
        *rowPitch = 0;
    if (!resources.requireRenderThread("map"))
        return nullptr;
    if (!HandleIsValid(bufferHandle)) {
        VARN_LOG(logOpenGLDevice, Log::Error, "map: no buffer to map.");
        return nullptr;
    }
    GLBuffer* buffer = resources.resolve(resources.buffers, bufferHandle, "map");
    if (!buffer)
        return nullptr;
    // GL requires the access asked for to match the flags the storage was made with. The switch
    // therefore picks the GL bits and checks the buffer's own abilities side by side.
    GLbitfield access = 0;
    bool allowed = false;
    switch (mode) {
    case MapRead:
        access = GL_MAP_READ_BIT;
        allowed = buffer->readable;
        break;
    case MapWrite:
        access = GL_MAP_WRITE_BIT;
        allowed = buffer->writable;
        break;
    case MapReadWrite:
        access = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
        allowed = buffer->readable && buffer->writable;
        break;
    // Invalidating lets the driver hand out fresh memory instead of waiting for draws that
    // still read the old contents.
    case MapWriteDiscard:
        access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
        allowed = buffer->writable;
        break;
    default:
        VARN_LOG(logOpenGLDevice, Log::Error, "map: mode %u is not a known value.", mode);
        return nullptr;
    }
    if (!allowed || buffer->mapped) {
        VARN_LOG(logOpenGLDevice, Log::Error, "map: the buffer %s.",
                 buffer->mapped ? "is already mapped" : "was not made for this kind of access");
        return nullptr;
    }
    // The whole buffer is mapped from byte 0. For reading, the driver first waits for pending
    // writes such as a copyToBuffer, so mapping right after the copy may stall.
    void* data = glMapNamedBufferRange(buffer->name, 0, static_cast<GLsizeiptr>(buffer->size), access);
    if (!data) {
        VARN_LOG(logOpenGLDevice, Log::Error, "map: the driver could not map the buffer.");
        VARN_GL_CHECK("mapping a buffer");
        return nullptr;
    }
    // Set only once the driver has given a pointer, so a failed map can be tried again and needs
    // no unmap.
    buffer->mapped = true;
    if (rowPitch)
        *rowPitch = buffer->rowPitch;
    return data;
}

// Ends the access that map began; the pointer it returned must not be used afterwards. GL refuses
// draws that read from a buffer mapped this way, so this has to come before such a draw.
void GLImmediateContext::unmap(BufferHandle bufferHandle)
{
    if (!HandleIsValid(bufferHandle) || !resources.requireRenderThread("unmap"))
        return;
    GLBuffer* buffer = resources.resolve(resources.buffers, bufferHandle, "unmap");
    if (!buffer)
        return;
    if (!buffer->mapped) {
        VARN_LOG(logOpenGLDevice, Log::Error, "unmap: the buffer is not mapped.");
        return;
    }
    buffer->mapped = false;
    glUnmapNamedBuffer(buffer->name);
}

// --- reset

void GLImmediateContext::resetState()
{
    // Puts GL and the recorded state back to a known start. initialize uses it for the first
    // setup. Debug scopes are left alone, so those open before the reset still need their
    // endScope.
    if (!resources.requireRenderThread("resetState"))
        return;
    resources.collectDeferredDeletions();
    // The cache must forget what it knows before the calls below. If it still held old values that
    // GL no longer has, it could take those calls for repeats and skip them.
    cache.invalidate();
    target = NoHandle;
    effect = NoHandle;
    inputLayout = NoHandle;
    // Handles, strides and offsets are cleared together, so a stream set later does not inherit
    // values from before the reset.
    for (uint32_t i = 0; i < MaxVertexStreams; ++i) {
        vertexBuffers[i] = NoHandle;
        vertexStrides[i] = 0;
        vertexOffsets[i] = 0;
    }
    indexBuffer = NoHandle;
    indexSize = 2;
    indexOffset = 0;

    cache.useProgram(0);
    cache.bindVertexArray(emptyVertexArray);
    cache.bindFramebuffer(0);
    // Units are limited both by what the cache tracks and by what the driver offers: with 32
    // tracked and a driver limit of 16, the loop clears 16.
    uint32_t units =
        std::min<uint32_t>(GLStateCache::TrackedUnits, static_cast<uint32_t>(resources.limits.maxTextureUnits));
    for (uint32_t unit = 0; unit < units; ++unit) {
        cache.bindTexture(unit, NoHandle, 0);
        cache.bindSampler(unit, 0);
    }
    // Uniform buffer points follow the same rule, with their own driver limit.
    uint32_t points = std::min<uint32_t>(GLStateCache::TrackedBlockPoints,
                                         static_cast<uint32_t>(resources.limits.maxUniformBufferBindings));
    for (uint32_t point = 0; point < points; ++point)
        cache.bindUniformBuffer(point, 0, 0, 0);

    rasterizerState = GLRasterizerState{};
    depthStencilState = GLDepthStencilState{};
    blendState = GLBlendState{};
    // Without the flag, applyFixedFunctionState would return at once if no state had changed since
    // the last draw.
    fixedFunctionDirty = true;
    applyFixedFunctionState();
    // applyFixedFunctionState leaves out the blend values while blending is off and the offset
    // values while the offset is off. They are set here directly so that they are known too; one
    // and zero make the source replace the destination.
    cache.setBlendEquation(GL_FUNC_ADD, GL_FUNC_ADD);
    cache.setBlendFunction(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
    cache.setPolygonOffset(0, 0, 0, resources.limits.polygonOffsetClamp);
    VARN_GL_CHECK("resetting state");
}
} // namespace Varn
