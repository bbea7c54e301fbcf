// The loader pool behind the registry's loadTile: every accepted request completed exactly once,
// on a loader thread, also when the pool shuts down or a source is removed with work outstanding.

#include "host/GatedSource.h"

#include <Loading/LoaderPool.h>
#include <Loading/SourceRegistry.h>
#include <Varn/Rendering/Format.h>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

using namespace Varn;
using namespace Varn::Host;
using namespace Varn::HostTest;

namespace
{
// What the completion function saw for each closure.
struct Completion
{
    // A counter instead of a flag, so that a second completion of the same closure shows up as 2.
    int count = 0;
    bool hadData = false;
    // Copied out of the data during the callback. 0 is also the value of tile (0, 0) at level 0,
    // so hadData is what tells a loaded tile from an unread one.
    float value = 0;
    std::thread::id thread;
};

// Guards the map, which loader threads write while the test's thread reads it.
std::mutex completionLock;
std::condition_variable completionChanged;
// Keyed by the closure's address, so a request must stay where it is from the moment it is handed
// out until its completion has been checked.
std::map<const void*, Completion> completions;

void recordCompletion(void* closure, int32_t, int32_t, int32_t, const RasterTileLoadData* data)
{
    std::lock_guard<std::mutex> guard(completionLock);
    Completion& completion = completions[closure];
    ++completion.count;
    completion.hadData = data->texels != nullptr;
    completion.value = data->texels ? *static_cast<const float*>(data->texels) : 0;
    completion.thread = std::this_thread::get_id();
    completionChanged.notify_all();
}

// Closures the module would allocate, with the request each stands for.
struct Request
{
    TileLoadClosure closure;
    int level, x, y;
};

class LoaderPoolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> guard(completionLock);
        completions.clear();
    }

    // Requests tiles of `id` through the registry's loadTile until `count` have been accepted.
    void request(std::vector<Request>& requests, uint64_t id, int count)
    {
        // All entries are built before the first address is handed out, because emplace_back may
        // move them. A caller that fills one vector with several calls must reserve the total
        // beforehand. The numbers spread over levels 0 to 2: i = 5 gives level 2, x = 5 % 4 = 1, y
        // = 1 % 4 = 1. Tiles repeat, but each request has its own closure.
        for (int i = 0; i < count; ++i) {
            Request& entry = requests.emplace_back();
            entry.closure.sourceId = id;
            entry.level = i % 3;
            entry.x = i % (1 << entry.level);
            entry.y = (i / 3) % (1 << entry.level);
        }
        // Starts at the first entry of this call, so those of earlier calls are not sent twice.
        for (size_t i = requests.size() - size_t(count); i < requests.size(); ++i) {
            Request& entry = requests[i];
            ASSERT_TRUE(SourceRegistry::loadTile(&entry.closure, recordCompletion, entry.level, entry.x, entry.y));
        }
    }

    // The caller must hold completionLock, since this walks the shared map.
    static size_t completedWithoutData()
    {
        size_t count = 0;
        for (const auto& [closure, completion] : completions) {
            count += completion.hadData ? 0 : 1;
        }
        return count;
    }

    static void waitForCompletionsWithoutData(size_t count)
    {
        // The wait releases the lock while it sleeps, which lets recordCompletion in. There is no
        // timeout: a count that is never reached hangs the test.
        std::unique_lock<std::mutex> guard(completionLock);
        completionChanged.wait(guard, [&] { return completedWithoutData() >= count; });
    }

    // Every request completed exactly once; returns how many of them carried data.
    static size_t expectEachCompletedOnce(const std::vector<Request>& requests)
    {
        std::lock_guard<std::mutex> guard(completionLock);
        size_t withData = 0;
        for (const Request& entry : requests) {
            // find instead of operator[], which would insert an empty entry for a request that
            // never completed.
            auto found = completions.find(&entry.closure);
            if (found == completions.end()) {
                ADD_FAILURE() << "request never completed";
                continue;
            }
            EXPECT_EQ(found->second.count, 1);
            EXPECT_NE(found->second.thread, std::this_thread::get_id());
            if (found->second.hadData) {
                ++withData;
                // The value names the tile, so data delivered to the wrong closure shows: level 2,
                // x 1, y 1 must give 20101.
                EXPECT_EQ(found->second.value, float(entry.level * 10000 + entry.x * 100 + entry.y));
            }
        }
        return withData;
    }
};
} // namespace

TEST_F(LoaderPoolTest, LoaderThreadsCompleteEveryAcceptedRequestOnce)
{
    auto pool = std::make_shared<LoaderPool>(3);
    auto first = std::make_shared<GatedSource>("first");
    auto second = std::make_shared<GatedSource>("second");
    SourceRegistry& registry = SourceRegistry::instance();
    uint64_t firstId = registry.add(first, pool);
    uint64_t secondId = registry.add(second, pool);
    EXPECT_NE(firstId, secondId);
    EXPECT_EQ(first->getDescriptor().id, firstId);
    EXPECT_EQ(first->getDescriptor().loadTile, &SourceRegistry::loadTile);

    std::vector<Request> requests;
    // Room for both calls below; growing in the second would move closures the pool already holds.
    requests.reserve(40);
    request(requests, firstId, 20);
    request(requests, secondId, 20);

    // Requests the registry cannot serve are refused, and the module frees their closures.
    TileLoadClosure unknown;
    unknown.sourceId = secondId + 1000;
    EXPECT_FALSE(SourceRegistry::loadTile(&unknown, recordCompletion, 0, 0, 0));
    TileLoadClosure outside;
    outside.sourceId = firstId;
    EXPECT_FALSE(SourceRegistry::loadTile(&outside, recordCompletion, 3, 0, 0));
    EXPECT_FALSE(SourceRegistry::loadTile(&outside, recordCompletion, 0, 4, 0));

    pool->waitUntilIdle();
    EXPECT_EQ(expectEachCompletedOnce(requests), requests.size());
    LoaderPool::Statistics statistics = pool->getStatistics();
    // The three refused requests are not counted as accepted.
    EXPECT_EQ(statistics.accepted, 40u);
    EXPECT_EQ(statistics.loaded, 40u);
    EXPECT_EQ(statistics.cancelled, 0u);

    registry.remove(firstId);
    registry.remove(secondId);
    EXPECT_EQ(first->liveReaders(), 0);
    EXPECT_EQ(registry.find(firstId), nullptr);
}

TEST_F(LoaderPoolTest, ShutdownWithRequestsQueuedCompletesEachOnce)
{
    for (LoaderPool::Shutdown mode : {LoaderPool::Shutdown::Cancel, LoaderPool::Shutdown::Finish}) {
        bool cancel = mode == LoaderPool::Shutdown::Cancel;
        SCOPED_TRACE(cancel ? "cancel" : "finish");
        // The framework calls SetUp once per test, not per pass. Closures of the second pass may
        // get the addresses of the first, and old entries would then make their counts 2.
        SetUp();
        auto pool = std::make_shared<LoaderPool>(2);
        auto source = std::make_shared<GatedSource>("queued");
        uint64_t id = SourceRegistry::instance().add(source, pool);
        source->close();
        std::vector<Request> requests;
        requests.reserve(30);
        request(requests, id, 30);
        // With both loader threads held at the gate the queue stands still, at 30 - 2 = 28.
        source->waitForWaitingReads(2);
        EXPECT_EQ(pool->getQueuedCount(), 28u);

        // Shutdown returns only after the held reads have finished, and this thread is the one
        // that opens the gate, so calling it here would block for good.
        std::thread stopper([&] { pool->shutdown(mode); });
        // Finish completes nothing without data, so waiting in that mode would never end.
        if (cancel) {
            // The queued requests are completed at once, while the two reads are still held.
            waitForCompletionsWithoutData(28);
        }
        source->openGate();
        stopper.join();

        // Cancel still delivers the two reads already begun; Finish loads the whole queue.
        EXPECT_EQ(expectEachCompletedOnce(requests), cancel ? 2u : 30u);
        EXPECT_EQ(source->liveReaders(), 0);
        TileLoadClosure late;
        late.sourceId = id;
        EXPECT_FALSE(SourceRegistry::loadTile(&late, recordCompletion, 0, 0, 0));

        // A pool that is gone refuses its sources' requests; removing the source then does nothing more.
        pool.reset();
        EXPECT_FALSE(SourceRegistry::loadTile(&late, recordCompletion, 0, 0, 0));
        SourceRegistry::instance().remove(id);
    }
}

TEST_F(LoaderPoolTest, RemovingASourceWhileItsTilesLoadLetsGoOfIt)
{
    auto pool = std::make_shared<LoaderPool>(2);
    auto removed = std::make_shared<GatedSource>("removed");
    auto kept = std::make_shared<GatedSource>("kept");
    SourceRegistry& registry = SourceRegistry::instance();
    uint64_t removedId = registry.add(removed, pool);
    uint64_t keptId = registry.add(kept, pool);

    removed->close();
    std::vector<Request> requests;
    requests.reserve(20);
    request(requests, removedId, 10);
    request(requests, keptId, 10);
    // Both threads now wait in the removed source, so no tile of the other one can load until the
    // gate opens.
    removed->waitForWaitingReads(2);

    std::thread remover([&] { registry.remove(removedId); });
    // The removed source's 10 requests less the two being read; the kept source's requests must
    // not be cancelled with them.
    waitForCompletionsWithoutData(8);
    removed->openGate();
    remover.join();

    // Once removal returns no loader thread holds anything of the source.
    EXPECT_EQ(removed->liveReaders(), 0);
    // Expires after the reset below only if neither the registry nor the pool still owns the
    // source.
    std::weak_ptr<GatedSource> watch = removed;
    removed.reset();
    EXPECT_TRUE(watch.expired());
    TileLoadClosure late;
    late.sourceId = removedId;
    EXPECT_FALSE(SourceRegistry::loadTile(&late, recordCompletion, 0, 0, 0));

    // The other source's tiles all load.
    pool->waitUntilIdle();
    // The kept source's 10 tiles and the two reads that were held at the gate.
    EXPECT_EQ(expectEachCompletedOnce(requests), 12u);
    registry.remove(keptId);
}
