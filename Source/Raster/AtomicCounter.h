#pragma once

#include <atomic>
#include <cstdint>

namespace Varn
{
/// A 64-bit counter that threads raise and lower without a lock, and that another thread polls.
class AtomicCounter
{
public:
    /// Adds one; returns the new count.
    uint64_t increment() { return count.fetch_add(1, std::memory_order_acq_rel) + 1; }
    /// Subtracts one; returns the new count.
    uint64_t decrement() { return count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    uint64_t getCount() const { return count.load(std::memory_order_acquire); }

private:
    std::atomic<uint64_t> count{0};
};
} // namespace Varn
