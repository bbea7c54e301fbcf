#include "SourceRegistry.h"

namespace Varn::Host
{
SourceRegistry& SourceRegistry::instance()
{
    static SourceRegistry registry;
    return registry;
}

uint64_t SourceRegistry::add(std::shared_ptr<TileSource> source, const std::shared_ptr<LoaderPool>& pool)
{
    std::lock_guard<std::mutex> guard(lock);
    uint64_t id = nextId++;
    source->setRegistration(id, &SourceRegistry::loadTile);
    entries[id] = Entry{std::move(source), pool};
    return id;
}

void SourceRegistry::remove(uint64_t id)
{
    Entry entry;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = entries.find(id);
        if (found == entries.end()) {
            return;
        }
        entry = std::move(found->second);
        entries.erase(found);
    }
    // Outside the registry's lock: waiting for the loader threads must not hold up requests for
    // the other sources.
    if (std::shared_ptr<LoaderPool> pool = entry.pool.lock()) {
        pool->cancelSource(*entry.source);
    }
}

std::shared_ptr<TileSource> SourceRegistry::find(uint64_t id) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto found = entries.find(id);
    return found == entries.end() ? nullptr : found->second.source;
}

bool SourceRegistry::loadTile(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x,
                              int32_t y)
{
    if (!closure || !tileLoaded) {
        return false;
    }
    SourceRegistry& registry = instance();
    // The lock is held while queueing, so that a source being removed cannot receive a request
    // after its pool has cancelled its work.
    std::lock_guard<std::mutex> guard(registry.lock);
    auto found = registry.entries.find(closure->sourceId);
    if (found == registry.entries.end() || !found->second.source->getPyramid().hasTile(level, x, y)) {
        return false;
    }
    std::shared_ptr<LoaderPool> pool = found->second.pool.lock();
    if (!pool) {
        return false;
    }
    TileRequest request;
    request.closure = closure;
    request.tileLoaded = tileLoaded;
    request.level = level;
    request.x = x;
    request.y = y;
    request.source = found->second.source;
    return pool->enqueue(std::move(request));
}
} // namespace Varn::Host
