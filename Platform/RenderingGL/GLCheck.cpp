/*
 * Turns GL failures into lines of the device log in two ways. reportGLErrors polls the error flags
 * after the fact and names the operation its caller passes in; the debug callback receives the
 * driver's own messages once enableGLDebugOutput has installed it. Both concern the context that
 * is current on the calling thread.
 */
#include "GLCheck.h"

#include "GLLog.h"

#include <epoxy/gl.h>

namespace Varn
{
namespace
{
const char* errorName(GLenum error)
{
    switch (error) {
    case GL_INVALID_ENUM:
        return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
        return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
        return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
        return "GL_OUT_OF_MEMORY";
    case GL_STACK_UNDERFLOW:
        return "GL_STACK_UNDERFLOW";
    case GL_STACK_OVERFLOW:
        return "GL_STACK_OVERFLOW";
    default:
        return "unknown GL error";
    }
}

void GLAPIENTRY onDebugMessage(GLenum, GLenum type, GLuint id, GLenum severity, GLsizei length, const GLchar* message,
                               const void*)
{
    int category = Log::Information;
    // An error type outranks its severity, so a GL_DEBUG_TYPE_ERROR of low severity is still
    // logged as an error; low and notification messages of other types stay informational.
    if (severity == GL_DEBUG_SEVERITY_HIGH || type == GL_DEBUG_TYPE_ERROR) {
        category = Log::Error;
    } else if (severity == GL_DEBUG_SEVERITY_MEDIUM) {
        category = Log::Warning;
    }
    // A negative length marks a null-terminated message; otherwise the length bounds the print
    // through %.*s.
    int shown = length < 0 ? -1 : static_cast<int>(length);
    if (shown < 0) {
        VARN_LOG(logOpenGLDevice, category, "Driver message %u: %s", id, message);
    } else {
        VARN_LOG(logOpenGLDevice, category, "Driver message %u: %.*s", id, shown, message);
    }
}
} // namespace

bool reportGLErrors(const char* operation, const char* file, int line)
{
    bool clean = true;
    // A lost context keeps reporting errors; a bounded loop cannot hang on it.
    for (int i = 0; i < 16; ++i) {
        GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            break;
        clean = false;
        logOpenGLDevice.logFileLine(file, line, Log::Error, "OpenGL error %s (0x%04x) while %s.", errorName(error),
                                    error, operation);
    }
    return clean;
}

void enableGLDebugOutput()
{
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous, so that a message arrives on the thread and inside the call that caused it.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(onDebugMessage, nullptr);
    // GL leaves low-severity messages off by default; this turns on every source, type and
    // severity.
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
}
} // namespace Varn
