#pragma once

#include <cstddef>
#include <vector>

namespace Varn::Host
{
/// The durations of the last frames of a run, up to a fixed count, for the run's median frame
/// time: a long run keeps the same memory as a short one. Its storage is made once.
class FrameTimeWindow
{
public:
    /// Frames a viewer's window holds: about twenty minutes at 60 frames a second.
    static constexpr size_t DefaultCapacity = size_t(1) << 16;

    explicit FrameTimeWindow(size_t frameCapacity = DefaultCapacity);

    /// Adds a frame's duration; past the capacity it replaces the oldest one.
    void add(double value);

    /// The median of the durations held (the upper one of an even count); 0 while none is held.
    double median();

    /// Durations held: the frames added, at most the capacity.
    size_t size() const { return values.size(); }

private:
    size_t capacity;
    size_t next = 0; ///< where the next duration goes once the window is full
    std::vector<double> values;
    std::vector<double> sorted; ///< scratch of median(), as large as the window
};
} // namespace Varn::Host
