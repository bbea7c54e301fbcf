#pragma once

#include "Raster/TileNotification.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Varn
{
class RasterSource;

/// A terrain's hold on one raster source: it keeps the source alive while the terrain uses it,
/// registers the terrain with the source so that it hears of arrived tiles, and queues those
/// notices until the terrain's updater takes them. The source is shared with the module-wide
/// registry and with every other terrain using it.
///
/// While set up, the subscription's address is in the source's subscriber set; completions reach
/// it only through that set, under the source's subscriber lock, and then take the queue lock
/// (the only nesting of the two).
class RasterSourceSubscription
{
public:
    RasterSourceSubscription() = default;
    /// Takes over the other subscription's source, queue and place in the source's subscriber
    /// set, so that notices go on reaching the subscription at its new address.
    /// Not noexcept: it takes the queue lock, which can throw.
    RasterSourceSubscription(RasterSourceSubscription&& other); // NOLINT(performance-noexcept-move-constructor)
    RasterSourceSubscription(const RasterSourceSubscription&) = delete;
    RasterSourceSubscription& operator=(const RasterSourceSubscription&) = delete;
    RasterSourceSubscription& operator=(RasterSourceSubscription&&) = delete;
    /// Unsubscribes when the owner has not: a destroyed subscription left in a subscriber set
    /// would be written to by the next completion.
    ~RasterSourceSubscription();

    /// Subscribes to `source` and takes the reference; the subscription must not have a source
    /// yet. A null source leaves it without one.
    void setup(std::shared_ptr<RasterSource> source);

    /// Unsubscribes, discards the queued notices (they point at tile records of this source) and
    /// drops the reference, which may destroy the source. Render thread.
    void reset();

    /// True while the subscription holds a source.
    bool hasSource() const { return rasterSource != nullptr; }

    /// Appends a notice of an arrived tile. Any thread; called under the source's subscriber lock.
    void queueNotification(const TileNotification& notification);

    /// Replaces `out` with pending notices: when at least `maxCount` are pending, the `maxCount`
    /// most recent ones, newest first, which leave the queue; otherwise every pending notice in
    /// arrival order, leaving the queue empty.
    void takeNotifications(std::vector<TileNotification>& out, size_t maxCount);

    /// Forgets every pending notice, e.g. when the tile records they point at were purged.
    void discardNotifications();

    /// Number of notices pending.
    size_t pendingCount() const;

    /// The subscribed source; empty when none is set. Changed only by setup, reset and moves.
    std::shared_ptr<RasterSource> rasterSource;

private:
    mutable std::mutex queueLock;
    std::vector<TileNotification> pending; ///< arrival order; guarded by queueLock
};
} // namespace Varn
