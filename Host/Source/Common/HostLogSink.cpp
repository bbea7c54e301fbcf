#include "HostLogSink.h"

#include <string>

namespace Varn::Host
{
HostLogSink::HostLogSink(std::ostream& out, bool information)
{
    // Messages arrive one at a time (the sink lock is held), from loader threads as well.
    Log::setSink([this, &out, information](const LogMessage& message) {
        if (message.category >= Log::Error) {
            errors.fetch_add(1);
        }
        if (message.category < Log::Warning && !information) {
            return;
        }
        const char* level = message.category >= Log::Error     ? "error"
                            : message.category >= Log::Warning ? "warning"
                                                               : "information";
        out << "varn-terrain: [" << std::string(message.logName.data(), message.logName.size()) << "] " << level << ": "
            << std::string(message.text.data(), message.text.size()) << "\n"
            << std::flush;
    });
}

HostLogSink::~HostLogSink()
{
    Log::resetSink();
}
} // namespace Varn::Host
