#pragma once

#include <Varn/Foundation/Export.h>
#include <Varn/Foundation/StringView.h>
#include <functional>

namespace Varn
{
/// One message as it reaches a log sink. The views are valid during the sink call only.
struct LogMessage
{
    StringView logName; ///< name of the Log object, e.g. "ClipmapManager"
    int category = 0;   ///< Log::Information, Log::Warning or Log::Error
    StringView file;    ///< source file that logged
    int line = 0;       ///< source line that logged
    StringView text;    ///< the formatted message
};

/// Receives every message of every log, of the whole process (every terrain, every device), on the
/// thread that logs: the render thread, loader threads inside tileLoaded, any thread posting a
/// query. Called with the sink lock held, one message at a time; a sink may log itself. A sink
/// that throws has its message written to standard error instead; the exception goes no further.
using LogSink = std::function<void(const LogMessage& message)>;

/// A named log; every source module of the terrain has one ("Terrain", "RasterSource", ...).
class VARN_FOUNDATION_API Log
{
public:
    static constexpr int Information = 1;
    static constexpr int Warning = 3;
    static constexpr int Error = 4;

    /// `name` must outlive the log (logs are named by string literals).
    explicit Log(const char* name);

    const char* getName() const { return name; }

    /// Formats a printf-style message and hands it to the sink with this log's name.
    void logFileLine(const char* file, int line, int category, const char* format, ...) const
        __attribute__((format(printf, 5, 6)));

    /// Replaces the process-wide sink; an empty sink restores the default, which prints
    /// "[name] category: message" to standard error. Safe to call from any thread.
    static void setSink(LogSink sink);

    /// Restores the default standard error sink.
    static void resetSink();

private:
    const char* name;
};
} // namespace Varn

/// Logs on `log` with the calling file and line: VARN_LOG(logTerrain, Varn::Log::Error, "x %d", 1).
#define VARN_LOG(log, category, ...) (log).logFileLine(__FILE__, __LINE__, (category), __VA_ARGS__)
