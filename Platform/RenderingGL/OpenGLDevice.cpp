#include <Varn/Foundation/Log.h>
#include <Varn/Rendering/OpenGLDevice.h>

namespace Varn
{
namespace
{
const Log logOpenGLDevice("OpenGLDevice");
}

// The device is not built yet: creation reports that no context can be had.
std::unique_ptr<IGraphicsDevice> createOpenGLDevice(const OpenGLDeviceOptions&)
{
    VARN_LOG(logOpenGLDevice, Log::Error, "OpenGL device not available.");
    return nullptr;
}
} // namespace Varn
