#include <Varn/Foundation/Timer.h>

namespace Varn
{
Timer::Timer() : startTime(std::chrono::steady_clock::now()) {}

void Timer::start() { startTime = std::chrono::steady_clock::now(); }

double Timer::elapsedSeconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
}
} // namespace Varn
