/*
 * Remembers, for each thread, which host callback is running and which source's lock is held
 * around it. The constructor saves the values it finds in the object and installs its own, and the
 * destructor puts them back, so scopes must end in reverse order on the thread that opened them.
 * Apart from that, logHostException turns the exception in flight into one log line.
 */
#include "HostCallbackScope.h"

#include <Varn/Foundation/Log.h>
#include <exception>

namespace Varn
{
namespace
{
thread_local HostCallback currentCallback = HostCallback::None;
thread_local const RasterSource* currentLockedSource = nullptr;
} // namespace

HostCallbackScope::HostCallbackScope(HostCallback callback, const RasterSource* lockedSource)
    : outerCallback(currentCallback), outerLockedSource(currentLockedSource)
{
    currentCallback = callback;
    currentLockedSource = lockedSource;
}

HostCallbackScope::~HostCallbackScope()
{
    currentCallback = outerCallback;
    currentLockedSource = outerLockedSource;
}

HostCallback HostCallbackScope::current()
{
    return currentCallback;
}

const RasterSource* HostCallbackScope::lockedSource()
{
    return currentLockedSource;
}

const char* HostCallbackScope::name(HostCallback callback)
{
    switch (callback) {
    case HostCallback::LoadTile:
        return "loadTile";
    case HostCallback::DataAllocated:
        return "onDataAllocated";
    case HostCallback::DataReleased:
        return "onDataReleased";
    case HostCallback::QueryAnswer:
        return "a query callback";
    case HostCallback::None:
        break;
    }
    return "none";
}

void logHostException(const Log& log, const char* callback, const char* consequence)
{
    // The exception's text lives only while it is handled: each handler logs its own.
    try {
        // Rethrowing is how the handlers below learn the exception's type. With no exception being
        // handled, a bare throw ends the program through std::terminate.
        throw;
    } catch (const std::exception& exception) {
        VARN_LOG(log, Log::Error, "%s threw an exception (%s)%s", callback, exception.what(), consequence);
    } catch (...) {
        VARN_LOG(log, Log::Error, "%s threw an exception (not a standard exception)%s", callback, consequence);
    }
}
} // namespace Varn
