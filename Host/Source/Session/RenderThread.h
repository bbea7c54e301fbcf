#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace Varn::Host
{
/// Runs `work` on a thread of its own, waits for it and rethrows what it threw. A command's GL
/// work runs there rather than on the program's main thread, so that the driver's per-thread
/// state of the thread that compiled the shaders is gone before the process exits.
inline void onRenderThread(const std::function<void()>& work)
{
    std::exception_ptr failure;
    std::thread renderThread([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    renderThread.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}
} // namespace Varn::Host
