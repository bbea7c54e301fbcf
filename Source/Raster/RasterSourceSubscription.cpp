#include "Raster/RasterSourceSubscription.h"

#include "Raster/RasterSource.h"

#include <cassert>
#include <utility>

namespace Varn
{
// NOLINTNEXTLINE(performance-noexcept-move-constructor): it takes the queue lock, which can throw.
RasterSourceSubscription::RasterSourceSubscription(RasterSourceSubscription&& other)
{
    if (!other.rasterSource) {
        std::lock_guard<std::mutex> queueGuard(other.queueLock);
        pending = std::move(other.pending);
        other.pending.clear();
        return;
    }
    std::shared_ptr<RasterSource> source = other.rasterSource;
    // Subscriber lock, then queue lock: while the set is locked no completion can queue, so the
    // notices and the set entry change hands together.
    std::lock_guard<std::mutex> subscriberGuard(source->getSubscriberLock());
    std::lock_guard<std::mutex> queueGuard(other.queueLock);
    // Inserting first leaves the set as it was if the insertion throws.
    source->subscribers.insert(this);
    source->subscribers.erase(&other);
    pending = std::move(other.pending);
    other.pending.clear();
    rasterSource = std::move(other.rasterSource);
}

RasterSourceSubscription::~RasterSourceSubscription()
{
    if (rasterSource) {
        reset();
    }
}

void RasterSourceSubscription::setup(std::shared_ptr<RasterSource> source)
{
    assert(!rasterSource && "Raster source already setup.");
    if (!source) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(source->getSubscriberLock());
        source->subscribers.insert(this);
    }
    rasterSource = std::move(source);
}

void RasterSourceSubscription::reset()
{
    if (!rasterSource) {
        return;
    }
    {
        std::lock_guard<std::mutex> subscriberGuard(rasterSource->getSubscriberLock());
        rasterSource->subscribers.erase(this);
        // No completion can queue any more; what is queued points at records of a source this
        // terrain no longer shows.
        std::lock_guard<std::mutex> queueGuard(queueLock);
        pending.clear();
    }
    // Dropped outside the locks: this may destroy the source and its locks with it.
    rasterSource.reset();
}

void RasterSourceSubscription::queueNotification(const TileNotification& notification)
{
    std::lock_guard<std::mutex> guard(queueLock);
    pending.push_back(notification);
}

void RasterSourceSubscription::takeNotifications(std::vector<TileNotification>& out, size_t maxCount)
{
    out.clear();
    std::lock_guard<std::mutex> guard(queueLock);
    if (pending.size() >= maxCount) {
        out.assign(pending.rbegin(), pending.rbegin() + static_cast<std::ptrdiff_t>(maxCount));
        pending.resize(pending.size() - maxCount);
    } else {
        // Exchanging keeps both lists' storage, so the steady state allocates nothing.
        out.swap(pending);
    }
}

void RasterSourceSubscription::discardNotifications()
{
    std::lock_guard<std::mutex> guard(queueLock);
    pending.clear();
}

size_t RasterSourceSubscription::pendingCount() const
{
    std::lock_guard<std::mutex> guard(queueLock);
    return pending.size();
}
} // namespace Varn
