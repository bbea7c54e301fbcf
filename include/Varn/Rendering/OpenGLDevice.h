#pragma once

#include <Varn/Rendering/Export.h>
#include <Varn/Rendering/GraphicsDevice.h>

#include <memory>
#include <string>
#include <vector>

namespace Varn
{
/// How the OpenGL device is created.
struct OpenGLDeviceOptions
{
    /// Folders searched in order for effect files ("Terrain/ClipmapUpdateVS.glsl", ...). The folder
    /// holding the device library and the folders of the VARN_EFFECT_PATH variable are searched after them.
    std::vector<std::string> effectFolders;
    /// true: create a headless EGL context of our own; false: adopt the context current on the calling thread.
    bool headless = true;
    /// Route the driver's debug output into the "OpenGLDevice" log.
    bool debug = false;
};

/// The OpenGL 4.5 core device. Null, after one logged error, when no such context can be had.
VARN_RENDERING_GL_API std::unique_ptr<IGraphicsDevice> createOpenGLDevice(const OpenGLDeviceOptions& options);
} // namespace Varn
