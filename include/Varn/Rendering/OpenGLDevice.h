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
    /// Folders searched in order for effect files ("Terrain/ClipmapUpdateVS.glsl", ...). After them
    /// the device searches the folder holding its library, the installed package's effect folder
    /// (share/VarnTerrain beside the library folder, which the CMake package names
    /// VarnTerrain_EFFECT_DIR) and the folders of the VARN_EFFECT_PATH variable (colon-separated).
    std::vector<std::string> effectFolders;
    /// true: create a headless EGL context of our own; false: adopt the context current on the calling thread.
    bool headless = true;
    /// Route the driver's debug output into the "OpenGLDevice" log.
    bool debug = false;
    /// true: each loader thread uploads its textures itself, through a context of its own that
    /// shares the device's objects. false (also the fallback when such contexts cannot be made,
    /// e.g. for an adopted context of another window system): loader threads only copy the texels,
    /// and the render thread uploads them on the texture's first use.
    bool uploadContexts = true;
};

/// The OpenGL 4.5 core device. Null, after one logged error, when no such context can be had.
///
/// Conventions of this device:
/// - getDeviceType() is 2. Depth runs 0..1; texture row 0 is the bottom (southern) row, and
///   read-backs return rows bottom-up. sRGB render targets encode what is written to them.
/// - The thread that creates the device is its render thread: every call but texture creation
///   and release happens there. Several headless devices may share a render thread; each makes
///   its own context current again before it calls GL. Textures are made on other threads between beginResourceUpload
///   and endResourceUpload and are complete when loadTexture returns.
/// - NoHandle (and InvalidHandle) given to a set call selects the GL default: no culling,
///   counter-clockwise front faces, filled polygons, depth clipping, no depth bias or scissor;
///   no depth test; no blending with every channel written. A texture sampled without a sampler
///   state gives its nearest texel, clamped at the edges.
/// - An adopted context keeps the conventions above as its state (clip control, sRGB
///   encoding, pixel packing); a host that changes GL state itself calls IContext::resetState
///   before the device draws again.
VARN_RENDERING_GL_API std::unique_ptr<IGraphicsDevice> createOpenGLDevice(const OpenGLDeviceOptions& options);
} // namespace Varn
