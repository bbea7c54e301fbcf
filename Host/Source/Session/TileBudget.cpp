/*
 * Adapts the per-frame tile budget to measured frame times: tile-free frames feed a ring of
 * durations, whose median sets the limit that frames with tiles are judged against.
 */
#include "TileBudget.h"

#include <algorithm>
#include <limits>

namespace Varn::Host
{
// Each initialiser reads members set before it, so the declaration order matters. A minimum of 0
// becomes 1, since doubling 0 would never grow.
TileBudget::TileBudget(uint64_t minimumBudget, uint64_t maximumBudget)
    : minimum(std::max<uint64_t>(1, minimumBudget)), maximum(std::max(minimum, maximumBudget)), budget(minimum)
{
}

double TileBudget::getAllowance() const
{
    const size_t held = std::min(frames, RecentFrames);
    if (held == 0)
        return std::numeric_limits<double>::infinity();
    // Sorts a copy, because frameEnded overwrites the ring by position.
    std::array<double, RecentFrames> sorted = recent;
    const auto end = sorted.begin() + std::ptrdiff_t(held);
    std::sort(sorted.begin(), end);
    const double median = held % 2 ? sorted[held / 2] : 0.5 * (sorted[held / 2 - 1] + sorted[held / 2]);
    // A median of 16 ms allows 26 ms; above 20 ms the factor 1.5 decides.
    return std::max(1.5 * median, median + 10.0);
}

void TileBudget::frameEnded(double milliseconds, bool appliedTiles)
{
    if (!appliedTiles) {
        recent[frames % RecentFrames] = milliseconds;
        ++frames;
        return;
    }
    if (milliseconds > getAllowance())
        budget = std::max(minimum, budget / 2);
    else
        budget = std::min(maximum, budget * 2);
}
} // namespace Varn::Host
