#pragma once

#include "Raster/AtomicCounter.h"
#include "Raster/RasterTile.h"
#include "Raster/RasterTileData.h"
#include "Raster/TileNotification.h"

#include <Varn/RasterLevel.h>
#include <Varn/Rendering/Format.h>
#include <Varn/Rendering/Handles.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Varn
{
class IGraphicsDevice;
class RasterSourceSubscription;

/// Spreads tile codes over hash buckets: codes are products of a prime, so that neighbouring
/// tiles of one level differ only in the low bits and tiles of many levels share remainders.
struct TileCodeHash
{
    size_t operator()(uint64_t code) const
    {
        code ^= code >> 33;
        code *= 0xff51afd7ed558ccdull;
        code ^= code >> 33;
        return static_cast<size_t>(code);
    }
};

/// The abstract base of every raster source: a pyramid of raster levels and a cache of its tiles.
/// Every tile anyone asked about has a record; loaded tiles have data, a GPU texture and a memory
/// charge. Pinned tiles are kept; the other loaded tiles are ordered by recency for eviction.
/// How tiles load is the derived class's business.
///
/// The cache operations (everything that reads or changes tiles, tile data or the recency order)
/// expect the caller to hold the cache lock; requestTile is entered with it held.
class RasterSource
{
public:
    RasterSource(const RasterSource&) = delete;
    RasterSource& operator=(const RasterSource&) = delete;

    /// Releases every real tile texture and the placeholder; CPU copies are freed without
    /// releaseData, since the derived class is already gone.
    virtual ~RasterSource();

    /// Starts loading a tile. Called with the cache lock held: must not take it again.
    virtual void requestTile(RasterTile* const& tile) = 0;
    /// Makes `data` exactly `size` bytes long for a tile's CPU copy.
    virtual void allocateData(size_t size, ByteBuffer& data) = 0;
    /// Gives a tile's CPU copy back, leaving the buffer empty with no storage.
    virtual void releaseData(ByteBuffer& data) = 0;

    const std::vector<RasterLevel>& getLevels() const { return levels; }
    const std::string& getName() const { return name; }
    /// The source's nominal sample format; level textures of this source use it.
    Format getFormat() const { return format; }
    int getLongitudePostsPerTile() const { return longitudePostsPerTile; }
    int getLatitudePostsPerTile() const { return latitudePostsPerTile; }
    /// True once any tile arrived with a value range; the range then holds every such tile's.
    bool hasRange() const { return rangeKnown; }
    /// Smallest tile minimum seen; starts at 0, so the range always holds 0.
    float getMinimum() const { return minimum; }
    /// Largest tile maximum seen; starts at 0.
    float getMaximum() const { return maximum; }

    /// Bytes of tile textures the source keeps before it evicts; without a budget of its own, the
    /// largest value.
    virtual uint64_t getMemoryBudget() const { return UINT64_MAX; }

    /// Bytes of tile textures currently charged to the source.
    uint64_t getMemoryUsage() const { return memoryUsage.load(std::memory_order_acquire); }
    /// Advanced by invalidateRequests; a load issued at an older epoch stores nothing.
    uint64_t getEpoch() const { return epoch.load(std::memory_order_acquire); }

    /// The device for tile textures; set by the terrain that uses the source before it requests
    /// tiles. Not owned.
    void setDevice(IGraphicsDevice* graphicsDevice) { device = graphicsDevice; }
    IGraphicsDevice* getDevice() const { return device; }

    /// Guards the tile records, the tile data, the recency order and the placeholder. Never held
    /// together with the subscriber lock.
    std::mutex& getCacheLock() { return cacheLock; }
    /// Guards `subscribers`.
    std::mutex& getSubscriberLock() { return subscriberLock; }

    /// The record of a tile, created on first sight; null when the level is not in the pyramid.
    RasterTile* getTile(const RasterTileIdentifier& id);
    /// The record of a tile code, default-created (all zero, generation 1) if absent. For the
    /// completion path, whose codes come from earlier getTile calls.
    RasterTile& getTileByCode(uint64_t code);
    /// The tile's data, null when none is present.
    RasterTileData* getTileData(const RasterTile* tile) const { return tile->data; }
    /// False when the tile has no data; otherwise refreshes its recency and yields its texture.
    bool getTileTexture(RasterTile* tile, TextureHandle& out);

    /// Pins a tile: it leaves the eviction order until released as often as acquired.
    void acquireTile(RasterTile* tile);
    /// Unpins a tile; the last release puts it at the front of the eviction order.
    void releaseTile(RasterTile* tile);

    /// Charges `size` bytes, then creates a tile texture on the device. A texture the device
    /// fails to make is not charged.
    TextureHandle& createTexture(TextureHandle& out, const void* texels, int width, int height, Format format,
                                 size_t size);
    /// Releases a texture made by createTexture, then takes its charge back.
    void releaseTexture(TextureHandle handle, size_t size);
    /// Releases the data's real texture and its CPU copy.
    void releaseTileResources(RasterTileData& data);
    /// True for a handle that names a tile's own texture: not NoHandle, InvalidHandle or the
    /// placeholder. Only such textures are released by the cache.
    bool isTileTexture(TextureHandle handle) const;

    /// Drops the data of the least recently used unpinned tile; its record stays.
    void evictLeastRecentlyUsed();
    /// The same, except that the tile's CPU copy is moved into `bytes` instead of being released,
    /// so that the caller can release it after letting go of the cache lock. False when no tile
    /// was left to evict.
    bool evictLeastRecentlyUsed(ByteBuffer& bytes);
    /// Installs data loaded for `generation`, or discards it (releasing its texture and bytes)
    /// when the tile already holds data at least as new. Takes `bytes` when installing.
    void storeTileData(RasterTile* tile, uint64_t generation, ByteBuffer& bytes, const TextureHandle& texture,
                       Format format, size_t size);
    /// Marks a tile stale (and with bit 0 of `flags` the tiles containing it on every coarser
    /// level) so that users load it again; its old data stays visible until new data arrives.
    void invalidateTile(const RasterTileIdentifier& id, int flags);
    /// Advances the epoch: loads issued before store nothing.
    void invalidateRequests() { epoch.fetch_add(1, std::memory_order_acq_rel); }
    /// Drops every tile record and data record. Every RasterTile pointer becomes invalid.
    void purge();
    /// Releases the placeholder texture, if one was made; the next tile outside the grid makes
    /// it anew. Called with the cache lock held.
    void releasePlaceholder();
    /// Number of purges so far. A user that keeps a tile pointer (or a list of them) across calls
    /// keeps this with it: when it changed, the pointer names a record that is gone. Cache lock.
    uint64_t getPurgeCount() const { return purgeCount; }
    /// Tile records held now; cache lock.
    size_t getTileRecordCount() const { return tiles.size(); }
    /// Tells this source apart from every other source the process made, also from one that
    /// was destroyed and whose address this source took.
    uint64_t getSerial() const { return serial; }
    /// True while a tile completion executes in the derived class.
    bool hasProcessingRequests() const { return processing.getCount() != 0; }

    /// Terrains to tell of stored tiles; guarded by the subscriber lock.
    std::unordered_set<RasterSourceSubscription*> subscribers;

protected:
    RasterSource() = default;

    /// Completions executing now; raised and lowered by the derived class outside every lock.
    AtomicCounter processing;
    IGraphicsDevice* device = nullptr;
    std::atomic<uint64_t> memoryUsage{0};
    Format format = Format::Unknown;
    bool rangeKnown = false;
    float minimum = 0;
    float maximum = 0;
    std::string name;
    std::atomic<uint64_t> epoch{0};
    std::vector<RasterLevel> levels;
    int32_t longitudePostsPerTile = 0;
    int32_t latitudePostsPerTile = 0;
    /// Shared by every tile outside its level's grid; not charged to the memory usage.
    TextureHandle placeholderTexture = InvalidHandle;

    /// One record per tile ever looked up, by tile code; removed only by purge and destruction.
    /// Hashed: every frame looks up every tile of every active level, and the records of a large
    /// terrain's preloaded base level make an ordered map deep. Nothing depends on the order of
    /// the records; purge and destruction release in code order by sorting.
    std::unordered_map<uint64_t, RasterTile, TileCodeHash> tiles;
    /// One record per tile whose data is present, by tile code.
    std::unordered_map<uint64_t, RasterTileData, TileCodeHash> tileData;
    /// Codes of the unpinned tiles that may be evicted, most recently used first.
    std::list<uint64_t> lruList;
    /// Position of each code in lruList, so that a tile leaves the order without a scan.
    std::unordered_map<uint64_t, std::list<uint64_t>::iterator, TileCodeHash> lruMap;
    /// Purges so far; guarded by the cache lock.
    uint64_t purgeCount = 0;
    /// Unique among the sources of the process, so that a record of tiles taken from a source
    /// is never mistaken for one of a later source at the same address.
    const uint64_t serial = takeSerial();

    /// The data records in code order, the order in which purge and destruction release them.
    std::vector<RasterTileData*> dataInCodeOrder();

    std::mutex cacheLock;
    std::mutex subscriberLock;

private:
    friend class RasterLevel;

    static uint64_t takeSerial();
    /// Fills in a record's identifier, post rectangle and grid flag from its level.
    void describeTile(RasterTile& tile, const RasterTileIdentifier& id) const;
    /// Puts an unpinned tile inside the grid at the front of the recency order.
    void touchTile(RasterTile* tile);
    /// Marks one tile stale: new generation, Invalidated set, Requested cleared.
    static void markInvalidated(RasterTile& tile);

    /// Scratch lists of RasterLevel's region walk; they keep their capacity between calls and
    /// are used under the cache lock only.
    std::vector<RasterTileIdentifier> scratchTiles;
    std::vector<Extent> scratchExtents;
};
} // namespace Varn
