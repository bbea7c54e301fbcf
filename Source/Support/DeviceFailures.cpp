/*
 * Lets the callers carry on after a device failure while leaving a trace in the log: the report
 * functions test a handle and log when it names nothing, and mapForWriting answers null for a
 * block that cannot be written.
 */
#include "DeviceFailures.h"

namespace Varn
{
bool reportUnmade(const Log& log, Handle handle, const char* what)
{
    if (HandleIsValid(handle))
        return true;
    VARN_LOG(log, Log::Error, "The graphics device did not make the %s.", what);
    return false;
}

bool reportUnbound(const Log& log, Handle binding, const char* name)
{
    if (HandleIsValid(binding))
        return true;
    VARN_LOG(log, Log::Warning, "The effect has no binding \"%s\"; nothing is bound there.", name);
    return false;
}

void* mapForWriting(IContext& context, BufferHandle buffer, const Log& log, const char* what)
{
    if (!HandleIsValid(buffer))
        return nullptr;
    // Discarding drops the old contents, so the caller has to write whatever the shader will read.
    void* memory = context.map(buffer, MapWriteDiscard, nullptr);
    if (memory == nullptr)
        VARN_LOG(log, Log::Error, "Unable to map the %s; the block is not written.", what);
    return memory;
}
} // namespace Varn
