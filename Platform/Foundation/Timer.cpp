/*
 * Measures the seconds since construction or the last start() as the difference of two readings of
 * one clock.
 */
#include <Varn/Foundation/Timer.h>
#include <utility>

namespace Varn
{
Timer::Timer() : clock(Clock::current()), startSeconds(clock->nowSeconds()) {}

Timer::Timer(std::shared_ptr<const Clock> givenClock)
    : clock(givenClock ? std::move(givenClock) : Clock::current()), followsCurrentClock(false),
      startSeconds(clock->nowSeconds())
{
}

void Timer::start()
{
    // A timer built with a clock argument keeps the clock chosen then, even when a null argument
    // made it Clock::current().
    if (followsCurrentClock)
        clock = Clock::current();
    startSeconds = clock->nowSeconds();
}

double Timer::elapsedSeconds() const
{
    return clock->nowSeconds() - startSeconds;
}
} // namespace Varn
