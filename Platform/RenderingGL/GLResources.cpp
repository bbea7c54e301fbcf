/*
 * Keeps the records behind the device's handles, checks the thread and context before GL work, and
 * counts live objects and texture bytes. Textures may be inserted and erased on other threads, so
 * their table has a lock and callers get a copied view instead of a pointer. GL names released
 * away from the render thread wait in a list until collectDeferredDeletions deletes them. A
 * texture staged without a GL name gets one in useTexture. Bindings are effect handles with
 * another kind and a sub-index, so they become stale together with their effect.
 */
#include "GLResources.h"

#include "GLCheck.h"
#include "GLLog.h"
#include "GLTextureUpload.h"

#include <algorithm>

namespace Varn
{
namespace
{
// The headless device whose context this thread made current last. Several headless devices
// may share a render thread; each brings its own context back before it calls GL.
thread_local const GLResources* currentDevice = nullptr;
} // namespace

// The constructing thread becomes the render thread for good. With a platform of its own, the
// device is also noted as current, so its context must already be current on this thread.
GLResources::GLResources(const GLLimits& deviceLimits, EglPlatform* ownedPlatform)
    : limits(deviceLimits), renderThread(std::this_thread::get_id()), ownContext(ownedPlatform)
{
    if (ownedPlatform)
        currentDevice = this;
}

GLResources::~GLResources()
{
    // Otherwise a later device allocated at the same address would pass for current and its
    // context would not be made current.
    if (currentDevice == this)
        currentDevice = nullptr;
}

bool GLResources::requireRenderThread(const char* operation) const
{
    if (!onRenderThread()) {
        VARN_LOG(logOpenGLDevice, Log::Error,
                 "%s must be called on the render thread (the thread that made the device).", operation);
        return false;
    }
    // Switches only when another headless device was used last on this thread. Without a context
    // of its own the device leaves the current context alone.
    if (ownContext && currentDevice != this) {
        ownContext->makeMainCurrent();
        currentDevice = this;
    }
    return true;
}

void GLResources::reportBadHandle(Handle handle, GLObjectKind expected, const char* operation)
{
    GLObjectKind actual = getHandleKind(handle);
    unsigned long long value = handle;
    // A handle of another kind was mixed up by the caller; one of the right kind, or of none, is
    // stale or was never made. The two cases get different messages.
    if (actual != expected && actual != GLObjectKind::None) {
        VARN_LOG(logOpenGLDevice, Log::Error, "%s: handle 0x%016llx names a %s, not a %s.", operation, value,
                 getKindName(actual), getKindName(expected));
    } else {
        VARN_LOG(logOpenGLDevice, Log::Error, "%s: handle 0x%016llx is not a live %s (released or never made).",
                 operation, value, getKindName(expected));
    }
}

// Index and generation stay those of the effect, which is what lets resolveBinding find it again
// and notice its release; sub tells the bindings of one effect apart.
Handle GLResources::makeBinding(GLObjectKind kind, EffectHandle effect, uint16_t sub)
{
    GLHandleFields fields = unpackHandle(effect);
    fields.kind = kind;
    fields.sub = sub;
    return packHandle(fields);
}

GLEffect* GLResources::resolveBinding(Handle binding, GLObjectKind kind, const char* operation, uint16_t& sub)
{
    GLHandleFields fields = unpackHandle(binding);
    if (fields.kind != kind) {
        reportBadHandle(binding, kind, operation);
        return nullptr;
    }
    // The lookup asks for the Effect kind, not the binding's own, because the slot belongs to the
    // effect. A generation that no longer matches means the effect was released.
    GLEffect* effect = effects.findSlot(fields.index, fields.generation, GLObjectKind::Effect);
    if (!effect) {
        unsigned long long value = binding;
        VARN_LOG(logOpenGLDevice, Log::Error, "%s: the effect of %s 0x%016llx was released.", operation,
                 getKindName(kind), value);
        return nullptr;
    }
    sub = fields.sub;
    return effect;
}

TextureHandle GLResources::insertTexture(GLTexture&& texture)
{
    // Read before the move below, after which the record belongs to the table.
    uint64_t bytes = texture.bytes;
    Handle handle;
    {
        std::lock_guard<std::mutex> guard(textureLock);
        handle = textures.insert(std::move(texture));
    }
    if (HandleIsValid(handle))
        countCreated(GLObjectKind::Texture, bytes);
    return handle;
}

// Hands the record to the caller, GL name included: nothing is deleted in GL here, so this works
// on a thread without a context.
bool GLResources::eraseTexture(TextureHandle handle, GLTexture& removed, const char* operation)
{
    bool found;
    {
        std::lock_guard<std::mutex> guard(textureLock);
        found = textures.erase(handle, removed);
    }
    if (!found) {
        reportBadHandle(handle, GLObjectKind::Texture, operation);
        return false;
    }
    countReleased(GLObjectKind::Texture, removed.bytes);
    return true;
}

// Copies the fields out while the lock is held, since another thread may erase the record as soon
// as it is released. It can make a GL texture, so the context must be current.
bool GLResources::useTexture(TextureHandle handle, const char* operation, GLTextureView& view)
{
    std::lock_guard<std::mutex> guard(textureLock);
    GLTexture* texture = textures.find(handle);
    if (!texture) {
        reportBadHandle(handle, GLObjectKind::Texture, operation);
        return false;
    }
    if (texture->name == 0) {
        // Made on a thread without a context: the upload happens here, before the first use.
        // The lock stays held so that a release on another thread cannot free the texels meanwhile.
        const FormatInfo* info = findFormat(texture->format);
        texture->name =
            createGLTexture(*info, texture->width, texture->height, texture->levels, texture->stagedTexels.get());
        texture->stagedTexels.reset();
        if (texture->name == 0) {
            VARN_LOG(logOpenGLDevice, Log::Error, "%s: the driver could not make a staged texture.", operation);
            return false;
        }
    }
    view.name = texture->name;
    view.width = texture->width;
    view.height = texture->height;
    view.format = texture->format;
    view.flags = texture->flags;
    view.levels = texture->levels;
    view.samples = texture->samples;
    return true;
}

bool GLResources::labelTexture(TextureHandle handle, StringView name)
{
    GLTextureView view;
    if (!useTexture(handle, "setDebugName", view))
        return false;
    // GL requires a label shorter than its limit, so a limit of 256 leaves at most 255 characters;
    // a limit of 0 gives length 0 instead of wrapping around.
    GLsizei length =
        static_cast<GLsizei>(std::min<size_t>(name.size(), limits.maxLabelLength > 0 ? limits.maxLabelLength - 1 : 0));
    glObjectLabel(GL_TEXTURE, view.name, length, name.data());
    VARN_GL_CHECK("labelling a texture");
    return true;
}

void GLResources::deferTextureDeletion(GLuint name)
{
    std::lock_guard<std::mutex> guard(deferredLock);
    deferredTextureNames.push_back(name);
    // Set after the name is in the list and under the same lock, so whoever sees the flag and
    // takes the lock finds the name.
    deletionsDeferred.store(true, std::memory_order_release);
}

void GLResources::collectDeferredDeletions()
{
    // Lets the usual case, with nothing to delete, pass without taking the lock.
    if (!deletionsDeferred.load(std::memory_order_acquire))
        return;
    std::vector<GLuint> names;
    {
        std::lock_guard<std::mutex> guard(deferredLock);
        // Emptying the list and clearing the flag under one lock loses nothing: a name added
        // afterwards sets the flag again. The GL call follows outside the lock, so releasing
        // threads do not wait for the driver.
        names.swap(deferredTextureNames);
        deletionsDeferred.store(false, std::memory_order_relaxed);
    }
    glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
    VARN_GL_CHECK("deleting textures released on other threads");
}

// Empties the table and leaves deleting the collected names to the caller. Staged textures have no
// name to pass on, but are erased and counted as released too.
void GLResources::takeAllTextureNames(std::vector<GLuint>& names)
{
    std::lock_guard<std::mutex> guard(textureLock);
    std::vector<Handle> handles;
    textures.forEach([&](Handle handle, GLTexture& texture) {
        if (texture.name != 0)
            names.push_back(texture.name);
        // Erasing waits until the walk is over, so the table does not change under forEach.
        handles.push_back(handle);
    });
    GLTexture removed;
    for (Handle handle : handles) {
        if (textures.erase(handle, removed))
            countReleased(GLObjectKind::Texture, removed.bytes);
    }
}

void GLResources::countCreated(GLObjectKind kind, uint64_t bytes)
{
    if (!isCountedKind(kind))
        return;
    // Relaxed order is enough: the counters are only numbers and guard no other data.
    liveObjects[static_cast<uint32_t>(toDeviceObjectKind(kind))].fetch_add(1, std::memory_order_relaxed);
    if (bytes)
        textureBytes.fetch_add(bytes, std::memory_order_relaxed);
}

void GLResources::countReleased(GLObjectKind kind, uint64_t bytes)
{
    if (!isCountedKind(kind))
        return;
    liveObjects[static_cast<uint32_t>(toDeviceObjectKind(kind))].fetch_sub(1, std::memory_order_relaxed);
    if (bytes)
        textureBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

// Each counter is read on its own, so while other threads create or release textures the counts
// and the bytes may be from slightly different moments.
DeviceStatistics GLResources::getStatistics() const
{
    DeviceStatistics statistics;
    for (uint32_t i = 0; i < static_cast<uint32_t>(DeviceObjectKind::Count); ++i) {
        statistics.liveObjects[i] = liveObjects[i].load(std::memory_order_relaxed);
    }
    statistics.textureBytes = textureBytes.load(std::memory_order_relaxed);
    return statistics;
}

// The position in blockNames is the binding point, so effects that share a block name share its
// point. With two names known, the second gives 1 and a new one gets 2. Removing or reordering
// entries would break points already handed out.
bool GLResources::getBlockBindingPoint(StringView name, GLuint& point)
{
    for (size_t i = 0; i < blockNames.size(); ++i) {
        if (blockNames[i] == name) {
            point = static_cast<GLuint>(i);
            return true;
        }
    }
    // Valid points run from 0 to the limit minus 1; a full list still serves the names it knows,
    // and point is left untouched on failure.
    if (blockNames.size() >= static_cast<size_t>(limits.maxUniformBufferBindings))
        return false;
    point = static_cast<GLuint>(blockNames.size());
    blockNames.emplace_back(name);
    return true;
}
} // namespace Varn
