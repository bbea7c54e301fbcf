/*
 * Answers tile requests on a fixed set of threads that share one queue, one mutex and two
 * condition variables. A request enters through enqueue; run takes it out, reads the tile unlocked
 * with a reader private to its thread, hands over the result and only then updates the shared
 * counts under the lock. Requests that are withdrawn go through complete instead, on the thread
 * that cancels or shuts down. Dropping readers is a handshake: cancelSource raises an epoch, and
 * each thread closes the readers concerned before it records that epoch as seen.
 */
#include "LoaderPool.h"

#include "Common/HostError.h"
#include "Common/HostLog.h"
#include "Common/Processors.h"
#include "Rasters/TileData.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

namespace Varn::Host
{
namespace
{
// A thread that has left no longer holds readers; waiting for it to catch up is pointless.
constexpr uint64_t ThreadFinished = std::numeric_limits<uint64_t>::max();

// A loader thread's reader of one source; the reference keeps the source alive while it is read.
struct SourceReader
{
    // Declared before the reader because members are destroyed in reverse order: the reader goes
    // first, while its source still exists.
    std::shared_ptr<const TileSource> source;
    std::unique_ptr<TileReader> reader;
};
} // namespace

LoaderPool::LoaderPool(unsigned requestedThreads)
    : threadCount(requestedThreads ? requestedThreads : Processors::usable())
{
    // Sized before the first thread starts and not resized afterwards, since run indexes it by
    // thread number.
    seenReleaseEpoch.assign(threadCount, 0);
    threads.reserve(threadCount);
    for (unsigned index = 0; index < threadCount; ++index) {
        try {
            threads.emplace_back([this, index] { run(index); });
        } catch (const std::system_error& error) {
            // The system refused another thread (a process limit, or memory for its stack): the
            // threads already started are stopped and joined before the failure is reported, so
            // that no joinable thread is left behind.
            const unsigned started = index;
            // The destructor does not run for an object whose constructor throws, so the clean-up
            // has to happen here.
            shutdown(Shutdown::Cancel);
            throw HostError("cannot start " + std::to_string(threadCount) + " loader threads: the system refused " +
                            "thread " + std::to_string(started + 1) + " (" + error.what() +
                            "); ask for fewer with --threads");
        }
    }
}

LoaderPool::~LoaderPool()
{
    shutdown(Shutdown::Cancel);
}

bool LoaderPool::enqueue(TileRequest request)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Tested under the lock that shutdown holds to clear the flag: a request is either queued
        // before shutdown looks at the queue or refused.
        if (!accepting) {
            return false;
        }
        queue.push_back(std::move(request));
    }
    // Raised after the lock is released, so a snapshot may briefly count a request as loaded
    // before it counts it as accepted.
    accepted.fetch_add(1, std::memory_order_relaxed);
    workAvailable.notify_one();
    return true;
}

void LoaderPool::complete(std::vector<TileRequest>& requests)
{
    RasterTileLoadData noData;
    for (TileRequest& request : requests) {
        request.tileLoaded(request.closure, request.level, request.x, request.y, &noData);
        cancelled.fetch_add(1, std::memory_order_relaxed);
    }
    if (!requests.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        // Added in one step after the last callback of the batch has returned, so a caller in
        // waitForCompletion can see the count jump by more than one.
        completedCount += requests.size();
        progress.notify_all();
    }
    requests.clear();
}

// Must not be called from a loader thread, for instance inside tileLoaded: that thread could not
// advance its own seen epoch, and the wait below would never end.
void LoaderPool::cancelSource(const TileSource& source)
{
    std::vector<TileRequest> dropped;
    uint64_t epoch = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A stable partition keeps the other sources' requests in their order of arrival.
        auto kept = std::stable_partition(queue.begin(), queue.end(),
                                          [&](const TileRequest& request) { return request.source.get() != &source; });
        std::move(kept, queue.end(), std::back_inserter(dropped));
        queue.erase(kept, queue.end());
        // The source is listed and the epoch raised under one lock, so a thread that sees the new
        // epoch also finds the source in the list.
        releasing.push_back(&source);
        epoch = ++releaseEpoch;
    }
    workAvailable.notify_all();
    complete(dropped);

    std::unique_lock<std::mutex> guard(lock);
    progress.wait(guard, [&] {
        auto found = readingPerSource.find(&source);
        if (found != readingPerSource.end() && found->second > 0) {
            return false;
        }
        // At least, not equal: another cancelSource may have raised the epoch further meanwhile,
        // and a finished thread's mark is larger than every epoch.
        return std::all_of(seenReleaseEpoch.begin(), seenReleaseEpoch.end(),
                           [&](uint64_t seen) { return seen >= epoch; });
    });
    // These maps are keyed by address, so an entry left behind could be taken for that of a later
    // source allocated at the same place.
    readingPerSource.erase(&source);
    coarsestRanges.erase(&source);
    releasing.erase(std::find(releasing.begin(), releasing.end(), &source));
}

void LoaderPool::waitUntilIdle()
{
    std::unique_lock<std::mutex> guard(lock);
    progress.wait(guard, [&] { return queue.empty() && reading == 0; });
}

void LoaderPool::shutdown(Shutdown mode)
{
    std::vector<TileRequest> dropped;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping) {
            return;
        }
        accepting = false;
        stopping = true;
        // With Finish the queue stays as it is, and run leaves its loop only once the queue is
        // empty.
        if (mode == Shutdown::Cancel) {
            std::move(queue.begin(), queue.end(), std::back_inserter(dropped));
            queue.clear();
        }
    }
    workAvailable.notify_all();
    complete(dropped);
    // The lock must be free here, because each thread takes it again to record its last read and
    // its end.
    for (std::thread& thread : threads) {
        thread.join();
    }
    threads.clear();
}

size_t LoaderPool::getQueuedCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return queue.size();
}

bool LoaderPool::isIdle() const
{
    std::lock_guard<std::mutex> guard(lock);
    return queue.empty() && reading == 0;
}

uint64_t LoaderPool::getCompletedCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return completedCount;
}

void LoaderPool::waitForCompletion(uint64_t completed, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock);
    // Comparing with the caller's earlier count means no completion is missed: after a snapshot of
    // 10, an eleventh completion before this call makes the wait return at once.
    progress.wait_for(guard, timeout, [&] { return completedCount > completed || (queue.empty() && reading == 0); });
}

bool LoaderPool::getCoarsestRange(const TileSource& source, float& minimum, float& maximum) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto found = coarsestRanges.find(&source);
    if (found == coarsestRanges.end()) {
        return false;
    }
    minimum = found->second.minimum;
    maximum = found->second.maximum;
    return true;
}

std::vector<LoaderPool::FailedTile> LoaderPool::getFailedTiles() const
{
    std::lock_guard<std::mutex> guard(lock);
    return failedTiles;
}

LoaderPool::Statistics LoaderPool::getStatistics() const
{
    Statistics statistics;
    statistics.accepted = accepted.load(std::memory_order_relaxed);
    statistics.loaded = loaded.load(std::memory_order_relaxed);
    statistics.failed = failed.load(std::memory_order_relaxed);
    statistics.cancelled = cancelled.load(std::memory_order_relaxed);
    statistics.readSeconds = readNanoseconds.load(std::memory_order_relaxed) * 1e-9;
    return statistics;
}

void LoaderPool::run(unsigned index)
{
    std::unordered_map<const TileSource*, SourceReader> readers;
    TileData tile;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        workAvailable.wait(guard,
                           [&] { return stopping || !queue.empty() || seenReleaseEpoch[index] != releaseEpoch; });
        // Releases come before queued requests, so a caller in cancelSource does not wait for the
        // rest of the queue.
        if (seenReleaseEpoch[index] != releaseEpoch) {
            // Copied before unlocking: a release that arrives while the readers close has a higher
            // epoch and is handled on the next pass. A thread at 3 that finds 5 catches up with
            // both releases at once.
            uint64_t epoch = releaseEpoch;
            std::vector<SourceReader> dropped;
            for (const TileSource* source : releasing) {
                auto found = readers.find(source);
                if (found != readers.end()) {
                    dropped.push_back(std::move(found->second));
                    readers.erase(found);
                }
            }
            // Closing dataset handles can take a while; the queue need not wait for it.
            guard.unlock();
            dropped.clear();
            guard.lock();
            seenReleaseEpoch[index] = epoch;
            progress.notify_all();
            continue;
        }
        if (queue.empty()) {
            if (stopping) {
                break;
            }
            continue;
        }

        TileRequest request = std::move(queue.front());
        queue.pop_front();
        const TileSource* source = request.source.get();
        // Counted under the same lock that took the request out, so there is no moment when it is
        // neither queued nor being read.
        ++reading;
        ++readingPerSource[source];
        guard.unlock();

        auto started = std::chrono::steady_clock::now();
        bool read = false;
        try {
            SourceReader& entry = readers[source];
            // Also true after createReader has thrown for this source, so the next request tries
            // again.
            if (!entry.reader) {
                entry.source = request.source;
                entry.reader = source->createReader();
            }
            entry.reader->readTile(request.level, request.x, request.y, tile);
            read = true;
        } catch (const std::exception& error) {
            VARN_LOG(logHost, Log::Error, "Tile (%d, %d, %d) of %s not loaded: %s", request.level, request.x, request.y,
                     source->getName().c_str(), error.what());
            // The tile is reused from one request to the next, so whatever it still holds must not
            // be handed over as this tile's data.
            tile.setEmpty();
        }
        auto elapsed = std::chrono::steady_clock::now() - started;
        readNanoseconds.fetch_add(
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
            std::memory_order_relaxed);
        (read ? loaded : failed).fetch_add(1, std::memory_order_relaxed);
        request.tileLoaded(request.closure, request.level, request.x, request.y, &tile.loadData);
        // The request's reference to the source goes before the pool reports the read finished.
        request.source.reset();

        guard.lock();
        if (!read && failedTiles.size() < MaxRecordedFailures) {
            failedTiles.push_back({source, request.level, request.x, request.y});
        }
        if (read && request.level == 0 && (tile.loadData.flags & TileHasRange) != 0) {
            // The first tile sets the range itself, since starting from the zeros of HeightRange
            // would pull 0 into it. Tiles of 200 to 500 and 350 to 900 give 200 to 900.
            auto [entry, added] =
                coarsestRanges.try_emplace(source, HeightRange{tile.loadData.minimum, tile.loadData.maximum});
            if (!added) {
                entry->second.minimum = std::min(entry->second.minimum, tile.loadData.minimum);
                entry->second.maximum = std::max(entry->second.maximum, tile.loadData.maximum);
            }
        }
        --reading;
        ++completedCount;
        --readingPerSource[source];
        progress.notify_all();
    }
    // The readers close their handles on the thread that used them, before the thread counts as
    // finished for those waiting on a release.
    guard.unlock();
    readers.clear();
    guard.lock();
    seenReleaseEpoch[index] = ThreadFinished;
    progress.notify_all();
}
} // namespace Varn::Host
