#include "Raster/BridgeRasterSource.h"
#include "Raster/RasterSourceRegistry.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
constexpr int Loaders = 8;
constexpr int TileSide = 16; // posts per tile side: 1024-byte float tiles
constexpr uint64_t TileBytes = TileSide * TileSide * 4;

// Host loader threads: each takes the oldest request and completes it with float texels (every
// tenth one without data), until stopped with nothing left to do. While paused they take nothing.
class LoaderThreads
{
public:
    LoaderThreads(TileHost& tileHost, bool jitter) : host(tileHost)
    {
        for (int i = 0; i < Loaders; ++i) {
            threads.emplace_back([this, i, jitter] { run(i, jitter); });
        }
    }
    ~LoaderThreads() { stop(); }

    void pause(bool pausing) { paused.store(pausing); }
    void stop()
    {
        stopping.store(true);
        paused.store(false);
        for (std::thread& thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    uint64_t completed() const { return completions.load(); }
    std::vector<std::thread::id> ids() const
    {
        std::vector<std::thread::id> found;
        for (const std::thread& thread : threads) {
            found.push_back(thread.get_id());
        }
        return found;
    }

private:
    void run(int index, bool jitter)
    {
        std::mt19937 random(index);
        TileTexels texels = TileTexels::make(TileSide, TileSide, Format::R32_FLOAT, uint8_t(index), TileHasRange);
        for (;;) {
            if (paused.load()) {
                std::this_thread::yield();
                continue;
            }
            TileRequest request;
            if (!host.waitForRequest(request, std::chrono::milliseconds(2))) {
                if (stopping.load() && host.queued() == 0) {
                    return;
                }
                continue;
            }
            if (jitter) {
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
            }
            RasterTileLoadData empty;
            request.complete(random() % 10 == 0 ? &empty : texels.record());
            completions.fetch_add(1);
        }
    }

    TileHost& host;
    std::vector<std::thread> threads;
    std::atomic<bool> paused{false};
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> completions{0};
};

class TilePipelineConcurrency : public TerrainFixture
{
protected:
    void TearDown() override
    {
        if (other) {
            terrainDestroy(other);
        }
        TerrainFixture::TearDown();
        EXPECT_EQ(liveLevelObjects(DeviceObjectKind::Texture), std::vector<Handle>());
        EXPECT_EQ(host.bytesAllocated.load(), host.bytesReleased.load());
    }

    // The terrain takes the source and hands it the device, as its update does, without building
    // levels: the tiles here are the test's alone.
    void setSource(Terrain* target, const RasterSourceDescriptor& descriptor)
    {
        terrainSetRasterSources(target, &descriptor, nullptr, nullptr, 0);
        internals(target).handDeviceToSources();
    }

    // Every tile of every level of the source, as the updater knows them.
    static std::vector<RasterTileIdentifier> everyTile(const RasterSource& source)
    {
        std::vector<RasterTileIdentifier> ids;
        for (const RasterLevel& level : source.getLevels()) {
            for (int y = 0; y < level.getLatitudePosts() / TileSide; ++y) {
                for (int x = 0; x < level.getLongitudePosts() / TileSide; ++x) {
                    ids.push_back({level.getLevel(), x, y});
                }
            }
        }
        return ids;
    }

    // The updater's request: tiles neither loaded (and current) nor requested are asked for.
    static void requestIfMissing(RasterSource& source, RasterTile* tile)
    {
        const bool current = tile->data != nullptr && !tile->hasFlags(RasterTile::Invalidated);
        if (current || tile->hasFlags(RasterTile::Requested)) {
            return;
        }
        tile->setFlags(RasterTile::Requested);
        source.requestTile(tile);
    }

    // The notices a terrain takes in a pre-render: each must name a live record of its source.
    static void applyNotices(RasterSourceSubscription& subscription, std::vector<TileNotification>& scratch)
    {
        subscription.takeNotifications(scratch, 8);
        RasterSource& source = *subscription.rasterSource;
        std::lock_guard<std::mutex> guard(source.getCacheLock());
        for (const TileNotification& notice : scratch) {
            ASSERT_EQ(source.getTile(notice.tile->getIdentifier()), notice.tile);
            ASSERT_EQ(notice.level, notice.tile->level);
        }
    }

    Terrain* other = nullptr;
};

// Eight loader threads complete thousands of tiles of one source shared by two terrains, while
// the render thread requests, pins, unpins, reads and invalidates tiles, takes the notices and now
// and then invalidates the whole source. The budget holds within a tile per loader, and once the
// loaders are idle every request the host accepted is accounted for, nothing is left requested,
// and the charge, the textures and the CPU copies match what the cache holds.
TEST_F(TilePipelineConcurrency, LoadersAndTheRenderThreadShareTheTilePipeline)
{
    constexpr uint64_t Budget = 48 * TileBytes;
    constexpr uint64_t Completions = 4000;
    setSource(terrain, sourceDescriptor(1, 5, TileSide, Budget, SourceKeepTileData));
    other = terrainCreate();
    terrainInitializeInstance(other, &device);
    // The second terrain's own renderer textures are not tile textures either.
    instanceObjects = device.liveHandles(DeviceObjectKind::Texture);
    setSource(other, sourceDescriptor(1));
    RasterSource& source = *internals(terrain).heightSubscription.rasterSource;
    auto& bridge = static_cast<BridgeRasterSource&>(source);
    const std::vector<RasterTileIdentifier> ids = everyTile(source);

    LoaderThreads loaders(host, false);
    std::mt19937 random(7);
    std::vector<RasterTile*> pinned;
    std::vector<TileNotification> scratch;
    uint64_t round = 0;
    while (loaders.completed() < Completions) {
        ++round;
        {
            std::lock_guard<std::mutex> guard(source.getCacheLock());
            for (int i = 0; i < 8; ++i) {
                requestIfMissing(source, source.getTile(ids[random() % ids.size()]));
            }
            RasterTile* tile = source.getTile(ids[random() % ids.size()]);
            TextureHandle texture = InvalidHandle;
            source.getTileTexture(tile, texture);
            if (random() % 2 == 0 && pinned.size() < 12) {
                source.acquireTile(tile);
                pinned.push_back(tile);
            } else if (!pinned.empty()) {
                source.releaseTile(pinned.back());
                pinned.pop_back();
            }
        }
        if (round % 2 == 0) {
            const RasterTileIdentifier id = ids[random() % ids.size()];
            terrainInvalidateTile(1, id.level, id.x, id.y, int(random() % 2));
        }
        applyNotices(internals(terrain).heightSubscription, scratch);
        applyNotices(internals(other).heightSubscription, scratch);
        if (round % 100 == 0) {
            // The purge drops every record: the pins go first.
            std::unique_lock<std::mutex> guard(source.getCacheLock());
            for (RasterTile* tile : pinned) {
                source.releaseTile(tile);
            }
            pinned.clear();
            guard.unlock();
            terrainInvalidateRasterSource(terrain, 1, false);
        }
        ASSERT_LE(source.getMemoryUsage(), Budget + Loaders * TileBytes);
        std::this_thread::yield();
    }
    loaders.stop();

    const TileCompletionCounts counts = bridge.getCompletionCounts();
    EXPECT_EQ(counts.stored + counts.empty + counts.stale + counts.superseded + counts.refused, host.accepted.load());
    EXPECT_EQ(counts.refused, 0u);
    EXPECT_GT(counts.stored, 0u);
    EXPECT_EQ(bridge.getOutstandingRequests(), 0);
    // Completions that ended after the render thread's last export left their reference in the
    // retired list, one entry per source whatever their number; the render thread lets go of it.
    EXPECT_LE(RasterSourceRegistry::instance().retiredCount(), 1u);
    RasterSourceRegistry::instance().releaseRetired();
    EXPECT_EQ(RasterSourceRegistry::instance().retiredCount(), 0u);

    std::lock_guard<std::mutex> guard(source.getCacheLock());
    for (RasterTile* tile : pinned) {
        source.releaseTile(tile);
    }
    uint64_t charged = 0;
    uint64_t copies = 0;
    size_t textures = 0;
    for (const RasterTileIdentifier& id : ids) {
        RasterTile* tile = source.getTile(id);
        EXPECT_FALSE(tile->hasFlags(RasterTile::Requested)) << "tile " << id.level << ", " << id.x << ", " << id.y;
        if (tile->data == nullptr) {
            continue;
        }
        copies += tile->data->bytes.size();
        if (source.isTileTexture(tile->data->texture)) {
            charged += tile->data->size;
            ++textures;
            EXPECT_TRUE(device.isLive(tile->data->texture));
        }
    }
    EXPECT_EQ(source.getMemoryUsage(), charged);
    EXPECT_EQ(liveLevelObjects(DeviceObjectKind::Texture).size(), textures);
    EXPECT_EQ(host.bytesAllocated.load() - host.bytesReleased.load(), copies);
}

// Requests are in flight while the render thread invalidates the source again and again, then
// disposes of it and moves the terrain to another source. The loaders finish on their threads;
// their completions keep the disposed source alive, and it is destroyed, releasing its textures,
// on the render thread at its next export.
TEST_F(TilePipelineConcurrency, InvalidationAndDisposalWithRequestsInFlight)
{
    setSource(terrain, sourceDescriptor(1, 5, TileSide, 1u << 30, SourceKeepTileData));
    std::weak_ptr<RasterSource> disposed = internals(terrain).heightSubscription.rasterSource;
    RasterSource& source = *internals(terrain).heightSubscription.rasterSource;
    const std::vector<RasterTileIdentifier> ids = everyTile(source);

    LoaderThreads loaders(host, true);
    size_t next = 0;
    auto requestBatch = [&] {
        std::lock_guard<std::mutex> guard(source.getCacheLock());
        for (int i = 0; i < 48; ++i, ++next) {
            requestIfMissing(source, source.getTile(ids[next % ids.size()]));
        }
    };
    std::vector<TileNotification> scratch;
    for (int round = 0; round < 40; ++round) {
        requestBatch();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        applyNotices(internals(terrain).heightSubscription, scratch);
        terrainInvalidateRasterSource(terrain, 1, round % 2 == 1);
        // Completions that were running have ended, later ones store nothing: the cache is empty.
        ASSERT_EQ(source.getMemoryUsage(), 0u);
        ASSERT_EQ(internals(terrain).heightSubscription.pendingCount(), 0u);
    }

    // Requests queue up with the host while the loaders pause; the source goes away under them.
    loaders.pause(true);
    requestBatch();
    ASSERT_GT(host.queued(), 0u);
    terrainDisposeRasterSource(1);
    setSource(terrain, sourceDescriptor(2));
    ASSERT_FALSE(disposed.expired());
    const size_t releasesBefore = device.count("releaseTexture");
    loaders.stop();

    EXPECT_FALSE(disposed.expired());
    EXPECT_EQ(RasterSourceRegistry::instance().retiredCount(), 1u);
    {
        auto bridge = std::static_pointer_cast<BridgeRasterSource>(disposed.lock());
        const TileCompletionCounts counts = bridge->getCompletionCounts();
        EXPECT_EQ(counts.stored + counts.empty + counts.stale + counts.superseded + counts.refused,
                  host.accepted.load());
        EXPECT_GT(counts.stale, 0u);
        EXPECT_EQ(bridge->getOutstandingRequests(), 0);
    }
    const size_t texturesHeld = liveLevelObjects(DeviceObjectKind::Texture).size();
    EXPECT_GT(texturesHeld, 0u);

    terrainPostRender(terrain, &record);
    EXPECT_TRUE(disposed.expired());
    EXPECT_EQ(liveLevelObjects(DeviceObjectKind::Texture), std::vector<Handle>());
    const std::vector<RecordedCall> releases = device.callsNamed("releaseTexture");
    ASSERT_EQ(releases.size(), releasesBefore + texturesHeld);
    for (size_t i = releasesBefore; i < releases.size(); ++i) {
        EXPECT_EQ(releases[i].thread, std::this_thread::get_id());
    }
}
} // namespace
