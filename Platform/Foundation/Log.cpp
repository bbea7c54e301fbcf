#include <Varn/Foundation/Log.h>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace Varn
{
namespace
{
const char* categoryName(int category)
{
    switch (category) {
    case Log::Information:
        return "information";
    case Log::Warning:
        return "warning";
    case Log::Error:
        return "error";
    default:
        return "message";
    }
}

void writeToStandardError(const LogMessage& message)
{
    std::fprintf(stderr, "[%.*s] %s: %.*s\n", static_cast<int>(message.logName.size()), message.logName.data(),
                 categoryName(message.category), static_cast<int>(message.text.size()), message.text.data());
}

// The sink is called with this lock held so that a sink being replaced is never
// called after setSink returns. Recursive so that a sink may log itself.
std::recursive_mutex& sinkLock()
{
    static std::recursive_mutex lock;
    return lock;
}

LogSink& currentSink()
{
    static LogSink sink;
    return sink;
}
} // namespace

Log::Log(const char* logName) : name(logName) {}

void Log::logFileLine(const char* file, int line, int category, const char* format, ...) const
{
    // Messages are formatted on the stack; only an unusually long one takes the heap.
    char buffer[1024];
    std::unique_ptr<char[]> longBuffer;
    const char* text = buffer;

    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    if (length < 0) {
        length = 0;
        buffer[0] = '\0';
    } else if (static_cast<size_t>(length) >= sizeof(buffer)) {
        longBuffer = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
        std::vsnprintf(longBuffer.get(), static_cast<size_t>(length) + 1, format, copy);
        text = longBuffer.get();
    }
    va_end(copy);

    LogMessage message;
    message.logName = name;
    message.category = category;
    message.file = file ? file : "";
    message.line = line;
    message.text = StringView(text, static_cast<size_t>(length));

    std::lock_guard<std::recursive_mutex> guard(sinkLock());
    if (currentSink()) {
        // Logging is called from every export of the module and from destructors: what a host's
        // sink throws goes no further, and the message is not lost.
        try {
            currentSink()(message);
        } catch (...) {
            writeToStandardError(message);
            std::fprintf(stderr, "[Log] error: the log sink threw an exception; the message above bypassed it.\n");
        }
    } else {
        writeToStandardError(message);
    }
}

void Log::setSink(LogSink sink)
{
    std::lock_guard<std::recursive_mutex> guard(sinkLock());
    currentSink() = std::move(sink);
}

void Log::resetSink()
{
    setSink(LogSink());
}
} // namespace Varn
