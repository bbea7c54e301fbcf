#pragma once

#include <memory>
#include <string>
#include <vector>

struct GLFWwindow;

namespace Varn::Host
{
/// A window with an OpenGL 4.5 core context, current on the thread that opened it, for the
/// viewer. The window system is initialised with the first window and stays so until the process
/// ends; the window's size is fixed. Every call is made on the thread that opened the window.
class Window
{
public:
    /// Keys the viewer reads; the window system's codes are hidden behind them.
    enum class Key
    {
        Forward,
        Back,
        Left,
        Right,
        Up,
        Down,
        TurnLeft,
        TurnRight,
        TurnUp,
        TurnDown,
        Wireframe,
        LevelColours,
        DepthOverlay,
        ElevationOverlay,
        ImageryOverlay,
        NormalMaps,
        FreezeCulling,
        Screenshot,
        Close,
        Count
    };

    /// Opens a window of width x height pixels. Throws HostError, with the window system's own
    /// words, when there is no display or no such context can be made.
    Window(int width, int height, const std::string& title);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    /// Takes the window system's events: key presses, the pointer and the wheel.
    void pollEvents();
    /// Shows what was drawn into the default framebuffer.
    void swapBuffers();
    /// True once the user asked the window to close (or Close was pressed), or the process was
    /// asked to end (SIGTERM, SIGINT) after a window opened.
    bool shouldClose() const;
    void setTitle(const std::string& title);

    /// True while the key is held.
    bool isHeld(Key key) const;
    /// The keys pressed since the last pollEvents, in order (repeats not included).
    const std::vector<Key>& pressedKeys() const { return pressed; }
    /// True when `key` is among them.
    bool wasPressed(Key key) const;
    /// Pointer movement in pixels while the left button was held, and wheel steps, since the last
    /// pollEvents.
    double dragX() const { return dragDeltaX; }
    double dragY() const { return dragDeltaY; }
    double wheel() const { return wheelDelta; }

    /// Framebuffer size in pixels (may differ from the window size on dense screens).
    int framebufferWidth() const;
    int framebufferHeight() const;
    /// What the window shows: the default framebuffer's back buffer, drawn and not yet swapped, as
    /// RGBA bytes with row 0 at the top. Leaves the device's bindings as they were.
    std::vector<unsigned char> readPixels() const;

    /// True when the default framebuffer encodes sRGB: linear colours written to it are encoded.
    bool hasSrgbFramebuffer() const { return srgbFramebuffer; }

private:
    static void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);
    static void scrollCallback(GLFWwindow* window, double x, double y);

    GLFWwindow* window = nullptr;
    std::vector<Key> pressed;
    double lastX = 0, lastY = 0;
    bool dragging = false;
    double dragDeltaX = 0, dragDeltaY = 0, wheelDelta = 0, pendingWheel = 0;
    std::vector<Key> pendingPressed;
    bool srgbFramebuffer = false;
    bool closeRequested = false;
};
} // namespace Varn::Host
