#include "ClipmapQueryHandler.h"

#include "Clipmap/LevelStacks.h"
#include "Raster/PostSnap.h"
#include "Raster/RasterSource.h"
#include "Raster/RasterSourceSubscription.h"
#include "Support/HostCallbackScope.h"
#include "Support/Logs.h"

#include <Varn/RasterLevel.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Varn
{
namespace
{
// Bytes per texel of an imagery copy, 0 for a format that cannot be read as colour.
uint32_t colourBytes(Format format)
{
    switch (format) {
    case Format::R8G8B8_UNORM:
        return 3;
    case Format::R8G8B8A8_UNORM:
    case Format::R32_FLOAT:
    case Format::R8G8B8A8_UNORM_SRGB:
        return 4;
    default:
        return 0;
    }
}
} // namespace

ClipmapQueryHandler::~ClipmapQueryHandler()
{
    release();
}

void ClipmapQueryHandler::initialize(const TerrainView& view)
{
    terrain = view;
}

void ClipmapQueryHandler::setImageryLayerCount(size_t count)
{
    imageryLayers.store(count, std::memory_order_release);
}

bool ClipmapQueryHandler::post(const TerrainQuery& query, QueryCallback callback)
{
    // The layer count is the handler's own copy, published by the render thread: posting reads no
    // state of the terrain itself.
    const size_t layers = imageryLayers.load(std::memory_order_acquire);
    if (query.layer < 0 || (query.layer > 0 && static_cast<size_t>(query.layer - 1) >= layers)) {
        VARN_LOG(logClipmapQueryHandler, Log::Error, "Query layer not a valid imagery layer.");
        return false;
    }
    if (query.level < -1) {
        VARN_LOG(logClipmapQueryHandler, Log::Error, "Query level %d is not a clipmap level.", query.level);
        return false;
    }

    // Built outside the lock: only the append is guarded.
    PendingQuery pending;
    pending.id = query.id;
    const size_t points = static_cast<size_t>(std::max(query.valueCount, 0)) / 2;
    pending.positions.assign(query.positions, query.positions + points * 2);
    if (query.layer == 0)
        pending.heights.assign(points, 0.0);
    else
        pending.colours.assign(points * 4, 0);
    pending.layer = query.layer;
    pending.target = query.level;
    pending.callback = callback;

    std::lock_guard<std::mutex> guard(lock);
    (query.layer == 0 ? elevationQueries : imageryQueries).push_back(std::move(pending));
    return true;
}

void ClipmapQueryHandler::prepareQueries()
{
    // The scale, stack and target of every query are resolved when it is first processed, so
    // nothing of the queries posted so far needs completing here.
    ready.store(true, std::memory_order_release);
}

void ClipmapQueryHandler::processQueries()
{
    if (!ready.load(std::memory_order_acquire))
        return;
    processList(elevationQueries);
    processList(imageryQueries);
}

void ClipmapQueryHandler::processList(std::vector<PendingQuery>& list)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        processing.swap(list);
    }
    // The unfinished queries are compacted to the front in their order.
    size_t kept = 0;
    for (size_t i = 0; i < processing.size(); ++i) {
        if (advance(processing[i]))
            continue;
        if (kept != i)
            processing[kept] = std::move(processing[i]);
        ++kept;
    }
    processing.resize(kept);
    std::lock_guard<std::mutex> guard(lock);
    // Queries posted meanwhile went to the emptied list: the unfinished ones go after them.
    for (PendingQuery& query : processing)
        list.push_back(std::move(query));
    processing.clear();
}

bool ClipmapQueryHandler::findLayer(int32_t index, Layer& layer) const
{
    layer = Layer();
    if (index == 0) {
        layer.levels = terrain.levels ? &terrain.levels->terrainLevels : nullptr;
        layer.source = terrain.elevationSubscription ? &terrain.elevationSubscription->rasterSource : nullptr;
        return true;
    }
    const size_t imagery = static_cast<size_t>(index - 1);
    if (imagery >= imageryLayers.load(std::memory_order_acquire))
        return false;
    if (terrain.levels && imagery < terrain.levels->imageryLevels.size())
        layer.levels = &terrain.levels->imageryLevels[imagery];
    if (terrain.imagerySubscriptions && imagery < terrain.imagerySubscriptions->size())
        layer.source = &(*terrain.imagerySubscriptions)[imagery].rasterSource;
    return true;
}

void ClipmapQueryHandler::answer(const PendingQuery& query, const QueryResult& result)
{
    HostCallbackScope callbackScope(HostCallback::QueryAnswer, nullptr);
    // What the host throws is logged; the answer counts as delivered and the query goes on.
    try {
        query.callback(&result);
    } catch (...) {
        char callback[64];
        std::snprintf(callback, sizeof(callback), "The callback of query %llu",
                      static_cast<unsigned long long>(query.id));
        logHostException(logClipmapQueryHandler, callback, ".");
    }
}

bool ClipmapQueryHandler::advance(PendingQuery& query)
{
    Layer layer;
    if (!findLayer(query.layer, layer)) {
        // The sources were set again with fewer layers since the query was posted.
        VARN_LOG(logClipmapQueryHandler, Log::Error, "Query layer not a valid imagery layer.");
        releasePins(query);
        return true;
    }
    // A terrain without levels yet, or between a change of sources and the rebuild of its levels,
    // keeps the query waiting.
    if (!layer.levels || layer.levels->empty() || !layer.source || !*layer.source)
        return false;
    const std::vector<ClipmapLevel>& levels = *layer.levels;
    const std::shared_ptr<RasterSource>& source = *layer.source;
    if (!levels.front().rasterLevel || levels.front().rasterLevel->getSource() != source.get())
        return false;

    if (!query.started) {
        query.started = true;
        query.scaleX = terrain.worldOptions ? terrain.worldOptions->scaleX : 1.0;
        query.scaleY = terrain.worldOptions ? terrain.worldOptions->scaleY : 1.0;
        query.pointLevel.assign(query.points(), -1);
        query.pins.resize(query.points());
        query.reportedOutside.assign(query.points(), false);
    }

    // The target is resolved against the stack as it is now: -1 is its finest level, and a target
    // beyond a stack that was rebuilt smaller is its finest level too.
    const int32_t finest = static_cast<int32_t>(levels.size()) - 1;
    const int32_t target = query.target < 0 ? finest : std::min(query.target, finest);
    const void* results = query.layer == 0 ? static_cast<const void*>(query.heights.data())
                                           : static_cast<const void*>(query.colours.data());
    const int32_t count = static_cast<int32_t>(query.layer == 0 ? query.heights.size() : query.colours.size());

    if (query.points() == 0) {
        // Nothing to answer: one report at the target, and the query is done.
        const QueryResult result{query.id, results, 0, target};
        answer(query, result);
        return true;
    }
    if (query.deliveredLevel >= target) {
        // Answered at or beyond a target that the rebuilt stack lowered.
        releasePins(query);
        return true;
    }

    const int32_t next = query.deliveredLevel <= 0 ? query.deliveredLevel + 1 : query.deliveredLevel * 2;
    const int32_t level = std::min(next, target);
    const RasterLevel* raster = levels[static_cast<size_t>(level)].rasterLevel;
    if (!raster || raster->getSource() != source.get())
        return false;

    bool settled = true;
    for (size_t u = 0; u < query.points(); ++u) {
        if (query.pointLevel[u] >= level)
            continue;
        settlePoint(query, u, level, *raster, source);
        settled = settled && query.pointLevel[u] >= level;
    }
    if (!settled)
        return false;

    query.deliveredLevel = level;
    const QueryResult result{query.id, results, count, level};
    answer(query, result);
    return level == target;
}

void ClipmapQueryHandler::settlePoint(PendingQuery& query, size_t u, int32_t level, const RasterLevel& raster,
                                      const std::shared_ptr<RasterSource>& source)
{
    const double x = query.positions[2 * u];
    const double y = query.positions[2 * u + 1];
    const double longitude = x / query.scaleX;
    const double latitude = y / query.scaleY;
    const GeodeticExtent& extent = raster.getGeoExtent();
    Pin& pin = query.pins[u];
    // A pin of another source (the sources were swapped) or of another level (the stack was
    // rebuilt) is of no use for this answer.
    if (pin.isHeld() && (pin.address != source.get() || pin.level != level))
        releasePin(pin);

    // A point on a post is at that post, also when its degrees come back from the division a hair
    // south or west of it; so the western and southern edges are checked on the snapped indices,
    // where the first post is 0 exactly. Written so that NaN fails every comparison and lands
    // outside.
    const double fx = snapToPost(raster.longitudeToIndex(longitude));
    const double fy = snapToPost(raster.latitudeToIndex(latitude));
    if (!(fx >= 0 && longitude <= extent.getEast() && fy >= 0 && latitude <= extent.getNorth())) {
        if (!query.reportedOutside[u])
            VARN_LOG(logClipmapQueryHandler, Log::Warning, "Query outside extents: [%f, %f].", x, y);
        query.reportedOutside[u] = true;
        releasePin(pin);
        query.pointLevel[u] = level;
        return;
    }
    const double columns = static_cast<double>(raster.getLongitudePostsPerTile());
    const double rows = static_cast<double>(raster.getLatitudePostsPerTile());
    const double tileX = std::trunc(fx / columns);
    const double tileY = std::trunc(fy / rows);
    if (!(tileX >= 0 && tileY >= 0 && tileX <= INT32_MAX && tileY <= INT32_MAX)) {
        if (!query.reportedOutside[u])
            VARN_LOG(logClipmapQueryHandler, Log::Warning, "Query outside valid range: [%f, %f].", x, y);
        query.reportedOutside[u] = true;
        releasePin(pin);
        query.pointLevel[u] = level;
        return;
    }
    const int32_t tx = static_cast<int32_t>(tileX);
    const int32_t ty = static_cast<int32_t>(tileY);

    std::lock_guard<std::mutex> guard(source->getCacheLock());
    if (pin.isHeld() && pin.purgeCount != source->getPurgeCount()) {
        // The record it pins was purged with the cache, and the load with it: forgotten, and the
        // tile is asked for again.
        pin = Pin();
    }
    RasterTile* tile = source->getTile({raster.getLevel(), tx, ty});
    if (!tile) {
        VARN_LOG(logClipmapQueryHandler, Log::Warning, "Error reading tile %d, %d, %d from source.", raster.getLevel(),
                 tx, ty);
        releasePinLocked(pin, *source);
        query.pointLevel[u] = level;
        return;
    }
    if (!tile->data) {
        // A refused load brings no data: the point is answered as failed rather than waiting.
        if (tile->hasFlags(RasterTile::Refused)) {
            VARN_LOG(logClipmapQueryHandler, Log::Warning, "Failed reading data from tile at %d, %d, %d.", tile->level,
                     tile->x, tile->y);
            releasePinLocked(pin, *source);
            query.pointLevel[u] = level;
            return;
        }
        if (pin.isHeld())
            return; // pinned and asked for at this level: tried again at the next processing
        // Pinned until the point is answered at this level, so that the cache keeps the tile once
        // it arrives. A load already on its way (asked for by the updater or another point) is not
        // asked for again.
        source->acquireTile(tile);
        pin.source = source;
        pin.address = source.get();
        pin.tile = tile;
        pin.purgeCount = source->getPurgeCount();
        pin.level = level;
        if (!tile->hasFlags(RasterTile::Requested)) {
            tile->setFlags(RasterTile::Requested);
            source->requestTile(tile);
        }
        // A tile outside the grid gets its (empty) data at once; any other is read later.
        if (!tile->data)
            return;
    }

    const int px = static_cast<int>(fx) % raster.getLongitudePostsPerTile();
    const int py = static_cast<int>(fy) % raster.getLatitudePostsPerTile();
    readSample(query, u, *tile, px, py);
    releasePinLocked(pin, *source);
    query.pointLevel[u] = level;
}

bool ClipmapQueryHandler::readSample(PendingQuery& query, size_t u, const RasterTile& tile, int px, int py) const
{
    const RasterTileData& data = *tile.data;
    if (data.bytes.empty()) {
        VARN_LOG(logClipmapQueryHandler, Log::Warning, "Empty tile data for tile at %d, %d, %d.", tile.level, tile.x,
                 tile.y);
        return false;
    }
    const uint32_t texelBytes =
        query.layer == 0 ? (data.format == Format::R32_FLOAT ? 4u : 0u) : colourBytes(data.format);
    if (texelBytes == 0) {
        VARN_LOG(logClipmapQueryHandler, Log::Warning, "Failed reading data from tile at %d, %d, %d.", tile.level,
                 tile.x, tile.y);
        return false;
    }
    // The copy is indexed with the size it was delivered in (an edge tile may be narrower than the
    // tile grid) and checked with its own texel size.
    const size_t width = static_cast<size_t>(std::max(data.width, 0));
    const size_t height = static_cast<size_t>(std::max(data.height, 0));
    const size_t index = static_cast<size_t>(py) * width + static_cast<size_t>(px);
    if (static_cast<size_t>(px) >= width || static_cast<size_t>(py) >= height ||
        data.bytes.size() < (index + 1) * texelBytes) {
        VARN_LOG(logClipmapQueryHandler, Log::Error, "Tile data insufficient size to query (x, y, width): %d, %d, %d",
                 px, py, static_cast<int>(width));
        VARN_LOG(logClipmapQueryHandler, Log::Warning, "Failed reading data from tile at %d, %d, %d.", tile.level,
                 tile.x, tile.y);
        return false;
    }
    const uint8_t* texel = data.bytes.data() + index * texelBytes;
    if (query.layer == 0) {
        float value = 0;
        std::memcpy(&value, texel, sizeof value);
        query.heights[u] = static_cast<double>(value);
    } else {
        uint8_t* colour = query.colours.data() + 4 * u;
        colour[3] = 255; // three-byte texels are opaque
        std::memcpy(colour, texel, texelBytes);
    }
    return true;
}

void ClipmapQueryHandler::releasePin(Pin& pin)
{
    if (!pin.isHeld())
        return;
    // A source nobody holds any more took its records with it.
    if (std::shared_ptr<RasterSource> source = pin.source.lock()) {
        std::lock_guard<std::mutex> guard(source->getCacheLock());
        releasePinLocked(pin, *source);
    }
    pin = Pin();
}

void ClipmapQueryHandler::releasePinLocked(Pin& pin, RasterSource& source)
{
    if (!pin.isHeld())
        return;
    if (pin.address == &source && pin.purgeCount == source.getPurgeCount())
        source.releaseTile(pin.tile);
    pin = Pin();
}

void ClipmapQueryHandler::releasePins(PendingQuery& query)
{
    for (Pin& pin : query.pins)
        releasePin(pin);
}

void ClipmapQueryHandler::release()
{
    std::vector<PendingQuery> dropped;
    {
        std::lock_guard<std::mutex> guard(lock);
        dropped.swap(elevationQueries);
        for (PendingQuery& query : imageryQueries)
            dropped.push_back(std::move(query));
        imageryQueries.clear();
    }
    for (PendingQuery& query : dropped)
        releasePins(query);
    for (PendingQuery& query : processing)
        releasePins(query);
    processing.clear();
}

size_t ClipmapQueryHandler::pendingCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return elevationQueries.size() + imageryQueries.size();
}
} // namespace Varn
