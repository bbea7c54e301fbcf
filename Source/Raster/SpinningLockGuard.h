#pragma once

#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Varn
{
/// Locks a mutex whose holds are short (a few table operations), spinning on try_lock for a
/// moment before sleeping on it: under contention from several loader threads the lock is
/// usually free again sooner than a sleep and a wake-up take.
inline void lockSpinning(std::mutex& mutex)
{
    // About a microsecond of polling: longer than a completion's hold of the cache lock, shorter
    // than the render thread's walks, after which sleeping costs less than spinning on.
    constexpr int Attempts = 64;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (mutex.try_lock()) {
            return;
        }
        for (int pause = 0; pause < 8; ++pause) {
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#else
            std::this_thread::yield();
#endif
        }
    }
    mutex.lock();
}

/// A scoped hold of a mutex taken by lockSpinning.
class SpinningLockGuard
{
public:
    explicit SpinningLockGuard(std::mutex& held) : mutex(held) { lockSpinning(held); }
    ~SpinningLockGuard() { mutex.unlock(); }
    SpinningLockGuard(const SpinningLockGuard&) = delete;
    SpinningLockGuard& operator=(const SpinningLockGuard&) = delete;

private:
    std::mutex& mutex;
};
} // namespace Varn
