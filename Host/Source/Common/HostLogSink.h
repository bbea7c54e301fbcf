#pragma once

#include <Varn/Foundation/Log.h>
#include <atomic>
#include <cstdint>
#include <ostream>

namespace Varn::Host
{
/// While it lives, the messages of every log (the terrain module's, the device's, the host's)
/// go to `out` as "varn-terrain: [log] message": warnings and errors always, information only
/// when asked for. It counts the errors, so that a run that logged any does not pass for a
/// clean one.
class HostLogSink
{
public:
    HostLogSink(std::ostream& out, bool information);
    /// Restores the default sink.
    ~HostLogSink();
    HostLogSink(const HostLogSink&) = delete;
    HostLogSink& operator=(const HostLogSink&) = delete;

    /// Errors logged since the sink was installed.
    uint64_t getErrorCount() const { return errors.load(); }

private:
    std::atomic<uint64_t> errors{0};
};
} // namespace Varn::Host
