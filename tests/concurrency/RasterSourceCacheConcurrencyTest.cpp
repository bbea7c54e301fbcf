/*
 * Races four threads that fill a tile cache against one thread that reads, pins and invalidates
 * the same tiles. Each store takes a generation, evicts while the cache is over budget, makes a
 * texture and hands it over under the cache lock. Once the threads are joined and the pins
 * released, the cache's own records are summed and compared with its counters and with the device.
 */
#include "support/RecordingDevice.h"
#include "support/TestRasterSource.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace Varn
{
namespace
{
using Testing::RecordingDevice;
using Testing::TestRasterSource;

// Loader threads complete tiles the way a source's completion path does (texture and charge
// outside the lock, eviction and store under it, one operation per hold), while the render
// thread looks tiles up, pins and unpins them, and invalidates some. Afterwards the charge must
// equal the textures the cache still holds, and the device must hold exactly those.
TEST(RasterSourceCacheConcurrency, LoadersAndTheRenderThreadShareTheCache)
{
    constexpr int Loaders = 4;
    constexpr int TilesPerSide = 16;
    constexpr size_t TileBytes = 4096;
    // Room for 64 of the 256 tiles, so eviction has to run while tiles are being loaded.
    constexpr uint64_t Budget = 64 * TileBytes;

    // Declared before the source, so it is destroyed after it and outlives the source that points
    // to it.
    RecordingDevice device;
    TestRasterSource source(4, 2, 2, 8); // level 3: 16 x 16 tiles
    source.setDevice(&device);
    std::mutex& cacheLock = source.getCacheLock();

    std::vector<RasterTile*> tiles;
    {
        std::lock_guard<std::mutex> guard(cacheLock);
        for (int y = 0; y < TilesPerSide; ++y) {
            for (int x = 0; x < TilesPerSide; ++x) {
                tiles.push_back(source.getTile({3, x, y}));
            }
        }
    }

    std::atomic<int> loadersDone{0};
    std::vector<std::thread> loaders;
    for (int loader = 0; loader < Loaders; ++loader) {
        loaders.emplace_back([&, loader] {
            // Strides give each loader its own 64 tiles: loader 1 takes 1, 5, 9 and so on. Two
            // loaders never store the same tile.
            for (size_t i = loader; i < tiles.size(); i += Loaders) {
                RasterTile* tile = tiles[i];
                for (int pass = 0; pass < 2; ++pass) {
                    // Read before the texture is made, so that the later store passes the
                    // generation from before any invalidation in between.
                    const uint64_t generation = tile->generation.load();
                    while (source.getMemoryUsage() > Budget) {
                        std::lock_guard<std::mutex> guard(cacheLock);
                        // Checked under the lock because the usage was read without it: by now
                        // another loader may have emptied the list.
                        if (source.lruList.empty()) {
                            break;
                        }
                        source.evictLeastRecentlyUsed();
                    }
                    device.beginResourceUpload();
                    TextureHandle texture = InvalidHandle;
                    source.createTexture(texture, nullptr, 32, 32, Format::R32_FLOAT, TileBytes);
                    device.endResourceUpload();
                    ByteBuffer bytes(16, uint8_t(i));
                    std::lock_guard<std::mutex> guard(cacheLock);
                    source.storeTileData(tile, generation, bytes, texture, Format::R32_FLOAT, TileBytes);
                }
            }
            loadersDone.fetch_add(1);
        });
    }

    std::mt19937 random(3);
    std::vector<RasterTile*> pinned;
    while (loadersDone.load() < Loaders) {
        RasterTile* tile = tiles[random() % tiles.size()];
        std::lock_guard<std::mutex> guard(cacheLock);
        TextureHandle texture = InvalidHandle;
        source.getTileTexture(tile, texture);
        switch (random() % 4) {
        case 0:
            source.acquireTile(tile);
            // A tile drawn twice is listed twice, so each acquire keeps its own matching release.
            pinned.push_back(tile);
            break;
        case 1:
            if (!pinned.empty()) {
                source.releaseTile(pinned.back());
                pinned.pop_back();
            }
            break;
        case 2:
            source.invalidateTile(tile->getIdentifier(), 1);
            break;
        default:
            break;
        }
    }
    for (std::thread& loader : loaders) {
        loader.join();
    }

    std::lock_guard<std::mutex> guard(cacheLock);
    for (RasterTile* tile : pinned) {
        source.releaseTile(tile);
    }
    uint64_t charged = 0;
    size_t textures = 0;
    for (const auto& [key, data] : source.tileData) {
        // Records whose texture is not the tile's own add nothing to the charge. Three tile
        // textures would give 3 * 4096 = 12288 bytes.
        if (source.isTileTexture(data.texture)) {
            charged += data.size;
            ++textures;
            EXPECT_TRUE(device.isLive(data.texture));
        }
    }
    EXPECT_EQ(source.getMemoryUsage(), charged);
    // A texture made for a store but neither kept nor released would make this count too high.
    EXPECT_EQ(device.liveHandles(DeviceObjectKind::Texture).size(), textures);
    EXPECT_EQ(source.lruList.size(), source.lruMap.size());
    EXPECT_TRUE(device.misuses().empty());
}
} // namespace
} // namespace Varn
