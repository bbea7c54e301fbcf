#pragma once

#include "TileRequest.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Varn::Host
{
/// Loader threads that answer the module's tile requests. A request is queued and the module's
/// loadTile returns at once; a loader thread then reads the tile with its own reader of the source
/// (its own dataset handles) and calls the module's tileLoaded from that thread.
///
/// Every accepted request is completed exactly once, because only the completion frees the
/// module's closure: a request that is cancelled (its source is cancelled, or the pool shuts down
/// before reading it) is completed as a tile without data. Completions never run under the pool's
/// lock, since the module's loadTile takes that lock while the module holds its cache lock.
class LoaderPool
{
public:
    /// What shutdown does with the requests still queued.
    enum class Shutdown
    {
        Cancel, ///< complete them as tiles without data; only tiles being read are finished
        Finish, ///< read them all first
    };

    /// Counters of the pool's work since it started.
    struct Statistics
    {
        uint64_t accepted = 0;  ///< requests queued
        uint64_t loaded = 0;    ///< tiles read and handed to the module
        uint64_t failed = 0;    ///< tiles whose read failed, handed over without data
        uint64_t cancelled = 0; ///< requests completed without being read
        double readSeconds = 0; ///< time the loader threads spent reading, summed over threads
    };

    /// Starts `threadCount` loader threads; 0 starts one per processor the process may run on.
    explicit LoaderPool(unsigned threadCount = 0);
    /// Shuts down with Shutdown::Cancel if that has not happened yet.
    ~LoaderPool();
    LoaderPool(const LoaderPool&) = delete;
    LoaderPool& operator=(const LoaderPool&) = delete;

    /// Number of loader threads started.
    unsigned getThreadCount() const { return threadCount; }

    /// Queues a request. False, and nothing queued, once the pool is shutting down: the caller
    /// then refuses the module's request.
    bool enqueue(TileRequest request);

    /// Completes the source's queued requests as tiles without data, waits for its tiles being
    /// read, and has every loader thread drop its reader of the source. Afterwards the pool holds
    /// nothing of the source, so the module may dispose of it. Requests for the source that arrive
    /// later are read as usual (the registry refuses them once the source is unregistered).
    void cancelSource(const TileSource& source);

    /// Waits until no request is queued or being read.
    void waitUntilIdle();

    /// Stops accepting requests, deals with the queued ones as `mode` says, waits for the tiles
    /// being read and joins the loader threads. Calling it again does nothing.
    void shutdown(Shutdown mode = Shutdown::Cancel);

    /// Requests queued and not yet taken by a loader thread.
    size_t getQueuedCount() const;

    /// True when no request is queued or being read.
    bool isIdle() const;

    /// Requests whose completion has returned so far: read, failed or cancelled.
    uint64_t getCompletedCount() const;

    /// Waits until more than `completed` requests have been completed, the pool is idle, or
    /// `timeout` has passed, whichever comes first.
    void waitForCompletion(uint64_t completed, std::chrono::milliseconds timeout);

    Statistics getStatistics() const;

    /// The height range of the tiles of `source`'s coarsest raster level (level 0) read so far
    /// with a range: false, and the arguments untouched, while none has been. The coarsest tiles
    /// are the ones a terrain preloads, so once the pool has read all it was asked for, the range
    /// is that of the whole coarsest level, whatever order the tiles arrived in.
    bool getCoarsestRange(const TileSource& source, float& minimum, float& maximum) const;

    /// A tile whose read failed (handed to the module without data).
    struct FailedTile
    {
        const TileSource* source = nullptr;
        int32_t level = 0, x = 0, y = 0;
    };
    /// The tiles whose read failed so far, the first MaxRecordedFailures of them.
    std::vector<FailedTile> getFailedTiles() const;
    static constexpr size_t MaxRecordedFailures = 4096;

private:
    void run(unsigned index);
    void complete(std::vector<TileRequest>& requests);

    unsigned threadCount;
    mutable std::mutex lock;
    std::condition_variable workAvailable; // loader threads wait here for requests and releases
    std::condition_variable progress;      // callers wait here for requests and releases to finish
    std::deque<TileRequest> queue;
    std::vector<std::thread> threads;
    bool accepting = true;
    bool stopping = false;
    size_t reading = 0;
    uint64_t completedCount = 0; // completions that have returned
    std::unordered_map<const TileSource*, size_t> readingPerSource;
    std::vector<FailedTile> failedTiles;
    struct HeightRange
    {
        float minimum = 0, maximum = 0;
    };
    std::unordered_map<const TileSource*, HeightRange> coarsestRanges; // getCoarsestRange
    // Sources whose readers the loader threads must drop, and how far each thread has got: a
    // thread has dropped the readers of every source released before its seen epoch.
    std::vector<const TileSource*> releasing;
    uint64_t releaseEpoch = 0;
    std::vector<uint64_t> seenReleaseEpoch;

    std::atomic<uint64_t> accepted{0};
    std::atomic<uint64_t> loaded{0};
    std::atomic<uint64_t> failed{0};
    std::atomic<uint64_t> cancelled{0};
    std::atomic<uint64_t> readNanoseconds{0};
};
} // namespace Varn::Host
