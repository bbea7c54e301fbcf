#include "support/AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <new>

namespace
{
// Per thread, so that allocations of other threads (loaders, the test framework) do not count.
thread_local uint64_t allocations = 0;

// The replacements below only count, then hand the request to the operator new that would have
// served it otherwise (the C++ runtime's, or a sanitizer's). The operators delete are left alone,
// so memory goes back the way it came and the sanitizers keep checking new/delete pairs.
template <typename Function> Function next(const char* mangledName, std::atomic<Function>& cache)
{
    Function function = cache.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, mangledName));
        if (function == nullptr) {
            std::abort();
        }
        cache.store(function, std::memory_order_release);
    }
    return function;
}

using Plain = void* (*)(std::size_t);
using Aligned = void* (*)(std::size_t, std::align_val_t);
using PlainNothrow = void* (*)(std::size_t, const std::nothrow_t&) noexcept;
using AlignedNothrow = void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&) noexcept;

std::atomic<Plain> nextNew{nullptr};
std::atomic<Plain> nextNewArray{nullptr};
std::atomic<Aligned> nextAlignedNew{nullptr};
std::atomic<Aligned> nextAlignedNewArray{nullptr};
std::atomic<PlainNothrow> nextNothrowNew{nullptr};
std::atomic<PlainNothrow> nextNothrowNewArray{nullptr};
std::atomic<AlignedNothrow> nextAlignedNothrowNew{nullptr};
std::atomic<AlignedNothrow> nextAlignedNothrowNewArray{nullptr};
} // namespace

namespace Varn::Testing
{
AllocationCounter::AllocationCounter() : start(allocations) {}

uint64_t AllocationCounter::count() const
{
    return allocations - start;
}
} // namespace Varn::Testing

void* operator new(std::size_t size)
{
    ++allocations;
    return next("_Znwm", nextNew)(size);
}

void* operator new[](std::size_t size)
{
    ++allocations;
    return next("_Znam", nextNewArray)(size);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    ++allocations;
    return next("_ZnwmSt11align_val_t", nextAlignedNew)(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    ++allocations;
    return next("_ZnamSt11align_val_t", nextAlignedNewArray)(size, alignment);
}

void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept
{
    ++allocations;
    return next("_ZnwmRKSt9nothrow_t", nextNothrowNew)(size, tag);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    ++allocations;
    return next("_ZnamRKSt9nothrow_t", nextNothrowNewArray)(size, tag);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept
{
    ++allocations;
    return next("_ZnwmSt11align_val_tRKSt9nothrow_t", nextAlignedNothrowNew)(size, alignment, tag);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept
{
    ++allocations;
    return next("_ZnamSt11align_val_tRKSt9nothrow_t", nextAlignedNothrowNewArray)(size, alignment, tag);
}
