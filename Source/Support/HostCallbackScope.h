#pragma once

namespace Varn
{
class Log;
class RasterSource;

/// The host callbacks the module calls.
enum class HostCallback
{
    None,          ///< not inside a host callback
    LoadTile,      ///< loadTile, on the render thread, with the requesting source's cache lock held
    DataAllocated, ///< onDataAllocated, on any thread
    DataReleased,  ///< onDataReleased, on any thread, possibly with a cache lock held
    QueryAnswer,   ///< a query's QueryCallback, on the render thread inside terrainProcessQueries
};

/// Marks the calling thread as inside a host callback for the scope's life, so that the exports
/// the host calls from there can tell: an export that would take a lock the module holds around
/// the callback, or re-enter work the callback interrupted, is refused instead of hanging or
/// corrupting that work. Scopes nest; each restores what it found.
class HostCallbackScope
{
public:
    /// `lockedSource` is the source whose cache lock this thread holds around the callback, if
    /// the module knows it (loadTile); null otherwise.
    HostCallbackScope(HostCallback callback, const RasterSource* lockedSource);
    ~HostCallbackScope();
    HostCallbackScope(const HostCallbackScope&) = delete;
    HostCallbackScope& operator=(const HostCallbackScope&) = delete;

    /// The innermost callback the calling thread is inside, or None.
    static HostCallback current();
    /// The source whose cache lock the calling thread holds around the innermost callback, or null.
    static const RasterSource* lockedSource();
    /// The callback's name as the host knows it ("loadTile", ...), for messages.
    static const char* name(HostCallback callback);

private:
    HostCallback outerCallback;
    const RasterSource* outerLockedSource;
};

/// Logs the exception being handled, which a host callback threw, as one error on `log`:
/// "<callback> threw an exception (<what it says>)<consequence>". Call it from a catch block
/// around the call into the host: nothing the host throws leaves the module's exports, and the
/// module goes on as if the callback had refused (a pass skipped, a request refused).
void logHostException(const Log& log, const char* callback, const char* consequence);
} // namespace Varn
