#pragma once

#include "Raster/ByteBufferPool.h"
#include "Raster/RasterSource.h"

#include <Varn/Terrain.h>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Varn
{
/// What became of the completions a source received, counted as they end. Every request the
/// host accepted ends in exactly one of these once the host has completed it.
struct TileCompletionCounts
{
    uint64_t stored = 0;     ///< texels uploaded and handed to the cache and the subscribers
    uint64_t empty = 0;      ///< no texels: stored as an empty tile
    uint64_t stale = 0;      ///< requested before the source was invalidated: dropped
    uint64_t superseded = 0; ///< the tile already held newer data: dropped
    uint64_t refused = 0;    ///< bad texels, no closure data, no texture: logged, the tile stays requested
};

/// The raster source fed by the host: it builds its pyramid from a RasterSourceDescriptor, asks
/// the host's loadTile callback for every tile a terrain requests, and takes the texels back
/// through tileLoaded on the host's loader threads, where it converts and optionally
/// block-compresses them, uploads them within its memory budget, keeps a CPU copy when asked,
/// stores the result in the cache and tells every subscribed terrain.
///
/// Sources are shared objects: the registry, the terrains' subscriptions and every request the
/// host holds keep one alive (create makes them). The last reference is never dropped on a loader
/// thread: completions hand theirs to the registry, which lets go on the render thread.
class BridgeRasterSource : public RasterSource, public std::enable_shared_from_this<BridgeRasterSource>
{
    struct Passkey
    {
    };

public:
    /// A source for `descriptor`, or null (with the reason logged) when the descriptor has no
    /// loadTile callback, fails DescriptorCheck for clipmap levels of `levelSide` posts (0: not
    /// checked against a clipmap), or yields levels whose post counts are not positive 32-bit
    /// numbers.
    static std::shared_ptr<BridgeRasterSource> create(const RasterSourceDescriptor& descriptor, uint64_t levelSide = 0);

    /// Use create; the key keeps construction to shared ownership.
    BridgeRasterSource(Passkey, const RasterSourceDescriptor& descriptor);
    /// Gives the host's release callback every CPU copy still held; no completion may be running.
    ~BridgeRasterSource() override;

    /// Asks the host for a tile, or gives a tile outside the grid the shared placeholder. Runs on
    /// the render thread with the cache lock held.
    void requestTile(RasterTile* const& tile) override;
    /// Tells the host's onDataAllocated, then makes `data` exactly `size` zero bytes long.
    void allocateData(size_t size, ByteBuffer& data) override;
    /// allocateData followed by a copy of the first `size` bytes of `texels`, in one pass.
    void copyData(size_t size, const uint8_t* texels, ByteBuffer& data);
    /// Tells the host's onDataReleased of a non-empty copy, then frees its storage.
    void releaseData(ByteBuffer& data) override;

    /// The completion handed to the host with every request; any thread, several at once.
    static void tileLoaded(void* userData, int32_t level, int32_t x, int32_t y, const RasterTileLoadData* dataPtr);

    /// Uploads a tile's texels (already converted) within the budget and stores them for
    /// `generation`; then notifies the subscribers. Loader threads, outside every lock.
    void completeTile(RasterTile* tile, uint64_t generation, int level, const uint8_t* texels, int width, int height,
                      Format texelFormat, bool hasRange, float rangeMinimum, float rangeMaximum);

    /// True when `descriptor` describes this source as it was made: every field read at
    /// construction equal (floating-point fields bit for bit, the name by its text).
    bool isDescribedBy(const RasterSourceDescriptor& descriptor) const;

    uint64_t getId() const { return id; }
    uint32_t getFlags() const { return flags; }
    uint64_t getMemoryBudget() const override { return memoryBudget; }
    /// Requests the host accepted and has not completed yet.
    int32_t getOutstandingRequests() const { return closures.load(std::memory_order_acquire); }
    /// What the completions so far came to.
    TileCompletionCounts getCompletionCounts() const;

private:
    /// Tells the host's onDataAllocated of a copy of `size` bytes about to be made in `data`.
    void notifyAllocated(size_t size, ByteBuffer& data);
    struct AtomicCompletionCounts
    {
        std::atomic<uint64_t> stored{0};
        std::atomic<uint64_t> empty{0};
        std::atomic<uint64_t> stale{0};
        std::atomic<uint64_t> superseded{0};
        std::atomic<uint64_t> refused{0};
    };

    /// Appends the levels of the descriptor; false (with the reason logged) when a level's post
    /// counts are not positive 32-bit numbers.
    bool buildLevels(const RasterSourceDescriptor& descriptor);
    /// The body of tileLoaded once the request is known: epoch and generation checks, empty
    /// tiles, checks of the host's texels, conversion.
    void completeRequest(const TileLoadClosure& closure, const RasterTileLoadData& data);
    /// False, with an error logged, when the host's texels cannot be what they claim to be.
    bool checkTexels(const RasterTile& tile, const RasterTileLoadData& data) const;
    /// Evicts the least recently used tiles while the charge, less the `incoming` bytes of the
    /// texture about to be stored, is over budget; stops when nothing unpinned is left. Called
    /// with the cache lock held: the textures go at once, the CPU copies are appended to
    /// `copies` for the caller to release after the lock.
    void evictOverBudget(uint64_t incoming, std::vector<ByteBuffer>& copies);
    /// Queues a notice of the tile to every subscribed terrain.
    void notifySubscribers(RasterTile* tile, int level);

    std::atomic<int32_t> closures{0};
    uint64_t memoryBudget = 0;
    std::atomic<bool> compressionFormatWarned{false};
    std::atomic<bool> compressionSizeWarned{false};
    uint64_t id = 0;
    uint32_t flags = 0;
    LoadTileFunction loadTile = nullptr;
    DataAllocatedFunction onDataAllocated = nullptr;
    DataReleasedFunction onDataReleased = nullptr;
    bool levelsValid = false;
    AtomicCompletionCounts completions;
    /// The descriptor the source was made from, its name pointer cleared (the text is `name`).
    RasterSourceDescriptor madeFrom;
    /// Storage of evicted CPU copies for the copies of the next tiles.
    ByteBufferPool copyPool{CopyPoolCapacity};

    /// About as many copies as loader threads complete at once.
    static constexpr size_t CopyPoolCapacity = 16;
};
} // namespace Varn
