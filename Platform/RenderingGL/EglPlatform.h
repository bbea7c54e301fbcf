#pragma once

#include <epoxy/egl.h>
#include <memory>
#include <string>

namespace Varn
{
/// The window-system side of the device: a headless EGL context of its own, or a context that
/// a host made current, plus the shared contexts that loader threads upload textures with.
class EglPlatform
{
public:
    /// An OpenGL 4.5 core context on a surfaceless EGL display (the surfaceless platform first,
    /// then each EGL device), current on the calling thread. Null with `error` set on failure.
    static std::unique_ptr<EglPlatform> createHeadless(bool debug, std::string& error);

    /// The context current on the calling thread. Shared upload contexts can be made only when
    /// it is an EGL context; otherwise uploads from loader threads are staged (see
    /// canShareContexts). Null with `error` set when no context is current.
    static std::unique_ptr<EglPlatform> adoptCurrent(bool debug, std::string& error);

    ~EglPlatform();

    EglPlatform(const EglPlatform&) = delete;
    EglPlatform& operator=(const EglPlatform&) = delete;

    /// True when contexts sharing objects with the main context can be made.
    bool canShareContexts() const { return display != EGL_NO_DISPLAY && mainContext != EGL_NO_CONTEXT; }

    /// A new context sharing objects with the main context; EGL_NO_CONTEXT on failure.
    EGLContext createSharedContext();
    /// Makes `context` current on the calling thread without a surface.
    bool makeCurrent(EGLContext context);
    /// Leaves the calling thread without a current context.
    void releaseCurrent();
    void destroyContext(EGLContext context);

    /// Makes the main context current again (device destruction on the render thread).
    void makeMainCurrent();

private:
    EglPlatform() = default;

    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = EGL_NO_CONFIG_KHR;
    EGLContext mainContext = EGL_NO_CONTEXT;
    EGLSurface drawSurface = EGL_NO_SURFACE; ///< of an adopted context, restored by makeMainCurrent
    EGLSurface readSurface = EGL_NO_SURFACE;
    bool ownsContext = false;
    bool debug = false;
};
} // namespace Varn
