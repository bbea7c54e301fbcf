#include "Raster/RasterSource.h"

#include "Support/Logs.h"

#include <Varn/Rendering/GraphicsDevice.h>
#include <algorithm>
#include <cassert>

namespace Varn
{
RasterSource::~RasterSource()
{
    for (RasterTileData* data : dataInCodeOrder()) {
        if (isTileTexture(data->texture)) {
            releaseTexture(data->texture, data->size);
        }
    }
    if (HandleIsValid(placeholderTexture) && device != nullptr && device->getTextures() != nullptr) {
        device->getTextures()->releaseTexture(placeholderTexture);
    }
}

uint64_t RasterSource::takeSerial()
{
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

RasterTile* RasterSource::getTile(const RasterTileIdentifier& id)
{
    if (id.level < 0 || static_cast<size_t>(id.level) >= levels.size()) {
        return nullptr;
    }
    const uint64_t key = code(id);
    auto [position, inserted] = tiles.try_emplace(key);
    RasterTile& tile = position->second;
    if (inserted) {
        tile.code = key;
        describeTile(tile, id);
        return &tile;
    }
    if (tile.getIdentifier() == id) {
        return &tile;
    }
    // A record the completion path made by code alone (its identifier still blank) takes the
    // identifier that names it.
    if (tile.getIdentifier() == RasterTileIdentifier{} && tile.data == nullptr) {
        describeTile(tile, id);
        return &tile;
    }
    // Codes are a hash of the identifier: an identifier far outside every grid can share the
    // code of a real tile. It names no tile rather than that one.
    return nullptr;
}

void RasterSource::describeTile(RasterTile& tile, const RasterTileIdentifier& id) const
{
    const RasterLevel& level = levels[static_cast<size_t>(id.level)];
    tile.level = id.level;
    tile.x = id.x;
    tile.y = id.y;
    // Identifiers come from the host as well (invalidation): the products are formed in 64 bits
    // so that a tile far outside the grid gets wrapped post indices instead of an overflow.
    const int64_t x0 = int64_t(id.x) * level.getLongitudePostsPerTile();
    const int64_t y0 = int64_t(id.y) * level.getLatitudePostsPerTile();
    tile.x0 = static_cast<int32_t>(x0);
    tile.y0 = static_cast<int32_t>(y0);
    tile.x1 =
        static_cast<int32_t>(std::min<int64_t>(level.getLongitudePosts(), x0 + level.getLongitudePostsPerTile()) - 1);
    tile.y1 =
        static_cast<int32_t>(std::min<int64_t>(level.getLatitudePosts(), y0 + level.getLatitudePostsPerTile()) - 1);
    if (!level.isTileIndexValid(id.x, id.y)) {
        tile.setFlags(RasterTile::OutsideGrid);
    }
}

RasterTile& RasterSource::getTileByCode(uint64_t key)
{
    auto [position, inserted] = tiles.try_emplace(key);
    if (inserted) {
        position->second.code = key;
    }
    return position->second;
}

bool RasterSource::getTileTexture(RasterTile* tile, TextureHandle& out)
{
    if (tile->data == nullptr) {
        return false;
    }
    touchTile(tile);
    out = tile->data->texture;
    return true;
}

void RasterSource::acquireTile(RasterTile* tile)
{
    tile->usage.fetch_add(1, std::memory_order_acq_rel);
    auto position = lruMap.find(tile->code);
    if (position != lruMap.end()) {
        lruList.erase(position->second);
        lruMap.erase(position);
    }
}

void RasterSource::releaseTile(RasterTile* tile)
{
    assert(tile->usage && "Count should not be zero or less when dereferencing a tile.");
    if (tile->usage.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        touchTile(tile);
    }
}

TextureHandle& RasterSource::createTexture(TextureHandle& out, const void* texels, int width, int height,
                                           Format textureFormat, size_t size)
{
    // Charged before the texture exists, so that a concurrent budget check never sees too little.
    memoryUsage.fetch_add(size, std::memory_order_acq_rel);
    ITextures* textures = device != nullptr ? device->getTextures() : nullptr;
    if (textures == nullptr) {
        VARN_LOG(logRasterSource, Log::Error, "Unable to create tile texture without a graphics device.");
        out = InvalidHandle;
    } else {
        out = textures->loadTexture(texels, width, height, textureFormat, 0);
    }
    // A texture that was not made is never released, so it must not stay charged either.
    if (!HandleIsValid(out)) {
        memoryUsage.fetch_sub(size, std::memory_order_acq_rel);
    }
    return out;
}

void RasterSource::releaseTexture(TextureHandle handle, size_t size)
{
    ITextures* textures = device != nullptr ? device->getTextures() : nullptr;
    if (textures != nullptr) {
        textures->releaseTexture(handle);
    }
    memoryUsage.fetch_sub(size, std::memory_order_acq_rel);
}

void RasterSource::releaseTileResources(RasterTileData& data)
{
    if (isTileTexture(data.texture)) {
        releaseTexture(data.texture, data.size);
    }
    // Forgetting the texture keeps a second release of the same record from reaching the device.
    data.texture = InvalidHandle;
    data.size = 0;
    if (!data.bytes.empty()) {
        releaseData(data.bytes);
    }
}

bool RasterSource::isTileTexture(TextureHandle handle) const
{
    return HandleIsValid(handle) && handle != placeholderTexture;
}

void RasterSource::touchTile(RasterTile* tile)
{
    if (tile->hasFlags(RasterTile::OutsideGrid) || tile->usage.load(std::memory_order_acquire) != 0) {
        return;
    }
    auto position = lruMap.find(tile->code);
    if (position != lruMap.end()) {
        // Moving the node keeps the iterator stored in lruMap valid.
        lruList.splice(lruList.begin(), lruList, position->second);
    } else {
        lruList.push_front(tile->code);
        lruMap.emplace(tile->code, lruList.begin());
    }
}

void RasterSource::evictLeastRecentlyUsed()
{
    ByteBuffer bytes;
    evictLeastRecentlyUsed(bytes);
    if (!bytes.empty()) {
        releaseData(bytes);
    }
}

bool RasterSource::evictLeastRecentlyUsed(ByteBuffer& bytes)
{
    if (lruList.empty()) {
        return false;
    }
    const uint64_t code = lruList.back();
    assert(lruMap[code] == (--lruList.end()));
    lruList.pop_back();
    lruMap.erase(code);

    auto position = tiles.find(code);
    if (position == tiles.end()) {
        return true;
    }
    RasterTile& tile = position->second;
    if (tile.data != nullptr) {
        RasterTileData& data = *tile.data;
        if (isTileTexture(data.texture)) {
            releaseTexture(data.texture, data.size);
        }
        bytes = std::move(data.bytes);
        tileData.erase(tile.code);
        tile.data = nullptr;
    }
    return true;
}

void RasterSource::storeTileData(RasterTile* tile, uint64_t generation, ByteBuffer& bytes, const TextureHandle& texture,
                                 Format dataFormat, size_t size)
{
    RasterTileData* data = tile->data;
    if (data != nullptr && data->generation.load(std::memory_order_acquire) < generation) {
        releaseTileResources(*data);
        if (!tile->hasFlags(RasterTile::Invalidated)) {
            VARN_LOG(logRasterSource, Log::Information, "Releasing overwritten tile [%d, %d, %d].", tile->level,
                     tile->x, tile->y);
        }
    }

    // A fresh data record starts at generation 0, so it takes any load except one for generation
    // 0; such a load is discarded before a record is made, so that no tile is left with an empty
    // record that reads as loaded.
    const bool discard =
        data != nullptr ? data->generation.load(std::memory_order_acquire) >= generation : generation == 0;
    if (discard) {
        releaseData(bytes);
        if (isTileTexture(texture)) {
            releaseTexture(texture, size);
        }
        return;
    }
    if (data == nullptr) {
        data = &tileData.try_emplace(tile->code).first->second;
        tile->data = data;
    }

    data->texture = texture;
    data->bytes = std::move(bytes);
    bytes = ByteBuffer();
    data->format = dataFormat;
    data->size = size;
    // The deliverer states the size of the texels it stored right after this (BridgeRasterSource).
    data->width = 0;
    data->height = 0;
    // The data keeps the generation it was loaded for. When the tile was invalidated while this
    // load was out, the data is stale: the tile stays invalidated (and its newer request, if any,
    // stays marked) so that the newer load is stored over it instead of being discarded.
    data->generation.store(generation, std::memory_order_release);
    if (generation >= tile->generation.load(std::memory_order_acquire)) {
        tile->clearFlags(RasterTile::Invalidated | RasterTile::Requested | RasterTile::Refused);
    }
    touchTile(tile);
}

void RasterSource::markInvalidated(RasterTile& tile)
{
    tile.generation.fetch_add(1, std::memory_order_acq_rel);
    tile.setFlags(RasterTile::Invalidated);
    tile.clearFlags(RasterTile::Requested | RasterTile::Refused);
}

void RasterSource::invalidateTile(const RasterTileIdentifier& id, int flags)
{
    RasterTile* tile = getTile(id);
    if (tile == nullptr) {
        VARN_LOG(logRasterSource, Log::Warning, "Unable to invalidate tile with invalid identifier.");
        return;
    }
    markInvalidated(*tile);
    if ((flags & 1) == 0) {
        return;
    }
    int32_t x = id.x;
    int32_t y = id.y;
    for (int32_t parentLevel = id.level - 1; parentLevel >= 0; --parentLevel) {
        // Halving rounds toward negative infinity, so that a tile west or south of the grid maps
        // to the parent that contains it rather than to tile 0.
        x >>= 1;
        y >>= 1;
        RasterTile* parent = getTile({parentLevel, x, y});
        if (parent == nullptr) {
            VARN_LOG(logRasterSource, Log::Warning, "Unable to invalidate missing parent tile.");
            continue;
        }
        markInvalidated(*parent);
    }
}

void RasterSource::purge()
{
    assert(!hasProcessingRequests() && "Cannot purge cache with requests still in processing.");
    for (RasterTileData* data : dataInCodeOrder()) {
        if (isTileTexture(data->texture)) {
            releaseTexture(data->texture, data->size);
        }
        if (!data->bytes.empty()) {
            releaseData(data->bytes);
        }
    }
    tileData.clear();
    lruList.clear();
    lruMap.clear();
    tiles.clear();
    ++purgeCount;
}

void RasterSource::releasePlaceholder()
{
    if (HandleIsValid(placeholderTexture) && device != nullptr && device->getTextures() != nullptr) {
        device->getTextures()->releaseTexture(placeholderTexture);
    }
    placeholderTexture = InvalidHandle;
}

std::vector<RasterTileData*> RasterSource::dataInCodeOrder()
{
    std::vector<std::pair<uint64_t, RasterTileData*>> entries;
    entries.reserve(tileData.size());
    for (auto& [key, data] : tileData) {
        entries.emplace_back(key, &data);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    std::vector<RasterTileData*> ordered;
    ordered.reserve(entries.size());
    for (const auto& entry : entries) {
        ordered.push_back(entry.second);
    }
    return ordered;
}
} // namespace Varn
