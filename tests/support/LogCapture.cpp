/*
 * Collects log messages for assertions. The sink appends each one to a list under a mutex, and the
 * readers take the same mutex and return copies or counts, so threads may log while a test looks.
 */
#include "support/LogCapture.h"

#include <algorithm>

namespace Varn::Testing
{
LogCapture::LogCapture()
{
    // The sink holds a pointer to this object, so it must be removed before the object goes, as
    // the destructor does.
    Log::setSink([this](const LogMessage& message) {
        std::lock_guard<std::mutex> guard(lock);
        // The strings are copied so that they outlast the message.
        received.push_back(CapturedMessage{std::string(message.logName), message.category, std::string(message.text),
                                           std::string(message.file), message.line});
    });
}

LogCapture::~LogCapture()
{
    Log::resetSink();
}

std::vector<CapturedMessage> LogCapture::messages() const
{
    std::lock_guard<std::mutex> guard(lock);
    return received;
}

std::vector<std::string> LogCapture::summaries(const std::string& log) const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> found;
    for (const CapturedMessage& message : received) {
        // An empty name selects every log.
        if (log.empty() || message.log == log)
            found.push_back(message.summary());
    }
    return found;
}

size_t LogCapture::count(const std::string& text) const
{
    std::lock_guard<std::mutex> guard(lock);
    return size_t(std::count_if(received.begin(), received.end(),
                                [&](const CapturedMessage& message) { return message.text == text; }));
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    received.clear();
}
} // namespace Varn::Testing
