#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Varn::Host
{
/// The loaded-tile notices a session lets the terrain take per source and frame, following what
/// the frames can afford instead of a fixed count. Writing a tile into the level textures costs
/// little beside a frame's geometry, so after a jump a fixed two tiles a frame leave the view
/// waiting for dozens of frames while every tile has long been read.
///
/// The budget doubles after a frame that took tiles and stayed within the allowance, and halves
/// after one that took tiles and did not, never leaving [minimum, maximum]. The allowance is 1.5
/// times the median of the last frames that took no tiles (at least 10 ms above it): what a frame
/// costs without tiles, so that frames taking tiles may be half as slow again before the budget
/// comes down. A slow frame without tiles leaves the budget alone: on a shared machine frames
/// vary by a third from one to the next, and judged against the quickest frame, such noise kept
/// the budget at its minimum for whole jumps.
class TileBudget
{
public:
    /// `minimum` is the budget of the first frame; `maximum` the most it grows to.
    TileBudget(uint64_t minimum, uint64_t maximum);

    /// The budget of the next frame.
    uint64_t get() const { return budget; }

    /// After a frame: how long it took and whether it applied any loaded tile.
    void frameEnded(double milliseconds, bool appliedTiles);

    /// The most a frame taking tiles may take before the budget comes down: from the median of
    /// the recent frames without tiles; without any such frame yet, no limit.
    double getAllowance() const;

private:
    static constexpr size_t RecentFrames = 32;

    uint64_t minimum;
    uint64_t maximum;
    uint64_t budget;
    std::array<double, RecentFrames> recent{}; ///< the last tile-free frames' durations, a ring
    size_t frames = 0;                         ///< tile-free frames ended
};
} // namespace Varn::Host
