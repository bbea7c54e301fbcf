#include "TileBudget.h"

#include <algorithm>
#include <limits>

namespace Varn::Host
{
TileBudget::TileBudget(uint64_t minimumBudget, uint64_t maximumBudget)
    : minimum(std::max<uint64_t>(1, minimumBudget)), maximum(std::max(minimum, maximumBudget)), budget(minimum)
{
}

double TileBudget::getAllowance() const
{
    const size_t held = std::min(frames, RecentFrames);
    if (held == 0)
        return std::numeric_limits<double>::infinity();
    const double quickest = *std::min_element(recent.begin(), recent.begin() + std::ptrdiff_t(held));
    return std::max(1.5 * quickest, quickest + 10.0);
}

void TileBudget::frameEnded(double milliseconds, bool appliedTiles)
{
    // Judged against the frames before this one, so that a slow frame cannot raise its own bar.
    const double allowance = getAllowance();
    recent[frames % RecentFrames] = milliseconds;
    ++frames;
    if (milliseconds > allowance)
        budget = std::max(minimum, budget / 2);
    else if (appliedTiles)
        budget = std::min(maximum, budget * 2);
}
} // namespace Varn::Host
