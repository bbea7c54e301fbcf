#pragma once

#include <Varn/Foundation/Log.h>

namespace Varn
{
/// The log of the OpenGL device: creation failures, bad use of the device and driver messages.
extern const Log logOpenGLDevice;
} // namespace Varn
