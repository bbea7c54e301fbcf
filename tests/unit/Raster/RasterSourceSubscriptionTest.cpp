#include "Raster/RasterSourceSubscription.h"

#include "support/TestRasterSource.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace Varn
{
namespace
{
using Testing::TestRasterSource;

// Notices told apart by their level: the n-th queued has level n.
std::vector<int> levelsOf(const std::vector<TileNotification>& notices)
{
    std::vector<int> levels;
    for (const TileNotification& notice : notices) {
        levels.push_back(notice.level);
    }
    return levels;
}

void queue(RasterSourceSubscription& subscription, int first, int last)
{
    for (int level = first; level <= last; ++level) {
        subscription.queueNotification({nullptr, level});
    }
}

TEST(RasterSourceSubscription, TakesTheNewestNoticesFirstOrAllInArrivalOrder)
{
    struct Case
    {
        size_t limit;
        std::vector<int> taken;
        size_t left;
    };
    const Case cases[] = {
        {2, {5, 4}, 3},
        {10, {1, 2, 3, 4, 5}, 0},
        {5, {5, 4, 3, 2, 1}, 0}, // as many as the limit: the newest-first rule
        {0, {}, 5},
    };
    for (const Case& entry : cases) {
        RasterSourceSubscription subscription;
        queue(subscription, 1, 5);
        std::vector<TileNotification> taken{{nullptr, 99}}; // whatever the list held is replaced
        subscription.takeNotifications(taken, entry.limit);
        EXPECT_EQ(levelsOf(taken), entry.taken) << "limit " << entry.limit;
        EXPECT_EQ(subscription.pendingCount(), entry.left) << "limit " << entry.limit;
    }

    // What the limit left behind comes next, still in arrival order.
    RasterSourceSubscription subscription;
    queue(subscription, 1, 5);
    std::vector<TileNotification> taken;
    subscription.takeNotifications(taken, 2);
    subscription.takeNotifications(taken, 10);
    EXPECT_EQ(levelsOf(taken), (std::vector<int>{1, 2, 3}));
}

TEST(RasterSourceSubscription, SubscribesWhileSetUpAndDiscardsItsNoticesWhenReset)
{
    auto source = std::make_shared<TestRasterSource>(2, 1, 1, 16);
    {
        RasterSourceSubscription subscription;
        subscription.setup(source);
        EXPECT_EQ(source->subscribers.count(&subscription), 1u);
        EXPECT_EQ(source.use_count(), 2);
        queue(subscription, 1, 3);
        subscription.reset();
        EXPECT_TRUE(source->subscribers.empty());
        EXPECT_EQ(subscription.pendingCount(), 0u);
        EXPECT_FALSE(subscription.hasSource());
        EXPECT_EQ(source.use_count(), 1);

        // Set up again, and destroyed without a reset: it leaves the set all the same.
        subscription.setup(source);
    }
    EXPECT_TRUE(source->subscribers.empty());
    EXPECT_EQ(source.use_count(), 1);
}

// The terrain's imagery subscriptions live in a growing list: a subscription that moves keeps its
// source, its notices and its place in the source's set, at its new address.
TEST(RasterSourceSubscription, AMovedSubscriptionGoesOnReceivingNotices)
{
    auto source = std::make_shared<TestRasterSource>(2, 1, 1, 16);
    std::vector<RasterSourceSubscription> subscriptions(1);
    subscriptions[0].setup(source);
    queue(subscriptions[0], 1, 2);
    subscriptions.resize(subscriptions.capacity() + 1);

    RasterSourceSubscription& moved = subscriptions[0];
    EXPECT_EQ(source->subscribers.size(), 1u);
    EXPECT_EQ(source->subscribers.count(&moved), 1u);
    EXPECT_EQ(moved.rasterSource, source);
    for (RasterSourceSubscription* subscriber : source->subscribers) {
        subscriber->queueNotification({nullptr, 3});
    }
    std::vector<TileNotification> taken;
    moved.takeNotifications(taken, 10);
    EXPECT_EQ(levelsOf(taken), (std::vector<int>{1, 2, 3}));
    subscriptions.clear();
    EXPECT_TRUE(source->subscribers.empty());
}
} // namespace
} // namespace Varn
