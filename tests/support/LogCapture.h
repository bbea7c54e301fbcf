#pragma once

#include <Varn/Foundation/Log.h>
#include <mutex>
#include <string>
#include <vector>

namespace Varn::Testing
{
/// One message a LogCapture received.
struct CapturedMessage
{
    std::string log;  ///< name of the Log object
    int category = 0; ///< 1 information, 3 warning, 4 error
    std::string text;
    std::string file;
    int line = 0;

    /// "log:category: text", the form assertions compare against, e.g. "Terrain:1: Creating terrain...".
    std::string summary() const { return log + ":" + std::to_string(category) + ": " + text; }
};

/// Takes over the process-wide log sink for its lifetime and keeps every message, from any
/// thread. Restores the default sink when it goes.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Every message so far, in arrival order.
    std::vector<CapturedMessage> messages() const;
    /// The summaries of every message, or of the messages of one log.
    std::vector<std::string> summaries(const std::string& log = {}) const;
    /// How many messages carried exactly this text.
    size_t count(const std::string& text) const;
    /// Forgets the messages so far.
    void clear();

private:
    mutable std::mutex lock;
    std::vector<CapturedMessage> received;
};
} // namespace Varn::Testing
