#pragma once

#include <Varn/Foundation/Export.h>
#include <atomic>
#include <memory>

namespace Varn
{
/// A monotonic source of time in seconds from an arbitrary origin. Timers read time from a clock,
/// by default the process-wide one, so that a host or a test that installs a ManualClock makes
/// every animation driven by a Timer deterministic.
class VARN_FOUNDATION_API Clock
{
public:
    virtual ~Clock() = default;

    /// Seconds since the clock's origin; never decreases.
    virtual double nowSeconds() const = 0;

    /// Installs the process-wide clock that timers take at their next start; null restores the
    /// system's steady clock. Safe to call from any thread.
    static void setCurrent(std::shared_ptr<const Clock> clock);

    /// The process-wide clock (never null).
    static std::shared_ptr<const Clock> current();
};

/// The system's monotonic clock.
class VARN_FOUNDATION_API SteadyClock final : public Clock
{
public:
    double nowSeconds() const override;
};

/// A clock that moves only when told to: frame sequences at a fixed rate, tests of animations.
/// Reads and moves may come from different threads.
class VARN_FOUNDATION_API ManualClock final : public Clock
{
public:
    explicit ManualClock(double startSeconds = 0.0) : seconds(startSeconds) {}

    double nowSeconds() const override { return seconds.load(std::memory_order_acquire); }

    /// Sets the time; a value below the current one is ignored, so the clock stays monotonic.
    void set(double newSeconds);

    /// Moves the time forward by `deltaSeconds` (negative values are ignored).
    void advance(double deltaSeconds);

private:
    std::atomic<double> seconds;
};
} // namespace Varn
