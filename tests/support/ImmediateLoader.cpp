/*
 * Completes the tile requests of a LevelSource on the calling thread: each tile gets a texture and
 * no CPU copy, then the subscribers are told. An index into the request list marks how far earlier
 * calls came, so the list may only grow.
 */
#include "support/ImmediateLoader.h"

#include "Raster/RasterSourceSubscription.h"

#include <Varn/ClipmapLevel.h>
#include <mutex>

namespace Varn::Testing
{
ImmediateLoader::ImmediateLoader(LevelSource& levelSource) : source(levelSource)
{
    // The source notes every request in a list of the test's own; room is made for it now, so that
    // the list's growth never counts as the module's.
    source.requests.reserve(1 << 20);
}

size_t ImmediateLoader::loadRequested()
{
    const size_t start = loaded;
    // The size is read again on every pass, so a request appended during the loop is served in the
    // same call.
    for (; loaded < source.requests.size(); ++loaded) {
        RasterTile* tile = source.requests[loaded];
        {
            // The inner block ends the cache lock before the subscriber lock is taken; the two are
            // not held together.
            std::lock_guard<std::mutex> guard(source.getCacheLock());
            const int width = source.getLongitudePostsPerTile();
            const int height = source.getLatitudePostsPerTile();
            const size_t size = size_t(width) * size_t(height) * getBpp(source.getFormat());
            TextureHandle texture = InvalidHandle;
            source.createTexture(texture, nullptr, width, height, source.getFormat(), size);
            ByteBuffer none;
            source.storeTileData(tile, tile->generation.load(), none, texture, source.getFormat(), size);
        }
        std::lock_guard<std::mutex> guard(source.getSubscriberLock());
        for (RasterSourceSubscription* subscription : source.subscribers)
            subscription->queueNotification({tile, tile->level});
    }
    return loaded - start;
}

void ImmediateLoader::invalidateMiddleOf(const ClipmapLevel& level)
{
    const Extent& extent = level.extent;
    // An extent from 0 to 64 has its middle at 32, which is tile 2 with 16 posts per tile.
    const RasterTileIdentifier id{level.rasterLevel->getLevel(),
                                  (extent.minX + extent.maxX) / 2 / source.getLongitudePostsPerTile(),
                                  (extent.minY + extent.maxY) / 2 / source.getLatitudePostsPerTile()};
    std::lock_guard<std::mutex> guard(source.getCacheLock());
    source.invalidateTile(id, 0);
}
} // namespace Varn::Testing
