/*
 * Runs each write as a std::async task, kept oldest first; add and wait both retire tasks through
 * finishOldest, which holds the first exception until wait rethrows it.
 */
#include "ConcurrentWrites.h"

#include <utility>

namespace Varn::Host
{
ConcurrentWrites::~ConcurrentWrites()
{
    for (std::future<void>& write : pending) {
        if (write.valid())
            write.wait();
    }
}

void ConcurrentWrites::finishOldest()
{
    std::future<void> oldest = std::move(pending.front());
    pending.erase(pending.begin());
    try {
        oldest.get();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
}

void ConcurrentWrites::add(std::function<void()> write)
{
    // With a limit of 0 the empty test ends this loop, and writes run singly.
    while (!pending.empty() && pending.size() >= maxPending)
        finishOldest();
    pending.push_back(std::async(std::launch::async, std::move(write)));
}

void ConcurrentWrites::wait()
{
    while (!pending.empty())
        finishOldest();
    if (failure)
        std::rethrow_exception(std::exchange(failure, nullptr));
}
} // namespace Varn::Host
