/*
 * Keeps the latest values in a ring that overwrites its oldest entry once full, and picks their
 * median on demand.
 */
#include "FrameTimeWindow.h"

#include <algorithm>

namespace Varn::Host
{
FrameTimeWindow::FrameTimeWindow(size_t frameCapacity) : capacity(std::max<size_t>(1, frameCapacity))
{
    values.reserve(capacity);
    sorted.reserve(capacity);
}

void FrameTimeWindow::add(double value)
{
    if (values.size() < capacity) {
        values.push_back(value);
        return;
    }
    values[next] = value;
    next = (next + 1) % capacity;
}

double FrameTimeWindow::median()
{
    if (values.empty())
        return 0.0;
    // nth_element reorders its input, so it works on a copy; the ring must keep its order for add.
    sorted.assign(values.begin(), values.end());
    const auto middle = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}
} // namespace Varn::Host
