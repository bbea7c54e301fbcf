#pragma once

#include "LoaderPool.h"
#include "Rasters/TileSource.h"

#include <Varn/Terrain.h>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace Varn::Host
{
/// The host's registry of raster sources. The module's loadTile is a plain C callback whose only
/// clue is the source id at the start of the closure, so the registry is one per process: it maps
/// each id it hands out to the source and to the loader pool that reads it.
class SourceRegistry
{
public:
    /// The process's registry.
    static SourceRegistry& instance();

    /// Registers `source`, read by `pool`, under a new id that is never reused; sets the id and
    /// loadTile in the source's descriptor and returns the id. The registry does not keep the pool
    /// alive: once the pool is gone, requests for its sources are refused.
    uint64_t add(std::shared_ptr<TileSource> source, const std::shared_ptr<LoaderPool>& pool);

    /// Unregisters a source: later requests for it are refused, and its queued and running work in
    /// its pool is cancelled and waited for. Afterwards no loader thread touches the source, and
    /// the module may dispose of it. An unknown id changes nothing.
    void remove(uint64_t id);

    /// The source registered under `id`, or null.
    std::shared_ptr<TileSource> find(uint64_t id) const;

    /// The loadTile callback of every registered descriptor: queues the request with the source's
    /// pool and returns true, or refuses it (false) when the id is not registered, the tile is not
    /// in the source's pyramid or the pool is shutting down.
    static bool loadTile(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x, int32_t y);

private:
    struct Entry
    {
        std::shared_ptr<TileSource> source;
        std::weak_ptr<LoaderPool> pool;
    };

    mutable std::mutex lock;
    std::unordered_map<uint64_t, Entry> entries;
    uint64_t nextId = 1;
};
} // namespace Varn::Host
