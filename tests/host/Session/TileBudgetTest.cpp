// The session's tile budget against frame times: it grows while frames that take tiles stay
// within half again the median of the recent frames without tiles, comes down after a frame
// with tiles beyond that, and stays within its bounds.
#include <Session/TileBudget.h>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using Varn::Host::TileBudget;

namespace
{
TEST(TileBudget, DoublesWhileAffordableHalvesAfterASlowFrameAndKeepsItsBounds)
{
    struct Frame
    {
        double milliseconds;
        bool applied;
        uint64_t budgetAfter;
    };
    // Frames of 100 ms: the allowance is 150 ms.
    const std::vector<Frame> frames = {
        {100, false, 2}, // nothing applied: the budget stays
        {100, true, 4},   {120, true, 8},  {149, true, 16},
        {100, true, 32},  {100, true, 64}, {100, true, 64}, // the maximum
        {151, true, 32},                                    // beyond the allowance
        {400, false, 32},                                   // slow without tiles: no sign of the tiles' cost
        {90, false, 32},  {100, true, 64},
    };
    TileBudget budget(2, 64);
    EXPECT_EQ(budget.get(), 2u);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        budget.frameEnded(frames[i].milliseconds, frames[i].applied);
        EXPECT_EQ(budget.get(), frames[i].budgetAfter);
    }
    EXPECT_DOUBLE_EQ(budget.getAllowance(), 150.0) << "half again the median of 100, 400 and 90 ms";
    for (int i = 0; i < 10; ++i)
        budget.frameEnded(1000, true);
    EXPECT_EQ(budget.get(), 2u) << "never below the minimum";
}

TEST(TileBudget, QuickFramesAllowTenMillisecondsAboveTheQuickest)
{
    TileBudget budget(1, 8);
    budget.frameEnded(4, false);
    EXPECT_DOUBLE_EQ(budget.getAllowance(), 14.0);
    budget.frameEnded(13, true);
    EXPECT_EQ(budget.get(), 2u);
    budget.frameEnded(15, true);
    EXPECT_EQ(budget.get(), 1u);
}

TEST(TileBudget, OldFramesLeaveTheWindow)
{
    TileBudget budget(1, 1024);
    budget.frameEnded(10, false);
    // 32 frames later the 10 ms frame no longer sets the allowance.
    for (int i = 0; i < 32; ++i)
        budget.frameEnded(100, false);
    EXPECT_DOUBLE_EQ(budget.getAllowance(), 150.0);
}

TEST(TileBudget, TheReferenceIsTheMedianOfFramesWithoutTiles)
{
    TileBudget budget(1, 1024);
    EXPECT_EQ(budget.getAllowance(), std::numeric_limits<double>::infinity());
    budget.frameEnded(5000, true);
    EXPECT_EQ(budget.get(), 2u) << "no reference yet: any frame with tiles is affordable";
    // One quick frame among the usual ones does not lower the bar.
    for (double milliseconds : {100.0, 40.0, 100.0, 110.0})
        budget.frameEnded(milliseconds, false);
    EXPECT_DOUBLE_EQ(budget.getAllowance(), 150.0);
    // Slow frames that take tiles do not raise it.
    for (int i = 0; i < 40; ++i)
        budget.frameEnded(140, true);
    EXPECT_DOUBLE_EQ(budget.getAllowance(), 150.0);
    EXPECT_EQ(budget.get(), 1024u);
}
} // namespace
