#pragma once

#include "EglPlatform.h"

#include <map>
#include <mutex>
#include <thread>

namespace Varn
{
/// How a texture can be made on the calling thread.
enum class UploadMode
{
    RenderThread,  ///< the device's own context is current
    SharedContext, ///< inside beginResourceUpload, with a context sharing the device's objects
    Staged,        ///< inside beginResourceUpload without a shared context: the render thread uploads
    NotAllowed,    ///< another thread outside beginResourceUpload
};

/// The contexts that loader threads make textures with: one per thread, made on the thread's
/// first beginResourceUpload and kept for its later ones, current only between
/// beginResourceUpload and endResourceUpload.
class GLUploadContexts
{
public:
    /// `shareRequested` false (or a platform that cannot share) stages every upload instead;
    /// `debugContexts` routes the driver's debug output of the upload contexts into the log.
    GLUploadContexts(EglPlatform& eglPlatform, bool shareRequested, bool debugContexts);
    ~GLUploadContexts();

    GLUploadContexts(const GLUploadContexts&) = delete;
    GLUploadContexts& operator=(const GLUploadContexts&) = delete;

    /// Opens an upload bracket on the calling thread; brackets nest. False with `error` set
    /// when the thread is inside a bracket of another device.
    bool begin(const char*& error);
    /// Closes the innermost bracket; the thread's context is released with the outermost one.
    bool end(const char*& error);

    UploadMode getMode() const;

private:
    EglPlatform& platform;
    bool shareContexts;
    bool debug;
    std::thread::id renderThread;

    std::mutex contextLock;                         ///< guards `contexts` only, never held while a thread uploads
    std::map<std::thread::id, EGLContext> contexts; ///< EGL_NO_CONTEXT: could not be made
};
} // namespace Varn
