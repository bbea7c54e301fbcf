/*
 * Exercises the tile cache of a raster source on a recording device. A tile has a lasting record
 * with flags, a use count and a generation, and separately its loaded data: a texture and a CPU
 * copy. Loading creates the texture, which charges the memory count, then stores the data, which
 * enters the recency list unless the tile lies outside the grid. Acquiring a tile takes it off
 * that list and the last release puts it back, so eviction reaches only unpinned tiles.
 * Generations decide whether arriving data is stored and whether it settles the record's flags.
 */
#include "support/LogCapture.h"
#include "support/Printers.h"
#include "support/RecordingDevice.h"
#include "support/TestRasterSource.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace Varn
{
namespace
{
using Testing::RecordingDevice;
using Testing::TestRasterSource;

// The "RasterSource" messages logged while it lives, as "RasterSource:category: text".
struct RasterSourceLog : Testing::LogCapture
{
    std::vector<std::string> messages() const { return summaries("RasterSource"); }
};

class RasterSourceCache : public ::testing::Test
{
protected:
    // The device must be set before a texture is made; without one createTexture logs an error and
    // yields an invalid handle.
    RasterSourceCache() { source->setDevice(&device); }

    // Creates the record on the first call and returns the same pointer afterwards, until a purge
    // empties the records.
    RasterTile* tile(int level, int x, int y) { return source->getTile({level, x, y}); }

    // What a completion does: a texture charged with `size` bytes and a CPU copy, stored for
    // `generation`. Returns the texture.
    TextureHandle load(RasterTile* target, uint64_t generation, size_t size = 1024, size_t copyBytes = 16)
    {
        TextureHandle texture = InvalidHandle;
        // The size is passed here and again to storeTileData, but usage rises by it only once: one
        // load of 1024 bytes reads as 1024.
        source->createTexture(texture, nullptr, 16, 16, Format::R32_FLOAT, size);
        ByteBuffer bytes = source->makeBytes(copyBytes);
        source->storeTileData(target, generation, bytes, texture, Format::R32_FLOAT, size);
        // The store takes the buffer over in each outcome, also when it discards the data as
        // outdated, so the caller never has a copy left to give back.
        EXPECT_TRUE(bytes.empty());
        return texture;
    }

    // Declared before the source and so destroyed after it: the source releases its textures on
    // this device when it goes.
    RecordingDevice device;
    // Four levels of 2 x 1 tiles of 64 posts at level 0: level 3 has 16 x 8 tiles.
    std::unique_ptr<TestRasterSource> source = std::make_unique<TestRasterSource>(4, 2, 1, 64);
};

TEST_F(RasterSourceCache, CreatesOneRecordPerTileOfThePyramid)
{
    // The levels are 0 to 3, so these lie just outside on either side. A refused look-up must
    // leave no record behind.
    for (const RasterTileIdentifier& id : {RasterTileIdentifier{-1, 0, 0}, RasterTileIdentifier{4, 0, 0}}) {
        EXPECT_EQ(source->getTile(id), nullptr) << id.level;
    }
    EXPECT_TRUE(source->tiles.empty());

    RasterTile* record = tile(2, 3, 1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(tile(2, 3, 1), record);
    EXPECT_EQ(source->tiles.size(), 1u);
    // With p = 16777619 the code is (2p + 3)p + 1. Level 2, x 2, y p + 1 gives (2p + 2)p + p + 1,
    // the same number, which is the collision tried below.
    EXPECT_EQ(record->code, code({2, 3, 1}));
    EXPECT_EQ(record->getIdentifier(), (RasterTileIdentifier{2, 3, 1}));
    // Tile 3 of 64 posts covers columns 3 * 64 = 192 to 255, and row 1 covers 64 to 127; both ends
    // are inclusive.
    EXPECT_EQ((std::vector<int>{record->x0, record->y0, record->x1, record->y1}),
              (std::vector<int>{192, 64, 255, 127}));
    EXPECT_EQ(record->generation, 1u);
    EXPECT_EQ(record->usage, 0);
    EXPECT_EQ(record->flags, 0);
    EXPECT_EQ(source->getTileData(record), nullptr);

    // An identifier whose code another tile holds names no tile.
    EXPECT_EQ(tile(2, 2, 16777619 + 1), nullptr);

    // The completion path finds the same record by code, or makes a blank one.
    EXPECT_EQ(&source->getTileByCode(record->code), record);
    // A code cannot be turned back into level, x and y here, so the record starts with generation
    // 1 and zeros until an identifier is looked up.
    RasterTile& blank = source->getTileByCode(code({3, 15, 7}));
    EXPECT_EQ(blank.generation, 1u);
    EXPECT_EQ(blank.level + blank.x + blank.y + blank.x1 + blank.flags + blank.usage, 0);
    // A look-up by identifier fills the blank record in.
    EXPECT_EQ(tile(3, 15, 7), &blank);
    EXPECT_EQ(blank.getIdentifier(), (RasterTileIdentifier{3, 15, 7}));
    // The post range is filled in as well: 15 * 64 + 63 = 1023.
    EXPECT_EQ(blank.x1, 1023);
}

TEST_F(RasterSourceCache, MarksPartialTilesAsOutsideTheGrid)
{
    TestRasterSource partial(256);
    partial.addLevel(300, 256);
    RasterTile* last = partial.getTile({0, 1, 0});
    ASSERT_NE(last, nullptr);
    // Tile 1 would need columns 256 to 511, but the level ends at 299. Its range is cut there, and
    // a tile that is not whole counts as outside.
    EXPECT_TRUE(last->hasFlags(RasterTile::OutsideGrid));
    EXPECT_EQ(last->x0, 256);
    EXPECT_EQ(last->x1, 299);
    EXPECT_EQ(last->y1, 255);
    EXPECT_FALSE(partial.getTile({0, 0, 0})->hasFlags(RasterTile::OutsideGrid));

    // Far outside the grid, the post indices wrap instead of overflowing.
    RasterTile* far = partial.getTile({0, 1 << 30, -(1 << 30)});
    // 2^30 tiles of 256 posts make 2^38, more than a 32-bit index holds; the flag has to come out
    // right all the same.
    ASSERT_NE(far, nullptr);
    EXPECT_TRUE(far->hasFlags(RasterTile::OutsideGrid));
}

TEST_F(RasterSourceCache, WalksATileThroughItsStates)
{
    RasterTile* record = tile(1, 2, 1);
    record->setFlags(RasterTile::Requested); // as the updater does before requesting

    const TextureHandle texture = load(record, record->generation);
    RasterTileData* data = source->getTileData(record);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->texture, texture);
    EXPECT_EQ(data->size, 1024u);
    EXPECT_EQ(data->bytes.size(), 16u);
    EXPECT_EQ(data->generation, 1u);
    // The data's generation equals the record's, so the store answers the request and clears the
    // flag.
    EXPECT_EQ(record->flags, 0);
    EXPECT_EQ(source->getMemoryUsage(), 1024u);
    EXPECT_EQ(device.callTexts({"loadTexture"}), (std::vector<std::string>{"loadTexture(null, 16, 16, 45, 0)"}));
    EXPECT_EQ(source->recencyOrder(), (std::vector<uint64_t>{record->code}));

    TextureHandle found = InvalidHandle;
    EXPECT_TRUE(source->getTileTexture(record, found));
    EXPECT_EQ(found, texture);

    // Acquired twice to show that pins are counted: the first release leaves one, and only the
    // second brings the tile back into the recency list.
    source->acquireTile(record);
    source->acquireTile(record);
    EXPECT_EQ(record->usage, 2);
    EXPECT_TRUE(source->recencyOrder().empty());
    source->evictLeastRecentlyUsed(); // nothing to evict: the only tile is pinned
    EXPECT_NE(source->getTileData(record), nullptr);
    source->releaseTile(record);
    EXPECT_TRUE(source->recencyOrder().empty());
    source->releaseTile(record);
    EXPECT_EQ(source->recencyOrder(), (std::vector<uint64_t>{record->code}));

    // With no pins left the tile can go. Its texture, its CPU copy, its list and map entries and
    // its 1024 bytes must all go together.
    source->evictLeastRecentlyUsed();
    EXPECT_EQ(source->getTileData(record), nullptr);
    EXPECT_TRUE(source->tileData.empty());
    EXPECT_TRUE(source->lruMap.empty());
    EXPECT_EQ(source->getMemoryUsage(), 0u);
    EXPECT_FALSE(device.isLive(texture));
    EXPECT_EQ(source->dataReleases, 1);
    EXPECT_FALSE(source->getTileTexture(record, found));
    // The record stays, with its generation, so that it can be requested again.
    EXPECT_EQ(tile(1, 2, 1), record);
    EXPECT_EQ(record->generation, 1u);
    EXPECT_TRUE(device.misuses().empty());
}

TEST_F(RasterSourceCache, EvictsTheLeastRecentlyUsedTile)
{
    RasterTile* a = tile(0, 0, 0);
    RasterTile* b = tile(0, 1, 0);
    RasterTile* c = tile(1, 0, 0);
    load(a, 1);
    load(b, 1);
    load(c, 1);
    // The newest comes first; eviction takes from the other end.
    EXPECT_EQ(source->recencyOrder(), (std::vector<uint64_t>{c->code, b->code, a->code}));

    TextureHandle texture;
    // Asking for the texture counts as a use and moves the tile to the front.
    source->getTileTexture(a, texture);
    EXPECT_EQ(source->recencyOrder(), (std::vector<uint64_t>{a->code, c->code, b->code}));
    source->acquireTile(b);
    EXPECT_EQ(source->recencyOrder(), (std::vector<uint64_t>{a->code, c->code}));
    // A released tile returns at the front, not at its former place, because its use has only just
    // ended.
    source->releaseTile(b);
    EXPECT_EQ(source->recencyOrder(), (std::vector<uint64_t>{b->code, a->code, c->code}));

    // The order is b, a, c, so c goes first and then a; 3072 - 1024 leaves 2048 bytes.
    source->evictLeastRecentlyUsed();
    EXPECT_EQ(source->getTileData(c), nullptr);
    EXPECT_EQ(source->getMemoryUsage(), 2048u);
    source->evictLeastRecentlyUsed();
    EXPECT_EQ(source->getTileData(a), nullptr);
    EXPECT_NE(source->getTileData(b), nullptr);
    source->evictLeastRecentlyUsed();
    source->evictLeastRecentlyUsed(); // empty: nothing happens
    EXPECT_EQ(source->getMemoryUsage(), 0u);
    EXPECT_TRUE(source->tileData.empty());
    EXPECT_EQ(source->tiles.size(), 3u);
}

TEST_F(RasterSourceCache, TilesOutsideTheGridShowThePlaceholderAndAreNeverEvicted)
{
    TestRasterSource partial(256);
    partial.setDevice(&device);
    partial.addLevel(300, 256);
    partial.placeholderTexture = device.loadTexture(nullptr, 2, 2, Format::R8G8B8A8_UNORM, 0);
    RasterTile* outside = partial.getTile({0, 1, 0});

    ByteBuffer none;
    // The placeholder is shared and was not made through createTexture, so it is stored with size
    // 0 and an empty copy and adds nothing to the memory count.
    partial.storeTileData(outside, outside->generation, none, partial.placeholderTexture, Format::R8G8B8A8_UNORM, 0);
    EXPECT_NE(partial.getTileData(outside), nullptr);
    EXPECT_TRUE(partial.lruList.empty());
    TextureHandle texture;
    EXPECT_TRUE(partial.getTileTexture(outside, texture));
    EXPECT_EQ(texture, partial.placeholderTexture);
    EXPECT_TRUE(partial.lruList.empty());
    // For a tile inside the grid this pair would end with an entry in the recency list. Here it
    // must not, or eviction could reach the placeholder.
    partial.acquireTile(outside);
    partial.releaseTile(outside);
    EXPECT_TRUE(partial.lruList.empty());

    // Storing over it and purging never release the shared placeholder; destruction does, once.
    outside->generation = 2;
    // Generation 2 is newer than the stored 1, so this replaces the data instead of being
    // discarded. Old and new texture are the same handle, and releasing the old one would destroy
    // the new.
    partial.storeTileData(outside, 2, none, partial.placeholderTexture, Format::R8G8B8A8_UNORM, 0);
    partial.purge();
    EXPECT_TRUE(device.isLive(partial.placeholderTexture));
    EXPECT_EQ(partial.getMemoryUsage(), 0u);
}

TEST_F(RasterSourceCache, StoresOnlyNewerGenerations)
{
    RasterSourceLog log;
    RasterTile* record = tile(3, 9, 5);
    record->generation = 2;
    const TextureHandle current = load(record, 2, 1000);

    // Older and equal generations are discarded: their texture and copy are released at once.
    for (uint64_t generation : {1u, 2u}) {
        // Creating the stale texture charges 500 bytes and discarding it takes them off again,
        // which is why usage reads 1000 after both rounds.
        const TextureHandle stale = load(record, generation, 500);
        EXPECT_FALSE(device.isLive(stale)) << generation;
        EXPECT_EQ(source->getTileData(record)->texture, current);
    }
    EXPECT_EQ(source->getMemoryUsage(), 1000u);
    EXPECT_EQ(source->dataReleases, 2);
    EXPECT_TRUE(log.messages().empty());

    // A newer one replaces the data and says so.
    record->generation = 3;
    const TextureHandle newer = load(record, 3, 700);
    EXPECT_FALSE(device.isLive(current));
    EXPECT_EQ(source->getTileData(record)->texture, newer);
    EXPECT_EQ(source->getTileData(record)->generation, 3u);
    EXPECT_EQ(source->getMemoryUsage(), 700u);
    EXPECT_EQ(source->dataReleases, 3);
    // The message appears because the record was not marked Invalidated: its generation was raised
    // by hand.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"RasterSource:1: Releasing overwritten tile [3, 9, 5]."}));
    EXPECT_EQ(source->tileData.size(), 1u);
    EXPECT_EQ(source->recencyOrder(), (std::vector<uint64_t>{record->code}));
    EXPECT_TRUE(device.misuses().empty());
}

TEST_F(RasterSourceCache, InvalidationKeepsOldDataUntilNewerDataArrives)
{
    RasterSourceLog log;
    RasterTile* record = tile(2, 1, 1);
    const TextureHandle old = load(record, 1);

    // Invalidation raises the generation and sets the flag but leaves the data, so there is still
    // something to show while the new load is out.
    source->invalidateTile({2, 1, 1}, 0);
    EXPECT_EQ(record->generation, 2u);
    EXPECT_TRUE(record->hasFlags(RasterTile::Invalidated));
    EXPECT_EQ(source->getTileData(record)->texture, old);

    record->setFlags(RasterTile::Requested);
    // Generation 2 matches the record, so this store clears Requested and Invalidated together.
    const TextureHandle fresh = load(record, 2);
    EXPECT_FALSE(device.isLive(old));
    EXPECT_EQ(source->getTileData(record)->texture, fresh);
    EXPECT_EQ(record->flags, 0);
    EXPECT_TRUE(log.messages().empty()) << "an invalidated tile is overwritten without a message";
}

TEST_F(RasterSourceCache, ALoadOverTakenByInvalidationStaysStale)
{
    // Requested at generation 1, invalidated while the load was out, requested again at 2.
    RasterTile* record = tile(2, 0, 0);
    record->setFlags(RasterTile::Requested);
    source->invalidateTile({2, 0, 0}, 0);
    // Set again because invalidating a tile clears the flag.
    record->setFlags(RasterTile::Requested);

    // Stored although the record is already at 2, since the tile has no data yet and old data is
    // better than none. The flags stay, because only data of the record's own generation settles
    // them.
    const TextureHandle stale = load(record, 1);
    EXPECT_EQ(source->getTileData(record)->texture, stale);
    EXPECT_EQ(source->getTileData(record)->generation, 1u);
    EXPECT_TRUE(record->hasFlags(RasterTile::Invalidated));
    EXPECT_TRUE(record->hasFlags(RasterTile::Requested)) << "the newer request is still out";

    const TextureHandle fresh = load(record, 2);
    EXPECT_EQ(source->getTileData(record)->texture, fresh);
    EXPECT_FALSE(device.isLive(stale));
    EXPECT_EQ(record->flags, 0);
    // One texture's worth: the stale one was taken off the count when the newer data replaced it.
    EXPECT_EQ(source->getMemoryUsage(), 1024u);
}

TEST_F(RasterSourceCache, InvalidatesCoarserLevelsOnRequest)
{
    RasterSourceLog log;
    struct Case
    {
        RasterTileIdentifier id;
        int flags;
        std::vector<RasterTileIdentifier> marked;
    };
    // Each parent halves x and y, rounding down: 9, 5 becomes 4, 2, then 2, 1, then 1, 0. Rounding
    // down keeps -1 at -1, where C++ integer division would give 0.
    const std::vector<Case> cases = {
        {{3, 9, 5}, 1, {{3, 9, 5}, {2, 4, 2}, {1, 2, 1}, {0, 1, 0}}},
        {{3, 9, 5}, 0, {{3, 9, 5}}},
        {{0, 1, 0}, 1, {{0, 1, 0}}},
        // West of the grid: the parents are the tiles containing it, not tile 0.
        {{2, -1, 3}, 1, {{2, -1, 3}, {1, -1, 1}, {0, -1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.id) + " flags " + std::to_string(c.flags));
        // A new source for each case, so its records are exactly those the call created. No device
        // is needed, as only records change.
        TestRasterSource fresh(4, 2, 1, 64);
        fresh.invalidateTile(c.id, c.flags);
        std::vector<RasterTileIdentifier> marked;
        for (const auto& [key, record] : fresh.tiles) {
            EXPECT_TRUE(record.hasFlags(RasterTile::Invalidated));
            EXPECT_FALSE(record.hasFlags(RasterTile::Requested));
            // Created at generation 1 and raised once.
            EXPECT_EQ(record.generation, 2u);
            marked.push_back(record.getIdentifier());
        }
        // Equal counts and the search below together prove the same set, whatever order the
        // records are iterated in.
        EXPECT_EQ(marked.size(), c.marked.size());
        for (const RasterTileIdentifier& id : c.marked) {
            EXPECT_NE(std::find(marked.begin(), marked.end(), id), marked.end()) << ::testing::PrintToString(id);
        }
    }
    EXPECT_TRUE(log.messages().empty());

    RasterTile* requested = tile(3, 9, 5);
    requested->setFlags(RasterTile::Requested);
    source->invalidateTile({3, 9, 5}, 1);
    EXPECT_FALSE(requested->hasFlags(RasterTile::Requested));

    // Only the level makes an identifier invalid here: x = -1 passed above without a message,
    // while levels 4 and -1 are refused with a warning each.
    source->invalidateTile({4, 0, 0}, 1);
    source->invalidateTile({-1, 0, 0}, 0);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"RasterSource:3: Unable to invalidate tile with invalid identifier.",
                                        "RasterSource:3: Unable to invalidate tile with invalid identifier."}));
}

TEST_F(RasterSourceCache, PurgeReleasesEverything)
{
    const TextureHandle first = load(tile(0, 0, 0), 1, 100);
    // Loaded with an empty copy, so of the three tiles only two have bytes to give back.
    const TextureHandle second = load(tile(1, 1, 0), 1, 200, 0);
    load(tile(2, 3, 1), 1, 300);
    // A pin does not hold a tile through a purge. The records go too, so RasterTile pointers taken
    // earlier must not be used afterwards.
    source->acquireTile(tile(2, 3, 1));
    tile(3, 0, 0);
    EXPECT_EQ(source->getMemoryUsage(), 600u);

    source->purge();
    EXPECT_EQ(source->getMemoryUsage(), 0u);
    EXPECT_FALSE(device.isLive(first));
    EXPECT_FALSE(device.isLive(second));
    EXPECT_EQ(device.count("releaseTexture"), 3u);
    EXPECT_EQ(source->dataReleases, 2) << "only non-empty copies are given back";
    EXPECT_TRUE(source->tiles.empty());
    EXPECT_TRUE(source->tileData.empty());
    EXPECT_TRUE(source->lruList.empty());
    EXPECT_TRUE(source->lruMap.empty());
    EXPECT_TRUE(device.misuses().empty());
}

TEST_F(RasterSourceCache, DestructionReleasesTexturesAndThePlaceholder)
{
    const TextureHandle texture = load(tile(0, 0, 0), 1);
    source->placeholderTexture = device.loadTexture(nullptr, 2, 2, Format::R8G8B8A8_UNORM, 0);
    // Copied out because the source that holds the handle is gone when it is checked.
    const TextureHandle placeholder = source->placeholderTexture;
    source.reset();
    EXPECT_FALSE(device.isLive(texture));
    EXPECT_FALSE(device.isLive(placeholder));
    EXPECT_TRUE(device.misuses().empty());
}

TEST_F(RasterSourceCache, ATextureTheDeviceFailsToMakeIsNotCharged)
{
    device.failCall("loadTexture");
    RasterTile* record = tile(0, 0, 0);
    const TextureHandle texture = load(record, 1);
    EXPECT_EQ(texture, InvalidHandle);
    EXPECT_EQ(source->getMemoryUsage(), 0u);
    // The store was given 1024 bytes for a texture that does not exist. Eviction must not take
    // them off a count that never included them, nor release the invalid handle.
    source->evictLeastRecentlyUsed();
    EXPECT_EQ(source->getMemoryUsage(), 0u);
    EXPECT_EQ(device.count("releaseTexture"), 0u);

    // This source never gets a device.
    TestRasterSource unbound(1, 1, 1, 64);
    RasterSourceLog log;
    TextureHandle none = NoHandle;
    unbound.createTexture(none, nullptr, 4, 4, Format::R32_FLOAT, 64);
    EXPECT_EQ(none, InvalidHandle);
    EXPECT_EQ(unbound.getMemoryUsage(), 0u);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"RasterSource:4: Unable to create tile texture without a graphics device."}));
}

TEST_F(RasterSourceCache, AssertsItsInvariants)
{
    // In this style the child process runs the test anew from its start instead of only forking
    // from this point.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RasterTile* record = tile(0, 0, 0);
    // The tile was never acquired, so its use count is already 0. The failing call runs in the
    // child and leaves this process's record as it was.
    EXPECT_DEATH(source->releaseTile(record), "Count should not be zero or less when dereferencing a tile.");
    source->processing.increment();
    EXPECT_DEATH(source->purge(), "Cannot purge cache with requests still in processing.");
    // The purge died only in the child, so the count here is still 1 and is brought back to 0
    // before the fixture destroys the source.
    source->processing.decrement();
}
} // namespace
} // namespace Varn
