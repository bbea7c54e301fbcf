/*
 * Creates or adopts the OpenGL context that a device draws with, and makes further contexts that
 * share its objects. createHeadless walks the candidate displays until one yields a current 4.5
 * core context, while adoptCurrent records what the host has made current. Both fill in display,
 * config and mainContext, which createSharedContext later builds on; an unset display marks a
 * context that EGL cannot share or restore here. Only a context made by createHeadless is
 * destroyed with the platform.
 */
#include "EglPlatform.h"

#include <dlfcn.h>
#include <mutex>
#include <set>
#include <vector>

namespace Varn
{
namespace
{
// A display is initialised once and stays so for the life of the process: a process has one
// surfaceless display, shared by every device and by anyone else in the process, and
// eglTerminate would end all of their contexts (it also unloads the driver, which a later
// device would have to load again).
std::mutex displayLock;
std::set<EGLDisplay>& initialisedDisplays()
{
    static std::set<EGLDisplay> displays;
    return displays;
}

bool initialiseDisplay(EGLDisplay display)
{
    // The lock covers eglInitialize as well as the set, so two threads cannot initialise the same
    // display at once. A failure is not recorded, and a later call tries again.
    std::lock_guard<std::mutex> guard(displayLock);
    if (initialisedDisplays().count(display))
        return true;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor))
        return false;
    initialisedDisplays().insert(display);
    return true;
}

std::vector<EGLint> contextAttributes(bool debug)
{
    // The list alternates names and values and has to end with EGL_NONE, so the debug pair goes in
    // before the terminator.
    std::vector<EGLint> attributes = {
        EGL_CONTEXT_MAJOR_VERSION,           4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
    };
    if (debug) {
        attributes.push_back(EGL_CONTEXT_OPENGL_DEBUG);
        attributes.push_back(EGL_TRUE);
    }
    attributes.push_back(EGL_NONE);
    return attributes;
}

EGLConfig chooseConfig(EGLDisplay display)
{
    // With this extension a context needs no config. EGL_NO_CONFIG_KHR is itself a null value, so
    // the result alone does not tell this case from a failed choice; createHeadless asks for the
    // extension again to tell them apart.
    if (epoxy_has_egl_extension(display, "EGL_KHR_no_config_context"))
        return EGL_NO_CONFIG_KHR;
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, &config, 1, &count) || count == 0)
        return nullptr;
    return config;
}

// Candidate displays: the surfaceless platform, then every EGL device (hardware drivers
// without a surfaceless platform offer their GPUs there).
std::vector<EGLDisplay> candidateDisplays()
{
    std::vector<EGLDisplay> displays;
    // Extensions queried on EGL_NO_DISPLAY are those of the EGL client library, which can be read
    // before a display exists. Without the platform base extension, eglGetPlatformDisplayEXT is
    // not available.
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base"))
        return displays;
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY)
            displays.push_back(display);
    }
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_device") &&
        epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration")) {
        // At most 16 devices are considered; count comes back as the number actually written to
        // the array.
        EGLDeviceEXT devices[16];
        EGLint count = 0;
        if (eglQueryDevicesEXT(16, devices, &count)) {
            for (EGLint i = 0; i < count; ++i) {
                EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
                if (display != EGL_NO_DISPLAY)
                    displays.push_back(display);
            }
        }
    }
    return displays;
}

// True when a context of another window system (GLX) is current; looked up without linking it.
bool otherContextIsCurrent()
{
    using GetCurrentContext = void* (*)();
    // RTLD_DEFAULT searches the libraries already loaded, so a process without GLX gets a null
    // pointer here and the answer is false.
    auto getCurrent = reinterpret_cast<GetCurrentContext>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"));
    return getCurrent && getCurrent() != nullptr;
}
} // namespace

std::unique_ptr<EglPlatform> EglPlatform::createHeadless(bool debug, std::string& error)
{
    std::vector<EGLDisplay> displays = candidateDisplays();
    if (displays.empty()) {
        error = "EGL offers neither the surfaceless platform nor devices";
        return nullptr;
    }
    std::vector<EGLint> attributes = contextAttributes(debug);
    for (EGLDisplay display : displays) {
        // A display that fails at this or a later step is passed over; error is set only when no
        // candidate is left.
        if (!initialiseDisplay(display))
            continue;
        // The context is made current with no surface, which needs the surfaceless extension.
        // eglBindAPI selects desktop OpenGL for this thread, since EGL otherwise creates OpenGL ES
        // contexts.
        bool usable = epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context") && eglBindAPI(EGL_OPENGL_API);
        EGLConfig config = usable ? chooseConfig(display) : nullptr;
        EGLContext context = EGL_NO_CONTEXT;
        // A null config is acceptable only where contexts may be made without one.
        if (usable && (config || epoxy_has_egl_extension(display, "EGL_KHR_no_config_context"))) {
            context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes.data());
        }
        if (context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
            std::unique_ptr<EglPlatform> platform(new EglPlatform());
            platform->display = display;
            platform->config = config;
            platform->mainContext = context;
            platform->ownsContext = true;
            platform->debug = debug;
            return platform;
        }
        // The context was created but could not be made current, so it is destroyed before the
        // next display is tried.
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
    }
    error = "no EGL display gives an OpenGL 4.5 core context without a surface";
    return nullptr;
}

std::unique_ptr<EglPlatform> EglPlatform::adoptCurrent(bool debug, std::string& error)
{
    std::unique_ptr<EglPlatform> platform(new EglPlatform());
    platform->debug = debug;
    EGLContext context = eglGetCurrentContext();
    if (context != EGL_NO_CONTEXT) {
        EGLDisplay display = eglGetCurrentDisplay();
        EGLint clientType = 0;
        eglQueryContext(display, context, EGL_CONTEXT_CLIENT_TYPE, &clientType);
        // For a context of another client API the display stays unset, so canShareContexts is
        // false and makeMainCurrent does nothing.
        if (clientType == EGL_OPENGL_API) {
            // Shared contexts take the configuration of the adopted one.
            EGLint configId = 0;
            eglQueryContext(display, context, EGL_CONFIG_ID, &configId);
            EGLConfig config = EGL_NO_CONFIG_KHR;
            EGLint count = 0;
            const EGLint byId[] = {EGL_CONFIG_ID, configId, EGL_NONE};
            // An id of 0 means the context was made without a config, so EGL_NO_CONFIG_KHR stays.
            // A positive id is turned back into its config handle, because EGL ignores other
            // attributes when EGL_CONFIG_ID is given.
            if (configId > 0 && (!eglChooseConfig(display, byId, &config, 1, &count) || count == 0)) {
                config = EGL_NO_CONFIG_KHR;
            }
            platform->display = display;
            platform->config = config;
            platform->mainContext = context;
            // The host's surfaces are remembered because makeMainCurrent has to bind them together
            // with its context.
            platform->drawSurface = eglGetCurrentSurface(EGL_DRAW);
            platform->readSurface = eglGetCurrentSurface(EGL_READ);
        }
        return platform;
    }
    // The platform is returned with its EGL members unset: the context can be drawn with, but not
    // shared through EGL.
    if (otherContextIsCurrent())
        return platform;
    error = "no OpenGL context is current on the calling thread";
    return nullptr;
}

EglPlatform::~EglPlatform()
{
    if (display == EGL_NO_DISPLAY)
        return;
    // An adopted context belongs to the host and is left current and intact. An own context is
    // released first, since EGL puts off destroying one that is still current on the calling
    // thread.
    if (ownsContext) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, mainContext);
    }
}

EGLContext EglPlatform::createSharedContext()
{
    if (!canShareContexts())
        return EGL_NO_CONTEXT;
    // The bound API is a per-thread setting, so it is set again here in case the caller is not the
    // thread that created the main context.
    eglBindAPI(EGL_OPENGL_API);
    std::vector<EGLint> attributes = contextAttributes(debug);
    return eglCreateContext(display, config, mainContext, attributes.data());
}

bool EglPlatform::makeCurrent(EGLContext context)
{
    return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
}

void EglPlatform::releaseCurrent()
{
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void EglPlatform::destroyContext(EGLContext context)
{
    if (context != EGL_NO_CONTEXT)
        eglDestroyContext(display, context);
}

void EglPlatform::makeMainCurrent()
{
    // When the main context is already current it is not bound again, so the surfaces bound with
    // it at that moment stay.
    if (display == EGL_NO_DISPLAY || eglGetCurrentContext() == mainContext)
        return;
    eglMakeCurrent(display, drawSurface, readSurface, mainContext);
}
} // namespace Varn
