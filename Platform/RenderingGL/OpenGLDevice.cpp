/*
 * Forwards device creation to GLDevice::create with the options unchanged.
 */
#include "GLDevice.h"

#include <Varn/Rendering/OpenGLDevice.h>

namespace Varn
{
std::unique_ptr<IGraphicsDevice> createOpenGLDevice(const OpenGLDeviceOptions& options)
{
    return GLDevice::create(options);
}
} // namespace Varn
