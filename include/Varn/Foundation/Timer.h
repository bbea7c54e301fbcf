#pragma once

#include <Varn/Foundation/Clock.h>
#include <Varn/Foundation/Export.h>
#include <memory>

namespace Varn
{
/// Measures elapsed time on a clock: by default the process-wide one (Clock::current), taken
/// anew at construction and at every start, so that a clock installed by the host takes over
/// at each timer's next start.
class VARN_FOUNDATION_API Timer
{
public:
    /// A new timer runs from its construction, on the process-wide clock.
    Timer();

    /// A timer that always reads `clock` (not null).
    explicit Timer(std::shared_ptr<const Clock> clock);

    /// Restarts the measurement from now.
    void start();

    /// Seconds since the last start (or construction).
    double elapsedSeconds() const;

private:
    std::shared_ptr<const Clock> clock;
    bool followsCurrentClock = true; ///< false when the clock was given at construction
    double startSeconds = 0.0;
};
} // namespace Varn
