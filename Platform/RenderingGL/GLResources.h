#pragma once

#include "EglPlatform.h"
#include "GLHandle.h"
#include "GLLimits.h"
#include "GLObjects.h"
#include "HandleTable.h"

#include <Varn/Foundation/StringView.h>
#include <Varn/Rendering/States.h>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace Varn
{
/// What the render thread needs of a texture; a copy, so that no lock is held while it is used.
struct GLTextureView
{
    GLuint name = 0;
    int width = 0;
    int height = 0;
    Format format = Format::Unknown;
    uint32_t flags = 0;
    int levels = 1;
    uint32_t samples = 1;
};

/// Every object the device handed out, by kind, with the bookkeeping and the thread rules.
/// Textures may be made and released on any thread and sit behind a short lock of their own;
/// every other table belongs to the render thread.
class GLResources
{
public:
    /// `ownedPlatform`: the device's headless context, made current again on the render thread
    /// whenever another device's context was made current there; null for an adopted context,
    /// which the host keeps current.
    GLResources(const GLLimits& deviceLimits, EglPlatform* ownedPlatform);
    ~GLResources();

    GLResources(const GLResources&) = delete;
    GLResources& operator=(const GLResources&) = delete;

    const GLLimits limits;

    HandleTable<GLVertexBuffer> vertexBuffers{GLObjectKind::VertexBuffer};
    HandleTable<GLIndexBuffer> indexBuffers{GLObjectKind::IndexBuffer};
    HandleTable<GLBuffer> buffers{GLObjectKind::Buffer};
    HandleTable<GLVertexFormat> vertexFormats{GLObjectKind::VertexFormat};
    HandleTable<GLInputLayout> inputLayouts{GLObjectKind::InputLayout};
    HandleTable<GLEffect> effects{GLObjectKind::Effect};
    HandleTable<GLSamplerState> samplerStates{GLObjectKind::SamplerState};
    HandleTable<GLRasterizerState> rasterizerStates{GLObjectKind::RasterizerState};
    HandleTable<GLDepthStencilState> depthStencilStates{GLObjectKind::DepthStencilState};
    HandleTable<GLBlendState> blendStates{GLObjectKind::BlendState};
    HandleTable<GLRenderTarget> renderTargets{GLObjectKind::RenderTarget};
    HandleTable<GLDepthStencilTarget> depthStencilTargets{GLObjectKind::DepthStencilTarget};

    // --- threads

    /// The thread that made (or adopted) the context; every call but texture creation and
    /// release happens there.
    bool onRenderThread() const { return std::this_thread::get_id() == renderThread; }
    /// Logs an error naming `operation` and returns false when called from another thread; on
    /// the render thread, makes sure the device's own context is the current one.
    bool requireRenderThread(const char* operation) const;

    // --- handles

    /// Looks a handle up in `table`; logs why when it names nothing of that kind.
    template <class T> T* resolve(HandleTable<T>& table, Handle handle, const char* operation)
    {
        T* object = table.find(handle);
        if (!object)
            reportBadHandle(handle, table.getKind(), operation);
        return object;
    }

    /// Stores an object of a render-thread table and counts it.
    template <class T> Handle add(HandleTable<T>& table, std::type_identity_t<T> object)
    {
        Handle handle = table.insert(std::move(object));
        if (HandleIsValid(handle))
            countCreated(table.getKind());
        return handle;
    }

    /// Removes an object of a render-thread table, moving it to `removed`, and counts it;
    /// logs why and returns false when the handle names nothing of that kind.
    template <class T> bool remove(HandleTable<T>& table, Handle handle, T& removed, const char* operation)
    {
        if (!table.erase(handle, removed)) {
            reportBadHandle(handle, table.getKind(), operation);
            return false;
        }
        countReleased(table.getKind());
        return true;
    }

    /// A binding handle of kind `kind` naming entry `sub` of an effect.
    static Handle makeBinding(GLObjectKind kind, EffectHandle effect, uint16_t sub);
    /// The effect a binding handle of kind `kind` belongs to, with its entry in `sub`; logs why
    /// and returns null when the handle is of another kind or its effect was released.
    GLEffect* resolveBinding(Handle binding, GLObjectKind kind, const char* operation, uint16_t& sub);

    /// Logs that `handle` names no live object of kind `expected`.
    static void reportBadHandle(Handle handle, GLObjectKind expected, const char* operation);

    // --- textures

    /// Stores a texture and counts it with its bytes; InvalidHandle when the table is full.
    TextureHandle insertTexture(GLTexture&& texture);
    /// Removes a texture, moving its record out, and counts it; false (and a logged error) when unknown.
    bool eraseTexture(TextureHandle handle, GLTexture& removed, const char* operation);
    /// The texture for use on the render thread, creating a staged texture's GL object first.
    bool useTexture(TextureHandle handle, const char* operation, GLTextureView& view);
    /// Sets the debug label of a texture (render thread).
    bool labelTexture(TextureHandle handle, StringView name);

    /// Deletes a texture name on the render thread later; for releases on threads without a
    /// context of the device.
    void deferTextureDeletion(GLuint name);
    /// Deletes what other threads left for the render thread. Cheap when nothing waits.
    void collectDeferredDeletions();

    /// Empties the texture table, collecting the GL names of the textures still alive
    /// (device destruction).
    void takeAllTextureNames(std::vector<GLuint>& names);

    // --- bookkeeping

    void countCreated(GLObjectKind kind, uint64_t textureBytes = 0);
    void countReleased(GLObjectKind kind, uint64_t textureBytes = 0);
    DeviceStatistics getStatistics() const;

    // --- uniform blocks

    /// The device-wide binding point of a uniform block name: every effect binds a block of
    /// the same name at the same point, so a buffer set for a name serves every effect that
    /// declares it. Returns false when the driver's points are used up.
    bool getBlockBindingPoint(StringView name, GLuint& point);

private:
    std::thread::id renderThread;
    EglPlatform* ownContext;

    mutable std::mutex textureLock;
    HandleTable<GLTexture> textures{GLObjectKind::Texture};

    std::mutex deferredLock;
    std::vector<GLuint> deferredTextureNames;
    std::atomic<bool> deletionsDeferred{false};

    std::atomic<uint64_t> liveObjects[static_cast<uint32_t>(DeviceObjectKind::Count)] = {};
    std::atomic<uint64_t> textureBytes{0};

    std::vector<std::string> blockNames;
};
} // namespace Varn
