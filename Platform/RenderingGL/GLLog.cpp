#include "GLLog.h"

namespace Varn
{
const Log logOpenGLDevice("OpenGLDevice");
} // namespace Varn
