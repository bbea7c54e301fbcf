/*
 * Keeps one process-wide clock behind a lock and provides a steady clock and one moved by hand.
 * current() hands out a shared pointer, so a clock replaced through setCurrent lives on while
 * someone still holds it.
 */
#include <Varn/Foundation/Clock.h>
#include <chrono>
#include <mutex>
#include <utility>

namespace Varn
{
namespace
{
std::mutex currentClockLock;

std::shared_ptr<const Clock>& currentClock()
{
    static std::shared_ptr<const Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}
} // namespace

void Clock::setCurrent(std::shared_ptr<const Clock> clock)
{
    if (!clock)
        clock = std::make_shared<SteadyClock>();
    std::lock_guard<std::mutex> guard(currentClockLock);
    currentClock() = std::move(clock);
}

std::shared_ptr<const Clock> Clock::current()
{
    std::lock_guard<std::mutex> guard(currentClockLock);
    return currentClock();
}

double SteadyClock::nowSeconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ManualClock::set(double newSeconds)
{
    // A failed exchange reloads current, so the loop also ends once another thread has set a later
    // time; a smaller newSeconds never moves the clock back.
    double current = seconds.load(std::memory_order_relaxed);
    while (newSeconds > current && !seconds.compare_exchange_weak(current, newSeconds, std::memory_order_acq_rel)) {
    }
}

void ManualClock::advance(double deltaSeconds)
{
    // Written as a negation so that NaN is refused along with zero and negative steps.
    if (!(deltaSeconds > 0.0))
        return;
    double current = seconds.load(std::memory_order_relaxed);
    while (!seconds.compare_exchange_weak(current, current + deltaSeconds, std::memory_order_acq_rel)) {
    }
}
} // namespace Varn
