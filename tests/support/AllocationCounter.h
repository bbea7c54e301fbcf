#pragma once

#include <cstdint>

namespace Varn::Testing
{
/// Counts the allocations the calling thread makes through operator new while it lives; the test
/// programs replace the global operator new with a counting one for this.
///
///     AllocationCounter counter;
///     work();
///     EXPECT_EQ(counter.count(), 0u);
class AllocationCounter
{
public:
    AllocationCounter();

    /// Allocations made by this thread since construction.
    uint64_t count() const;

private:
    uint64_t start;
};
} // namespace Varn::Testing
