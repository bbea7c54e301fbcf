#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <vector>

namespace Varn::Host
{
/// Output files written on threads of their own while the caller goes on with its work: a
/// command's pictures are encoded side by side rather than one after the other. Each write owns
/// or outlives what it writes.
class ConcurrentWrites
{
public:
    /// At most `maxPending` writes run at once; add waits for the oldest beyond that.
    explicit ConcurrentWrites(size_t pendingLimit = 4) : maxPending(pendingLimit) {}
    /// Waits for the writes still running; their failures are dropped (call wait to see them).
    ~ConcurrentWrites();
    ConcurrentWrites(const ConcurrentWrites&) = delete;
    ConcurrentWrites& operator=(const ConcurrentWrites&) = delete;

    /// Starts `write` on a thread of its own, once fewer than the limit run.
    void add(std::function<void()> write);

    /// Waits for every write and rethrows the failure of the first one that failed, in the order
    /// they were added, once all have ended.
    void wait();

private:
    /// Waits for the oldest write and keeps its failure when it is the first.
    void finishOldest();

    size_t maxPending;
    std::vector<std::future<void>> pending; ///< in the order added
    std::exception_ptr failure;             ///< the first failure of a write no longer pending
};
} // namespace Varn::Host
