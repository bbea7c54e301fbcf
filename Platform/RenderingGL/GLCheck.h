#pragma once

namespace Varn
{
// Unoptimised (debug) builds look for GL errors right after the calls of each operation;
// optimised builds leave the checks out.
#if defined(__OPTIMIZE__)
constexpr bool CheckGLErrors = false;
#else
constexpr bool CheckGLErrors = true;
#endif

/// Logs every pending GL error of the current context with the operation that raised it.
/// Returns true when there was none.
bool reportGLErrors(const char* operation, const char* file, int line);

/// Routes the driver's debug output of the current context into the device log.
void enableGLDebugOutput();
} // namespace Varn

/// Checks for GL errors after the calls of `operation` in debug builds.
#define VARN_GL_CHECK(operation)                                                                                       \
    do {                                                                                                               \
        if constexpr (::Varn::CheckGLErrors)                                                                           \
            ::Varn::reportGLErrors((operation), __FILE__, __LINE__);                                                   \
    } while (false)
