/*
 * Provides tiles whose texels are computed from level, column and row, so a test can tell which
 * post it is looking at. Requests are only recorded; the test completes tiles itself through
 * store(), storeEmpty() or storeLevel(). store() computes the texels, creates a texture, stores
 * both under the cache lock and then notifies subscribers under their own lock.
 */
#include "support/PostRasterSource.h"

#include "Raster/RasterSourceSubscription.h"

#include <cstring>
#include <mutex>

namespace Varn::Testing
{
PostRasterSource::PostRasterSource(int levelCount, int tilesWide, int tilesHigh, int postsPerTile, float noData,
                                   Format sourceFormat)
{
    name = "posts";
    format = sourceFormat;
    longitudePostsPerTile = postsPerTile;
    latitudePostsPerTile = postsPerTile;
    for (int level = 0; level < levelCount; ++level) {
        const int longitudePosts = (tilesWide << level) * postsPerTile;
        const int latitudePosts = (tilesHigh << level) * postsPerTile;
        // Spacing halves as posts double, so each level covers the same extent: 2 tiles of 16
        // posts span 32/16 = 2 degrees at level 0 and 64/32 = 2 at level 1.
        const double delta = 1.0 / (postsPerTile << level);
        levels.emplace_back(this, level, GeodeticExtent(0, 0, tilesWide, tilesHigh), noData, longitudePosts,
                            latitudePosts, postsPerTile, postsPerTile, delta, delta);
    }
}

void PostRasterSource::requestTile(RasterTile* const& tile)
{
    requests.push_back(tile->getIdentifier());
}

void PostRasterSource::allocateData(size_t size, ByteBuffer& data)
{
    data.assign(size, 0);
}

void PostRasterSource::releaseData(ByteBuffer& data)
{
    // Swapping with a temporary frees the memory; clear() would keep the capacity.
    ByteBuffer().swap(data);
}

float PostRasterSource::elevation(int level, int x, int y) const
{
    // A missing post wins over `shape`, and its no-data value is returned without the offset,
    // which would make it look like data.
    if (missing && missing(level, x, y))
        return levels[static_cast<size_t>(level)].getNoData();
    if (shape)
        return shape(level, x, y) + offset;
    // Level 1, x 3, y 2 gives 1048576 + 2048 + 3 = 1050627 before the offset. Values stay distinct
    // while x and y are below 1024.
    return static_cast<float>(level * (1 << 20) + y * 1024 + x) + offset;
}

uint32_t PostRasterSource::colour(int level, int x, int y) const
{
    // Red and green hold x and y modulo 256, so x = 300 gives 44; level 2 with offset 3 gives blue
    // 35.
    const uint32_t blue = static_cast<uint32_t>(16 * level + static_cast<int>(offset)) & 255u;
    return (static_cast<uint32_t>(x) & 255u) | ((static_cast<uint32_t>(y) & 255u) << 8) | (blue << 16) | (255u << 24);
}

void PostRasterSource::store(const RasterTileIdentifier& id)
{
    RasterTile* tile = nullptr;
    {
        std::lock_guard<std::mutex> lock(getCacheLock());
        tile = getTile(id);
    }
    // x1 and y1 are inclusive, hence the added one: posts 16 to 31 are 16 wide.
    const int width = tile->x1 - tile->x0 + 1;
    const int height = tile->y1 - tile->y0 + 1;
    const size_t size = size_t(width) * size_t(height) * getBpp(format);
    ByteBuffer bytes;
    allocateData(size, bytes);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            uint8_t* texel = bytes.data() + (size_t(r) * size_t(width) + size_t(c)) * getBpp(format);
            if (format == Format::R32_FLOAT) {
                const float value = elevation(id.level, tile->x0 + c, tile->y0 + r);
                std::memcpy(texel, &value, 4);
            } else {
                const uint32_t value = colour(id.level, tile->x0 + c, tile->y0 + r);
                std::memcpy(texel, &value, 4);
            }
        }
    }
    TextureHandle texture = InvalidHandle;
    createTexture(texture, bytes.data(), width, height, format, size);
    {
        std::lock_guard<std::mutex> lock(getCacheLock());
        // The generation is read under the same lock as the store, so it is the tile's current
        // one.
        storeTileData(tile, tile->generation.load(), bytes, texture, format, size);
    }
    std::lock_guard<std::mutex> lock(getSubscriberLock());
    for (RasterSourceSubscription* subscription : subscribers)
        subscription->queueNotification({tile, id.level});
}

void PostRasterSource::storeEmpty(const RasterTileIdentifier& id)
{
    std::lock_guard<std::mutex> lock(getCacheLock());
    RasterTile* tile = getTile(id);
    ByteBuffer none;
    // Stores no bytes and no texture; unlike store(), it does not notify subscribers.
    storeTileData(tile, tile->generation.load(), none, NoHandle, Format::R8G8B8A8_UNORM, 0);
}

void PostRasterSource::storeLevel(int level)
{
    const RasterLevel& raster = levels[static_cast<size_t>(level)];
    // Runs while a tile's first post lies inside the level: 32 posts at 16 per tile visit rows 0
    // and 1.
    for (int y = 0; y * raster.getLatitudePostsPerTile() < raster.getLatitudePosts(); ++y) {
        for (int x = 0; x * raster.getLongitudePostsPerTile() < raster.getLongitudePosts(); ++x)
            store({level, x, y});
    }
}
} // namespace Varn::Testing
