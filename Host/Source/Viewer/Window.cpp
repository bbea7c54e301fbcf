#include "Window.h"

#include "Common/HostError.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <algorithm>
#include <csignal>
#include <string>

namespace Varn::Host
{
namespace
{
// The window system's last error, for the message of a window that cannot be opened.
std::string lastError;

// Set by SIGTERM and SIGINT once a window is open: the viewer then ends as when its window is
// closed (everything released in order, status 0), so that a session can be stopped from outside
// without losing its shutdown.
volatile std::sig_atomic_t terminationRequested = 0;

extern "C" void requestTermination(int)
{
    terminationRequested = 1;
}

void recordError(int, const char* description)
{
    lastError = description ? description : "unknown error";
}

int glfwKey(Window::Key key)
{
    switch (key) {
    case Window::Key::Forward:
        return GLFW_KEY_W;
    case Window::Key::Back:
        return GLFW_KEY_S;
    case Window::Key::Left:
        return GLFW_KEY_A;
    case Window::Key::Right:
        return GLFW_KEY_D;
    case Window::Key::Up:
        return GLFW_KEY_E;
    case Window::Key::Down:
        return GLFW_KEY_Q;
    case Window::Key::TurnLeft:
        return GLFW_KEY_LEFT;
    case Window::Key::TurnRight:
        return GLFW_KEY_RIGHT;
    case Window::Key::TurnUp:
        return GLFW_KEY_UP;
    case Window::Key::TurnDown:
        return GLFW_KEY_DOWN;
    case Window::Key::Wireframe:
        return GLFW_KEY_F;
    case Window::Key::LevelColours:
        return GLFW_KEY_L;
    case Window::Key::DepthOverlay:
        return GLFW_KEY_1;
    case Window::Key::ElevationOverlay:
        return GLFW_KEY_2;
    case Window::Key::ImageryOverlay:
        return GLFW_KEY_3;
    case Window::Key::NormalMaps:
        return GLFW_KEY_N;
    case Window::Key::FreezeCulling:
        return GLFW_KEY_C;
    case Window::Key::Screenshot:
        return GLFW_KEY_P;
    case Window::Key::Close:
        return GLFW_KEY_ESCAPE;
    case Window::Key::Count:
        break;
    }
    return GLFW_KEY_UNKNOWN;
}

// The OpenGL function that tells the default framebuffer's encoding, fetched through the window
// system (the host links no OpenGL loader of its own).
using GetAttachmentParameter = void (*)(unsigned, unsigned, unsigned, int*);
constexpr unsigned GL_FRAMEBUFFER_ = 0x8D40;
constexpr unsigned GL_BACK_LEFT_ = 0x0402;
constexpr unsigned GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING_ = 0x8210;
constexpr int GL_SRGB_ = 0x8C40;

// What reading the back buffer needs, fetched the same way.
using GetIntegers = void (*)(unsigned, int*);
using BindFramebuffer = void (*)(unsigned, unsigned);
using BindBuffer = void (*)(unsigned, unsigned);
using ReadBuffer = void (*)(unsigned);
using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
constexpr unsigned GL_READ_FRAMEBUFFER_ = 0x8CA8;
constexpr unsigned GL_READ_FRAMEBUFFER_BINDING_ = 0x8CAA;
constexpr unsigned GL_PIXEL_PACK_BUFFER_ = 0x88EB;
constexpr unsigned GL_PIXEL_PACK_BUFFER_BINDING_ = 0x88ED;
constexpr unsigned GL_READ_BUFFER_ = 0x0C02;
constexpr unsigned GL_PACK_ALIGNMENT_ = 0x0D05;
constexpr unsigned GL_BACK_ = 0x0405;
constexpr unsigned GL_RGBA_ = 0x1908;
constexpr unsigned GL_UNSIGNED_BYTE_ = 0x1401;
using PixelStore = void (*)(unsigned, int);
} // namespace

Window::Window(int width, int height, const std::string& title)
{
    glfwSetErrorCallback(recordError);
    lastError.clear();
    if (!glfwInit()) {
        throw HostError("no window can be opened (" + lastError +
                        "); `view` needs a display: set DISPLAY, or run it under Xvfb (xvfb-run)");
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_SRGB_CAPABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    // An EGL context lets the device make shared contexts for its loader threads' uploads; the
    // window system's native one is taken where EGL offers none.
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
    window = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
    if (!window) {
        glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_NATIVE_CONTEXT_API);
        window = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
    }
    if (!window) {
        const std::string reason = lastError;
        throw HostError("no window with an OpenGL 4.5 core context can be opened (" + reason + ")");
    }
    std::signal(SIGTERM, requestTermination);
    std::signal(SIGINT, requestTermination);
    glfwSetWindowUserPointer(window, this);
    glfwSetKeyCallback(window, keyCallback);
    glfwSetScrollCallback(window, scrollCallback);
    glfwMakeContextCurrent(window);
    // The viewer paces itself by the work of each frame, not by the display's refresh.
    glfwSwapInterval(0);
    glfwGetCursorPos(window, &lastX, &lastY);
    auto getParameter =
        reinterpret_cast<GetAttachmentParameter>(glfwGetProcAddress("glGetFramebufferAttachmentParameteriv"));
    if (getParameter) {
        int encoding = 0;
        getParameter(GL_FRAMEBUFFER_, GL_BACK_LEFT_, GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING_, &encoding);
        srgbFramebuffer = encoding == GL_SRGB_;
    }
}

Window::~Window()
{
    if (window) {
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(window);
    }
    // The window system stays initialised until the process ends: closing it would unload the
    // display's driver libraries, and what they keep to the end could then no longer be told
    // from the program's own memory by the leak checks. A later window initialises nothing again.
}

void Window::keyCallback(GLFWwindow* handle, int key, int, int action, int)
{
    if (action != GLFW_PRESS)
        return;
    auto* self = static_cast<Window*>(glfwGetWindowUserPointer(handle));
    for (int k = 0; k < static_cast<int>(Key::Count); ++k) {
        if (glfwKey(static_cast<Key>(k)) == key)
            self->pendingPressed.push_back(static_cast<Key>(k));
    }
    if (key == GLFW_KEY_ESCAPE)
        self->closeRequested = true;
}

void Window::scrollCallback(GLFWwindow* handle, double, double y)
{
    static_cast<Window*>(glfwGetWindowUserPointer(handle))->pendingWheel += y;
}

void Window::pollEvents()
{
    pendingPressed.clear();
    pendingWheel = 0;
    glfwPollEvents();
    pressed.swap(pendingPressed);
    wheelDelta = pendingWheel;
    double x = 0, y = 0;
    glfwGetCursorPos(window, &x, &y);
    const bool held = glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS;
    dragDeltaX = held && dragging ? x - lastX : 0;
    dragDeltaY = held && dragging ? y - lastY : 0;
    dragging = held;
    lastX = x;
    lastY = y;
}

std::vector<unsigned char> Window::readPixels() const
{
    auto getIntegers = reinterpret_cast<GetIntegers>(glfwGetProcAddress("glGetIntegerv"));
    auto bindFramebuffer = reinterpret_cast<BindFramebuffer>(glfwGetProcAddress("glBindFramebuffer"));
    auto bindBuffer = reinterpret_cast<BindBuffer>(glfwGetProcAddress("glBindBuffer"));
    auto readBuffer = reinterpret_cast<ReadBuffer>(glfwGetProcAddress("glReadBuffer"));
    auto readPixelsFunction = reinterpret_cast<ReadPixels>(glfwGetProcAddress("glReadPixels"));
    auto pixelStore = reinterpret_cast<PixelStore>(glfwGetProcAddress("glPixelStorei"));
    const int width = framebufferWidth(), height = framebufferHeight();
    std::vector<unsigned char> bottomUp(size_t(width) * size_t(height) * 4);
    if (!getIntegers || !bindFramebuffer || !bindBuffer || !readBuffer || !readPixelsFunction || !pixelStore)
        throw HostError("the window's OpenGL context cannot read its pixels back");
    int framebuffer = 0, packBuffer = 0, buffer = 0, alignment = 4;
    getIntegers(GL_READ_FRAMEBUFFER_BINDING_, &framebuffer);
    getIntegers(GL_PIXEL_PACK_BUFFER_BINDING_, &packBuffer);
    bindFramebuffer(GL_READ_FRAMEBUFFER_, 0);
    getIntegers(GL_READ_BUFFER_, &buffer);
    getIntegers(GL_PACK_ALIGNMENT_, &alignment);
    bindBuffer(GL_PIXEL_PACK_BUFFER_, 0);
    readBuffer(GL_BACK_);
    pixelStore(GL_PACK_ALIGNMENT_, 1);
    readPixelsFunction(0, 0, width, height, GL_RGBA_, GL_UNSIGNED_BYTE_, bottomUp.data());
    pixelStore(GL_PACK_ALIGNMENT_, alignment);
    readBuffer(unsigned(buffer));
    bindBuffer(GL_PIXEL_PACK_BUFFER_, unsigned(packBuffer));
    bindFramebuffer(GL_READ_FRAMEBUFFER_, unsigned(framebuffer));
    std::vector<unsigned char> pixels(bottomUp.size());
    const size_t row = size_t(width) * 4;
    for (int y = 0; y < height; ++y)
        std::copy_n(bottomUp.data() + size_t(y) * row, row, pixels.data() + size_t(height - 1 - y) * row);
    return pixels;
}

void Window::swapBuffers()
{
    glfwSwapBuffers(window);
}

bool Window::shouldClose() const
{
    return closeRequested || terminationRequested != 0 || glfwWindowShouldClose(window);
}

void Window::setTitle(const std::string& title)
{
    glfwSetWindowTitle(window, title.c_str());
}

bool Window::isHeld(Key key) const
{
    return glfwGetKey(window, glfwKey(key)) == GLFW_PRESS;
}

bool Window::wasPressed(Key key) const
{
    return std::find(pressed.begin(), pressed.end(), key) != pressed.end();
}

int Window::framebufferWidth() const
{
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    return width;
}

int Window::framebufferHeight() const
{
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    return height;
}
} // namespace Varn::Host
