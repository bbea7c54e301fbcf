#pragma once

#include <Varn/Foundation/Export.h>

#include <chrono>

namespace Varn
{
/// Measures elapsed wall time on the monotonic clock.
class VARN_FOUNDATION_API Timer
{
public:
    /// A new timer runs from its construction.
    Timer();

    /// Restarts the measurement from now.
    void start();

    /// Seconds since the last start (or construction).
    double elapsedSeconds() const;

private:
    std::chrono::steady_clock::time_point startTime;
};
} // namespace Varn
