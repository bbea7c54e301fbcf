#pragma once

#include <Varn/Terrain.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace Varn::Testing
{
/// One tile request the module made of the host.
struct TileRequest
{
    TileLoadClosure* closure = nullptr;
    TileLoadedFunction tileLoaded = nullptr;
    int32_t level = 0;
    int32_t x = 0;
    int32_t y = 0;

    /// Hands the tile back to the module, as a host's loader thread does.
    void complete(const RasterTileLoadData* data) const { tileLoaded(closure, level, x, y, data); }
};

/// Tile texels a test hands back, with the record that describes them.
struct TileTexels
{
    std::vector<uint8_t> bytes;
    RasterTileLoadData data;

    /// `width` x `height` texels of `format`, bytes counting up from `seed`.
    static TileTexels make(int width, int height, Format format, uint8_t seed = 0, uint32_t flags = 0);
    /// The record, pointing at `bytes`.
    const RasterTileLoadData* record()
    {
        data.texels = bytes.data();
        return &data;
    }
};

/// The host's side of the tile callbacks for tests: loadTile queues every request (or refuses it),
/// and the data callbacks count what they hear of. The module's callbacks are plain function
/// pointers, so one host is current at a time: the one constructed last. Thread-safe.
class TileHost
{
public:
    TileHost();
    /// Completes what is still out without data, so that no request outlives the test.
    ~TileHost();
    TileHost(const TileHost&) = delete;
    TileHost& operator=(const TileHost&) = delete;

    /// A descriptor served by this host: `levels` levels over 0..8 x 0..4 degrees in tiles of
    /// 4 x 4 degrees (2 x 1 tiles at level 0) of `postsPerTile` posts, format R32_FLOAT, the
    /// given budget and flags.
    RasterSourceDescriptor descriptor(uint64_t id, int levels = 3, int postsPerTile = 16,
                                      uint32_t memoryBudget = 1u << 30, uint32_t flags = 0) const;

    /// Every request queued so far, oldest first, leaving none queued.
    std::vector<TileRequest> takeRequests();
    /// The oldest queued request, waiting up to `timeout` for one; false when none came.
    bool waitForRequest(TileRequest& request, std::chrono::milliseconds timeout);
    /// Number of requests queued.
    size_t queued() const;
    /// Completes every queued request without data (the module refuses such completions).
    void drain();

    /// Refuse requests from now on (loadTile returns false) or accept them again.
    void setAccepting(bool accept) { accepting.store(accept); }
    /// Called inside loadTile for every request before it is queued or refused; when it returns
    /// true it has taken the request over and loadTile accepts it without queueing it.
    void setOnRequest(std::function<bool(const TileRequest&)> function);
    /// Called inside onDataAllocated and onDataReleased, after they counted.
    void setOnData(std::function<void()> function);

    std::atomic<uint64_t> accepted{0};       ///< requests loadTile accepted
    std::atomic<uint64_t> refused{0};        ///< requests loadTile refused
    std::atomic<uint64_t> allocations{0};    ///< onDataAllocated calls
    std::atomic<uint64_t> bytesAllocated{0}; ///< bytes onDataAllocated announced
    std::atomic<uint64_t> releases{0};       ///< onDataReleased calls
    std::atomic<uint64_t> bytesReleased{0};  ///< bytes onDataReleased announced

private:
    static bool loadTile(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x, int32_t y);
    static void dataAllocated(void* reserved, uint64_t size, void* buffer);
    static void dataReleased(void* reserved, uint32_t byteCount, const void* bytes);
    void callOnData();

    mutable std::mutex lock;
    std::condition_variable requestQueued;
    std::deque<TileRequest> requests;
    std::function<bool(const TileRequest&)> onRequest;
    std::function<void()> onData;
    std::atomic<bool> accepting{true};
    TileHost* previous = nullptr;
};
} // namespace Varn::Testing
