/*
 * Decides how the calling thread may make textures and keeps one shared EGL context per loader
 * thread. begin opens a thread-local bracket and tries to make the thread's context current,
 * getMode reads the bracket, and end closes it. When no context can be had, the bracket stays open
 * and uploads are staged instead of failing.
 */
#include "GLUploadContexts.h"

#include "GLCheck.h"
#include "GLLog.h"

#include <epoxy/gl.h>

namespace Varn
{
namespace
{
// The calling thread's open upload bracket.
struct UploadBracket
{
    // The bracket belongs to the thread, not to one device, so the owner tells whose it is.
    const GLUploadContexts* owner = nullptr;
    int depth = 0;
    bool contextCurrent = false;
};

thread_local UploadBracket bracket;
} // namespace

// The constructing thread is taken as the render thread, so construct this where the device's
// context is current.
GLUploadContexts::GLUploadContexts(EglPlatform& eglPlatform, bool shareRequested, bool debugContexts)
    : platform(eglPlatform), shareContexts(shareRequested && eglPlatform.canShareContexts()), debug(debugContexts),
      renderThread(std::this_thread::get_id())
{
}

GLUploadContexts::~GLUploadContexts()
{
    std::lock_guard<std::mutex> guard(contextLock);
    for (auto& entry : contexts) {
        if (entry.second != EGL_NO_CONTEXT)
            platform.destroyContext(entry.second);
    }
}

bool GLUploadContexts::begin(const char*& error)
{
    // The render thread needs no bracket, so begin and end count nothing there.
    if (std::this_thread::get_id() == renderThread)
        return true;
    if (bracket.depth > 0) {
        if (bracket.owner != this) {
            error = "the thread is already uploading for another device";
            return false;
        }
        ++bracket.depth;
        return true;
    }
    // Opened before any context is tried, so each later return leaves a valid bracket in staged
    // mode.
    bracket = UploadBracket{this, 1, false};
    if (!shareContexts)
        return true;

    EGLContext context = EGL_NO_CONTEXT;
    bool known = false;
    {
        // The lock covers only the lookup; creating a context happens outside it, so threads do
        // not wait for each other there.
        std::lock_guard<std::mutex> guard(contextLock);
        auto found = contexts.find(std::this_thread::get_id());
        if (found != contexts.end()) {
            known = true;
            context = found->second;
        }
    }
    if (!known) {
        // A thread whose context cannot be made is remembered with none, so that it is tried
        // and reported once; its textures are staged from then on.
        context = platform.createSharedContext();
        if (context == EGL_NO_CONTEXT) {
            VARN_LOG(logOpenGLDevice, Log::Warning,
                     "No shared context for a loader thread; its textures are uploaded by the render thread.");
        }
        std::lock_guard<std::mutex> guard(contextLock);
        contexts[std::this_thread::get_id()] = context;
    }
    if (context == EGL_NO_CONTEXT)
        return true;
    if (!platform.makeCurrent(context)) {
        VARN_LOG(logOpenGLDevice, Log::Warning,
                 "A loader thread's context cannot be made current; its textures are uploaded by the render thread.");
        return true;
    }
    // Debug output is set per context, so it is enabled once, when the context is new and current.
    if (!known && debug)
        enableGLDebugOutput();
    bracket.contextCurrent = true;
    // Texel rows are tightly packed, whatever their width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return true;
}

bool GLUploadContexts::end(const char*& error)
{
    if (std::this_thread::get_id() == renderThread)
        return true;
    if (bracket.depth == 0 || bracket.owner != this) {
        error = "endResourceUpload without a matching beginResourceUpload";
        return false;
    }
    // Two begins and two ends take the depth through 1, 2, 1, 0; only the last step releases the
    // context.
    if (--bracket.depth > 0)
        return true;
    if (bracket.contextCurrent) {
        glFlush();
        platform.releaseCurrent();
    }
    bracket = UploadBracket{};
    return true;
}

UploadMode GLUploadContexts::getMode() const
{
    if (std::this_thread::get_id() == renderThread)
        return UploadMode::RenderThread;
    // A bracket opened for another device gives no right to upload here.
    if (bracket.depth == 0 || bracket.owner != this)
        return UploadMode::NotAllowed;
    return bracket.contextCurrent ? UploadMode::SharedContext : UploadMode::Staged;
}
} // namespace Varn
