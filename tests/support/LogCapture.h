#pragma once

#include <Varn/Foundation/Log.h>
#include <mutex>
#include <string>
#include <vector>

namespace Varn::Testing
{
/// Collects the messages of one named log while it lives, as "category: text", and restores the
/// default sink afterwards.
class LogCapture
{
public:
    explicit LogCapture(std::string logName) : name(std::move(logName))
    {
        Log::setSink([this](const LogMessage& message) {
            if (message.logName == name) {
                std::lock_guard<std::mutex> guard(lock);
                collected.push_back(std::to_string(message.category) + ": " + std::string(message.text));
            }
        });
    }
    ~LogCapture() { Log::resetSink(); }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return collected;
    }

    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        collected.clear();
    }

private:
    std::string name;
    mutable std::mutex lock;
    std::vector<std::string> collected;
};
} // namespace Varn::Testing
