#include "Raster/RasterSourceRegistry.h"

#include "Raster/BridgeRasterSource.h"
#include "Raster/DescriptorCheck.h"
#include "Raster/RasterSourceSubscription.h"
#include "Support/Logs.h"

#include <algorithm>
#include <iterator>
#include <thread>
#include <utility>

namespace Varn
{
namespace
{
// Built when the module is loaded, before any export runs; destroyed when it is unloaded, which
// lets go of the sources still registered.
RasterSourceRegistry registry;
} // namespace

RasterSourceRegistry& RasterSourceRegistry::instance()
{
    return registry;
}

std::shared_ptr<BridgeRasterSource> RasterSourceRegistry::findOrCreate(const RasterSourceDescriptor& descriptor,
                                                                       uint64_t levelSide)
{
    auto position = sources.find(descriptor.id);
    if (position != sources.end()) {
        // A registered source is shared by every terrain that names its id, so it cannot be
        // replaced under them: a different description of the id is refused, and the caller
        // gets the registered source as it is. Disposing the id first registers the new one.
        if (!position->second->isDescribedBy(descriptor)) {
            // The host hears what is wrong with the new description too (the check only logs).
            DescriptorCheck::accepts(descriptor, 0);
            VARN_LOG(logTerrain, Log::Error,
                     "Raster source %llu is already registered with a different descriptor; the registered source "
                     "is kept (dispose the id before registering it anew).",
                     static_cast<unsigned long long>(descriptor.id));
        }
        return position->second;
    }
    std::shared_ptr<BridgeRasterSource> source = BridgeRasterSource::create(descriptor, levelSide);
    if (source) {
        sources.emplace(descriptor.id, source);
        pruneMadeSources();
        madeSources.push_back(source);
    }
    return source;
}

std::shared_ptr<BridgeRasterSource> RasterSourceRegistry::find(uint64_t id) const
{
    auto position = sources.find(id);
    return position != sources.end() ? position->second : nullptr;
}

bool RasterSourceRegistry::dispose(uint64_t id)
{
    const bool disposed = sources.erase(id) != 0;
    pruneMadeSources();
    return disposed;
}

void RasterSourceRegistry::pruneMadeSources()
{
    // A source is made together with its reference counts: an expired entry keeps the whole
    // source's memory until it is pruned, so it is pruned as soon as sources go, not only when the
    // next one is made.
    madeSources.erase(std::remove_if(madeSources.begin(), madeSources.end(),
                                     [](const std::weak_ptr<BridgeRasterSource>& made) { return made.expired(); }),
                      madeSources.end());
}

bool RasterSourceRegistry::invalidate(uint64_t id, const std::function<void(RasterSource&)>& resetUsers)
{
    std::shared_ptr<BridgeRasterSource> source = find(id);
    if (!source) {
        return false;
    }
    {
        // Completions test the epoch and count themselves as processing under the cache lock:
        // advanced under it, every completion after this point stores nothing, and every one
        // before is counted by now.
        std::lock_guard<std::mutex> guard(source->getCacheLock());
        source->invalidateRequests();
    }
    // Waited for without the cache lock, which the running completions need to finish.
    while (source->hasProcessingRequests()) {
        std::this_thread::yield();
    }
    {
        std::lock_guard<std::mutex> guard(source->getCacheLock());
        source->purge();
        resetUsers(*source);
    }
    // Completions that start now see the new epoch and queue nothing, so the notices queued so
    // far are all that point at the purged records.
    std::lock_guard<std::mutex> guard(source->getSubscriberLock());
    for (RasterSourceSubscription* subscription : source->subscribers) {
        subscription->discardNotifications();
    }
    return true;
}

void RasterSourceRegistry::retire(std::shared_ptr<BridgeRasterSource> reference)
{
    std::lock_guard<std::mutex> guard(retiredLock);
    const bool held = std::any_of(retired.begin(), retired.end(),
                                  [&](const std::shared_ptr<BridgeRasterSource>& entry) { return entry == reference; });
    if (!held) {
        retired.push_back(std::move(reference));
    }
    // Dropped under the lock: the retired list holds the source as well, so this is never the
    // last reference. Once the lock is released the list may be let go of at any moment.
    reference.reset();
}

void RasterSourceRegistry::releaseRetired()
{
    {
        std::lock_guard<std::mutex> guard(retiredLock);
        if (retired.empty()) {
            return;
        }
        std::move(retired.begin(), retired.end(), std::back_inserter(releasing));
        retired.clear();
    }
    // Outside the lock: a destroyed source releases its textures through the device, and a
    // completion may want to retire meanwhile.
    releasing.clear();
    pruneMadeSources();
}

size_t RasterSourceRegistry::retiredCount() const
{
    std::lock_guard<std::mutex> guard(retiredLock);
    return retired.size();
}
void RasterSourceRegistry::attachTerrain(IGraphicsDevice* device)
{
    ++terrainsOnDevice[device];
}

void RasterSourceRegistry::detachTerrain(IGraphicsDevice* device)
{
    auto position = terrainsOnDevice.find(device);
    if (position == terrainsOnDevice.end() || --position->second != 0) {
        return;
    }
    terrainsOnDevice.erase(position);
    releaseRetired();
    for (const std::weak_ptr<BridgeRasterSource>& made : madeSources) {
        std::shared_ptr<BridgeRasterSource> source = made.lock();
        if (source && source->getDevice() == device) {
            releaseDevice(*source);
        }
    }
}

void RasterSourceRegistry::releaseDevice(BridgeRasterSource& source)
{
    {
        std::lock_guard<std::mutex> guard(source.getSubscriberLock());
        // A source serves the terrains of one device; one still subscribed keeps it as it is.
        if (!source.subscribers.empty()) {
            return;
        }
    }
    {
        // As in invalidate: completions that start from now on store nothing, and the ones
        // running now are waited for without the lock.
        std::lock_guard<std::mutex> guard(source.getCacheLock());
        source.invalidateRequests();
    }
    while (source.hasProcessingRequests()) {
        std::this_thread::yield();
    }
    std::lock_guard<std::mutex> guard(source.getCacheLock());
    source.purge();
    source.releasePlaceholder();
    source.setDevice(nullptr);
}
} // namespace Varn
