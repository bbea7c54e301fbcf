#pragma once

#include <Varn/Terrain.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Varn
{
class BridgeRasterSource;
class RasterSource;

/// The module-wide table of raster sources by the host's 64-bit source id. Terrains that name the
/// same id share one source, one tile cache and one memory budget. Entries are added by
/// terrainSetRasterSources and removed by terrainDisposeRasterSource; a source lives on while a
/// subscription or an outstanding request still holds it.
///
/// The table itself has no lock: everything but retire runs on the host's render thread, one
/// call at a time.
class RasterSourceRegistry
{
public:
    /// The registry of the process, built when the module is loaded.
    static RasterSourceRegistry& instance();

    RasterSourceRegistry() = default;
    RasterSourceRegistry(const RasterSourceRegistry&) = delete;
    RasterSourceRegistry& operator=(const RasterSourceRegistry&) = delete;

    /// The source registered under the descriptor's id; on first sight of the id a source is
    /// made from the descriptor (checked for clipmap levels of `levelSide` posts, see
    /// BridgeRasterSource::create) and registered. An id already present keeps its source; a
    /// descriptor that differs from the one it was made from is refused with an error, and with
    /// the faults of its fields when it could not make a source either. Null when the descriptor
    /// yields no source (nothing registered).
    std::shared_ptr<BridgeRasterSource> findOrCreate(const RasterSourceDescriptor& descriptor, uint64_t levelSide = 0);

    /// The source registered under `id`, or null.
    std::shared_ptr<BridgeRasterSource> find(uint64_t id) const;

    /// Removes the entry of `id`; false when there is none. The source lives on while others hold it.
    bool dispose(uint64_t id);

    /// Drops everything cached for the source of `id` and makes its requests still out with the
    /// host store nothing: advances its epoch, waits (without the cache lock) for the completions
    /// running now, purges the cache and calls `resetUsers` with the source under the cache lock,
    /// then discards the notices queued to its subscribers, which point at the purged records.
    /// False, doing nothing, when `id` is not registered.
    bool invalidate(uint64_t id, const std::function<void(RasterSource&)>& resetUsers);

    /// Number of registered sources.
    size_t size() const { return sources.size(); }

    /// Takes a completion's reference to its source, so that the last reference to a disposed
    /// source is never dropped on a loader thread, where releasing its textures would reach the
    /// device from the wrong thread. Any thread.
    void retire(std::shared_ptr<BridgeRasterSource> reference);

    /// Lets go of the retired references, destroying every source nobody else holds. Called by
    /// the render thread's exports.
    void releaseRetired();

    /// Number of retired references not yet let go of.
    size_t retiredCount() const;

    /// Counts a terrain bound to `device`.
    void attachTerrain(IGraphicsDevice* device);
    /// Uncounts a terrain bound to `device`, after it let go of its sources. When it was the last
    /// one, nothing of the module may reach the device any more: the retired sources are let go
    /// of, and every source still alive that made its textures there (registered, or held by a
    /// request the host has not completed yet) drops its cache and placeholder through the device
    /// now and forgets it. Requests still out then store nothing when the host completes them,
    /// and the source uploads again only once a terrain hands it a device.
    void detachTerrain(IGraphicsDevice* device);

private:
    /// Drops what `source` holds on its device and forgets the device (see detachTerrain).
    static void releaseDevice(BridgeRasterSource& source);

    /// Drops the entries of madeSources whose source is gone.
    void pruneMadeSources();

    std::unordered_map<uint64_t, std::shared_ptr<BridgeRasterSource>> sources;
    /// Every source made, registered or not, while it lives; expired entries are pruned.
    std::vector<std::weak_ptr<BridgeRasterSource>> madeSources;
    /// Terrains bound to each device.
    std::unordered_map<IGraphicsDevice*, size_t> terrainsOnDevice;

    mutable std::mutex retiredLock;
    /// One reference per source whose completions ended since the last releaseRetired; guarded
    /// by retiredLock.
    std::vector<std::shared_ptr<BridgeRasterSource>> retired;
    /// releaseRetired's list of references to drop outside the lock; keeps its capacity.
    std::vector<std::shared_ptr<BridgeRasterSource>> releasing;
};
} // namespace Varn
