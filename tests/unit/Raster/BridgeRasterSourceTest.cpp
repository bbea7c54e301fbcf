/*
 * Checks how a bridge raster source turns tile requests into stored textures, with a test host on
 * one side and a recording device on the other. A request travels from request() through the
 * source to the host, which queues it with a closure; completing that closure later validates,
 * converts, uploads and stores the texels, then notifies subscribers. Two counters decide whether
 * a late completion still counts: an epoch for the whole source and a generation for each tile.
 * The tests read the outcome from the tile, the device's recorded calls, the log and the
 * completion counts. Tile lookup, invalidation and pinning happen under the source's cache lock,
 * while completions run without the test holding it.
 */
#include "Raster/BridgeRasterSource.h"

#include "Raster/RasterSourceRegistry.h"
#include "Raster/RasterSourceSubscription.h"
#include "support/LogCapture.h"
#include "support/Printers.h"
#include "support/RecordingDevice.h"
#include "support/TileHost.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Varn
{
namespace
{
using Testing::RecordingDevice;
using Testing::TileHost;
using Testing::TileRequest;
using Testing::TileTexels;
using Lines = std::vector<std::string>;

// A bridge source served by a test host, on a recording device, with one subscription. At the end
// every request still out is completed, the source let go of, and the test fails if a texture or
// a CPU copy outlived it or the device was misused.
class BridgeSource : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The order matters: a request still out holds the source, so requests are completed
        // first, then the two references held here go. A source whose last holder was a completion
        // waits in the registry until releaseRetired() destroys it. Checked any earlier, the
        // textures and CPU copies of a living source would count as leaks.
        host.drain();
        subscription.reset();
        source.reset();
        RasterSourceRegistry::instance().releaseRetired();
        EXPECT_EQ(device.liveHandles(DeviceObjectKind::Texture), std::vector<Handle>());
        EXPECT_EQ(device.misuses(), Lines());
        EXPECT_EQ(host.bytesAllocated.load(), host.bytesReleased.load());
    }

    // May be called again within a test to replace the source, provided the subscription is reset
    // first. If creation fails, ASSERT_NE leaves this helper before the null source is used here.
    void make(const RasterSourceDescriptor& descriptor)
    {
        source = BridgeRasterSource::create(descriptor);
        ASSERT_NE(source, nullptr);
        source->setDevice(&device);
        subscription.setup(source);
    }

    // What the clipmap updater does: marks the tile requested and asks the source for it.
    RasterTile* request(int level, int x, int y)
    {
        // One lock spans the lookup, the flag and the request, so no completion that takes the
        // lock can change the tile between them. The host has its request by the time this
        // returns, which is why callers can take it straight away.
        std::lock_guard<std::mutex> guard(source->getCacheLock());
        RasterTile* tile = source->getTile({level, x, y});
        tile->setFlags(RasterTile::Requested);
        source->requestTile(tile);
        return tile;
    }

    // The single request the host received since the last call.
    TileRequest onlyRequest()
    {
        std::vector<TileRequest> requests = host.takeRequests();
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value. With no request queued, an empty TileRequest is returned after the failure is
        // recorded.
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? TileRequest{} : requests.front();
    }

    // Requests a tile and completes it at once with `texels`.
    RasterTile* load(int level, int x, int y, TileTexels texels)
    {
        RasterTile* tile = request(level, x, y);
        onlyRequest().complete(texels.record());
        return tile;
    }

    // Taking the notices removes them, so a second call returns just what arrived in between. Some
    // tests call this purely to discard earlier notices.
    std::vector<TileNotification> notices()
    {
        std::vector<TileNotification> taken;
        subscription.takeNotifications(taken, 1000);
        return taken;
    }

    // Messages pile up until logs.clear(), so a test that checks one step at a time clears the log
    // before that step.
    std::vector<std::string> messages() const { return logs.summaries("BridgeRasterSource"); }

    // Members are destroyed in reverse order, so the device, the log and the host outlive the
    // source and the subscription that use them.
    RecordingDevice device;
    Testing::LogCapture logs;
    TileHost host;
    std::shared_ptr<BridgeRasterSource> source;
    RasterSourceSubscription subscription;
};

TEST_F(BridgeSource, BuildsThePyramidOfTheDescriptor)
{
    RasterSourceDescriptor descriptor = host.descriptor(7, 3, 256);
    descriptor.east = 10;
    descriptor.north = 5;
    descriptor.name = "elevation";
    make(descriptor);
    EXPECT_EQ(source->getName(), "elevation");
    EXPECT_EQ(source->getFormat(), Format::R32_FLOAT);
    const std::vector<RasterLevel>& levels = source->getLevels();
    ASSERT_EQ(levels.size(), 3u);
    // Tiles are 4 degrees wide at level 0 and halve at each level, and partial tiles are rounded
    // up. At level 0, 10 / 4 = 2.5 gives 3 columns, or 768 posts, and 5 / 4 = 1.25 gives 2 rows,
    // or 512. At level 1 the tiles are 2 degrees wide: 5 columns make 1280 posts, and 2.5 rows
    // round up to 3, or 768.
    const int posts[3][2] = {{768, 512}, {1280, 768}, {2560, 1280}};
    for (int i = 0; i < 3; ++i) {
        const RasterLevel& level = levels[i];
        EXPECT_EQ(level.getLevel(), i);
        EXPECT_EQ(level.getSource(), source.get());
        EXPECT_EQ(level.getLongitudePosts(), posts[i][0]) << i;
        EXPECT_EQ(level.getLatitudePosts(), posts[i][1]) << i;
        EXPECT_EQ(level.getLongitudePostsPerTile(), 256);
        // Exact comparison works here because the divisor is a power of two, so the quotient has
        // no rounding error.
        EXPECT_EQ(level.getPostDeltaLongitude(), 4.0 / (256 << i)) << i;
        EXPECT_EQ(level.getPostDeltaLatitude(), 4.0 / (256 << i)) << i;
        EXPECT_EQ(level.getNoData(), -1.0f);
        // The extent stays the 10 degrees of the descriptor and isn't widened to the 12 degrees
        // that three whole columns cover.
        EXPECT_EQ(level.getGeoExtent().getEast(), 10.0);
    }
    // Whole tiles cover the extent: the last column lies beyond its eastern edge.
    EXPECT_EQ(levels[0].indexToLongitude(767), 11.984375);

    // Zero levels is a valid request: it gives a source with an empty pyramid and logs nothing,
    // unlike the refused descriptors of the next test, which give null.
    descriptor.levelCount = 0;
    EXPECT_TRUE(BridgeRasterSource::create(descriptor)->getLevels().empty());
    EXPECT_EQ(messages(), Lines());
}

TEST_F(BridgeSource, RefusesDescriptorsThatYieldNoValidLevels)
{
    const std::string longitude = "BridgeRasterSource:4: Number of longitude posts must be a positive integer.";
    struct Case
    {
        std::string what;
        // Each change is applied to a fresh descriptor that is otherwise valid, so the expected
        // message can be due to that one change. Lambdas without captures convert to this plain
        // function pointer.
        void (*change)(RasterSourceDescriptor&);
        Lines messages;
    };
    const Case cases[] = {
        // Fields at fault are named (the table of them is in DescriptorCheckTest.cpp).
        {"zero tile width",
         [](RasterSourceDescriptor& d) { d.tileWidth = 0; },
         {"BridgeRasterSource:4: Raster source \"test source\" (id 9): tileWidth is 0; it must be a positive, "
          "finite number of degrees; the source is not created."}},
        // 256 posts per tile and 2 x 1 tiles at level 0: level 23 has 2^32 longitude posts.
        {"levels beyond 32-bit post counts",
         [](RasterSourceDescriptor& d) {
             // The count is 2 * 256 * 2^23 = 2^32 at level 23. A single message is expected
             // although later levels are larger still, so building stops at the first level that
             // fails.
             d.longitudePostsPerTile = d.latitudePostsPerTile = 256;
             d.levelCount = 40;
         },
         {longitude}},
        {"no loadTile",
         [](RasterSourceDescriptor& d) { d.loadTile = nullptr; },
         {"BridgeRasterSource:4: Raster source 9 has no loadTile callback; it is not created."}},
        {"unknown format",
         [](RasterSourceDescriptor& d) { d.format = 5; },
         {"BridgeRasterSource:4: Raster source 9 has unknown texture format 5; it is not created."}},
    };
    for (const Case& entry : cases) {
        RasterSourceDescriptor descriptor = host.descriptor(9);
        entry.change(descriptor);
        logs.clear();
        EXPECT_EQ(BridgeRasterSource::create(descriptor), nullptr) << entry.what;
        // The whole list is compared, so an additional message fails the case just as a missing
        // one does.
        EXPECT_EQ(messages(), entry.messages) << entry.what;
    }

    // Queries on compressed data are reported, and the source is made all the same.
    logs.clear();
    make(host.descriptor(9, 3, 16, 1u << 30, SourceKeepTileData | SourceCompressTiles));
    EXPECT_EQ(messages(), Lines{"BridgeRasterSource:4: Raster source cannot support queries on compressed data."});
}

TEST_F(BridgeSource, RequestsTilesWithAClosureTheHostCompletesOnce)
{
    make(host.descriptor(21));
    RasterTile* tile = request(1, 2, 1);
    TileRequest first = onlyRequest();
    EXPECT_EQ((std::vector<int>{first.level, first.x, first.y}), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(first.tileLoaded, &BridgeRasterSource::tileLoaded);
    const TileLoadClosure& closure = *first.closure;
    EXPECT_EQ(closure.sourceId, 21u);
    EXPECT_EQ(closure.source, source.get());
    // A new source starts at epoch 0 and a new tile at generation 1. The closure records both,
    // together with the tile's packed coordinates, so that the completion can be judged without
    // asking the host.
    EXPECT_EQ(closure.epoch, 0u);
    EXPECT_EQ(closure.code, code({1, 2, 1}));
    EXPECT_EQ(closure.level, 1u);
    EXPECT_EQ(closure.generation, 1u);
    EXPECT_EQ(source->getOutstandingRequests(), 1);

    // The closure carries the epoch and generation of the moment it was made.
    source->invalidateRequests();
    {
        std::lock_guard<std::mutex> guard(source->getCacheLock());
        // invalidateRequests() above moved the epoch of the whole source from 0 to 1; this moves
        // the generation of one tile from 1 to 2. The next closure must show both changes.
        source->invalidateTile({1, 2, 1}, 0);
    }
    request(1, 2, 1);
    TileRequest second = onlyRequest();
    EXPECT_EQ(second.closure->epoch, 1u);
    EXPECT_EQ(second.closure->generation, 2u);
    // The invalidated tile could be requested again while its first load was still out, so both
    // loads count as outstanding.
    EXPECT_EQ(source->getOutstandingRequests(), 2);

    // A refused request is freed at once; the tile stays requested.
    host.setAccepting(false);
    RasterTile* refused = request(1, 0, 0);
    EXPECT_EQ(host.refused.load(), 1u);
    EXPECT_EQ(source->getOutstandingRequests(), 2);
    EXPECT_TRUE(refused->hasFlags(RasterTile::Requested));

    // Completed in reverse order on purpose. The second load matches epoch 1 and generation 2 and
    // is stored; the first still carries epoch 0 and is dropped, but it must be counted out all
    // the same or the total would never return to 0.
    second.complete(TileTexels::make(16, 16, Format::R32_FLOAT).record());
    first.complete(TileTexels::make(16, 16, Format::R32_FLOAT).record());
    EXPECT_EQ(source->getOutstandingRequests(), 0);
    // A tile that holds current data is not asked for again.
    host.setAccepting(true);
    request(1, 2, 1);
    // The host accepts requests again at this point, so an empty queue means that the source
    // didn't ask, not that the host said no.
    EXPECT_EQ(host.queued(), 0u);
    EXPECT_EQ(tile->data->generation, 2u);
}

TEST_F(BridgeSource, StoresCompletedTilesAndNotifiesEverySubscriber)
{
    make(host.descriptor(3, 3, 16, 1u << 30, SourceKeepTileData));
    RasterSourceSubscription second;
    second.setup(source);
    // Clears whatever was recorded during setup, so the calls compared below belong to this one
    // load.
    device.clearCalls();

    TileTexels texels = TileTexels::make(16, 16, Format::R32_FLOAT, 5, TileHasRange);
    texels.data.minimum = 12.5f;
    texels.data.maximum = 80.0f;
    RasterTile* tile = load(2, 3, 1, texels);

    // The upload must be bracketed by the begin and end calls, in this order and exactly once for
    // the tile.
    EXPECT_EQ(device.callTexts({"beginResourceUpload", "loadTexture", "endResourceUpload"}),
              (Lines{"beginResourceUpload()", "loadTexture(data, 16, 16, 45, 0)", "endResourceUpload()"}));
    ASSERT_NE(tile->data, nullptr);
    EXPECT_EQ(device.object(tile->data->texture).bytes, texels.bytes);
    EXPECT_EQ(tile->data->format, Format::R32_FLOAT);
    EXPECT_EQ(tile->data->size, 1024u);
    EXPECT_EQ(tile->data->bytes, texels.bytes); // the CPU copy for queries
    EXPECT_EQ(tile->data->generation, 1u);
    EXPECT_FALSE(tile->hasFlags(RasterTile::Requested));
    // A tile takes 16 * 16 * 4 = 1024 bytes. The CPU copy is just as large but isn't added to the
    // memory usage, which counts the texture alone.
    EXPECT_EQ(source->getMemoryUsage(), 1024u);
    // The CPU copy comes from the host's allocator in a single allocation. TearDown compares these
    // bytes with the bytes released, so the source has to give the copy back.
    EXPECT_EQ(host.allocations.load(), 1u);
    EXPECT_EQ(host.bytesAllocated.load(), 1024u);
    // The range always holds 0: it starts there.
    EXPECT_TRUE(source->hasRange());
    EXPECT_EQ(source->getMinimum(), 0.0f);
    EXPECT_EQ(source->getMaximum(), 80.0f);
    // The tile keeps its own minimum of 12.5 even though the source's range, which includes 0,
    // reports 0.
    EXPECT_EQ(tile->data->minimum, 12.5f);

    // Each subscription has its own queue: taking the notice from the first must leave the second
    // one's in place.
    for (RasterSourceSubscription* subscriber : {&subscription, &second}) {
        std::vector<TileNotification> taken;
        subscriber->takeNotifications(taken, 10);
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].tile, tile);
        EXPECT_EQ(taken[0].level, 2);
    }
    EXPECT_EQ(source->getCompletionCounts().stored, 1u);
    second.reset();
}

TEST_F(BridgeSource, EmptyTilesAreStoredWithoutATextureOrANotice)
{
    make(host.descriptor(3));
    RasterTile* tile = request(0, 1, 0);
    device.clearCalls();
    // A record without texels means that the host has nothing for this tile. It differs from
    // completing with a null record, which is refused as an error.
    RasterTileLoadData empty;
    onlyRequest().complete(&empty);
    // The tile gets a data record, so an empty result can be told from a tile whose load hasn't
    // come back.
    ASSERT_NE(tile->data, nullptr);
    EXPECT_EQ(tile->data->texture, NoHandle);
    EXPECT_EQ(tile->data->size, 0u);
    EXPECT_FALSE(tile->hasFlags(RasterTile::Requested));
    EXPECT_EQ(device.calls().size(), 0u);
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(source->getCompletionCounts().empty, 1u);
}

TEST_F(BridgeSource, DropsCompletionsOfAnOlderEpochOrForNewerData)
{
    make(host.descriptor(3));
    // Requested before the source was invalidated: nothing is stored.
    RasterTile* stale = request(0, 0, 0);
    TileRequest staleRequest = onlyRequest();
    source->invalidateRequests();
    device.clearCalls();
    staleRequest.complete(TileTexels::make(16, 16, Format::R32_FLOAT).record());
    EXPECT_EQ(stale->data, nullptr);
    // A stale completion leaves the tile untouched, including its Requested flag, where an empty
    // but current one clears it.
    EXPECT_TRUE(stale->hasFlags(RasterTile::Requested));
    EXPECT_EQ(device.count("loadTexture"), 0u);

    // The tile is invalidated while its first load is out, and the newer load lands first.
    RasterTile* tile = request(1, 1, 1);
    TileRequest older = onlyRequest();
    {
        std::lock_guard<std::mutex> guard(source->getCacheLock());
        source->invalidateTile({1, 1, 1}, 0);
    }
    request(1, 1, 1);
    onlyRequest().complete(TileTexels::make(16, 16, Format::R32_FLOAT, 1).record());
    const TextureHandle newer = tile->data->texture;
    device.clearCalls();
    // Both requests were made in the same epoch, so the generation alone decides: this one carries
    // 1 while the stored data is already at 2. The texels differ from the newer ones, and the
    // handle saved above shows whether they replaced them.
    older.complete(TileTexels::make(16, 16, Format::R32_FLOAT, 2).record());
    EXPECT_EQ(tile->data->texture, newer);
    EXPECT_EQ(tile->data->generation, 2u);
    EXPECT_EQ(device.count("loadTexture"), 0u);
    // The one notice is from the newer load; neither dropped completion produced another.
    EXPECT_EQ(notices().size(), 1u);

    const TileCompletionCounts counts = source->getCompletionCounts();
    EXPECT_EQ(counts.stale, 1u);
    EXPECT_EQ(counts.superseded, 1u);
    EXPECT_EQ(counts.stored, 1u);
}

TEST_F(BridgeSource, AnEmptyLoadOvertakenByInvalidationDoesNotHideTheNewerLoad)
{
    make(host.descriptor(3));
    // The tile is invalidated while its first load is out (the host had nothing for it yet), and
    // that load comes back empty before the newer one, which brings the data.
    RasterTile* tile = request(0, 0, 0);
    TileRequest older = onlyRequest();
    {
        std::lock_guard<std::mutex> guard(source->getCacheLock());
        source->invalidateTile({0, 0, 0}, 0);
    }
    request(0, 0, 0);
    TileRequest newer = onlyRequest();
    RasterTileLoadData empty;
    // Nothing is stored for the tile yet, so this load can't be recognised as old by comparing it
    // with newer data. Its generation 1 against the tile's 2 has to do that, and the flags must
    // survive because the second load is still on its way.
    older.complete(&empty);
    EXPECT_EQ(tile->flags, RasterTile::Invalidated | RasterTile::Requested) << "the newer load is still out";

    newer.complete(TileTexels::make(16, 16, Format::R32_FLOAT, 1).record());
    ASSERT_NE(tile->data, nullptr);
    EXPECT_TRUE(HandleIsValid(tile->data->texture));
    EXPECT_EQ(tile->data->generation, 2u);
    // Storing the current generation clears Invalidated as well as Requested.
    EXPECT_EQ(tile->flags, 0);
    EXPECT_EQ(notices().size(), 1u);
}

TEST_F(BridgeSource, ConvertsTexelsBeforeTheUpload)
{
    // Tiles of 4 x 4 posts, so that a block-compressed tile fits one block.
    make(host.descriptor(3, 3, 4));
    TileTexels bgra = TileTexels::make(4, 4, Format::B8G8R8A8_UNORM);
    std::vector<uint8_t> rgba = bgra.bytes;
    // Exchanges the first and third byte of each four-byte texel, so 1, 2, 3, 4 becomes 3, 2, 1,
    // 4. The second and fourth byte stay where they are.
    for (size_t texel = 0; texel < rgba.size(); texel += 4)
        std::swap(rgba[texel], rgba[texel + 2]);
    RasterTile* swapped = load(0, 0, 0, bgra);
    // The conversion also changes the format to the sRGB variant, for the tile's record and the
    // texture alike.
    EXPECT_EQ(swapped->data->format, Format::R8G8B8A8_UNORM_SRGB);
    EXPECT_EQ(device.object(swapped->data->texture).bytes, rgba);
    EXPECT_EQ(device.object(swapped->data->texture).format, Format::R8G8B8A8_UNORM_SRGB);

    // Elevation stored north row first: reversed at four bytes per texel, still floats.
    TileTexels heights = TileTexels::make(4, 4, Format::R32_FLOAT, 0, TileReverseRows);
    std::vector<uint8_t> southFirst;
    // A row is 4 texels of 4 bytes, or 16 bytes. Rows are appended from the last to the first, and
    // the bytes within a row keep their order.
    for (int row = 3; row >= 0; --row)
        southFirst.insert(southFirst.end(), heights.bytes.begin() + row * 16, heights.bytes.begin() + row * 16 + 16);
    RasterTile* reversed = load(0, 1, 0, heights);
    EXPECT_EQ(reversed->data->format, Format::R32_FLOAT);
    EXPECT_EQ(device.object(reversed->data->texture).bytes, southFirst);

    // Padded rows are packed; the rows of a block-compressed tile are block rows, which it
    // uploads as they come, whatever pitch the host gives.
    TileTexels padded = TileTexels::make(4, 4, Format::R32_FLOAT);
    // Each of the 4 rows has 16 bytes of texels followed by 4 of padding. Numbering the bytes 0 to
    // 79 makes any padding that slips through visible: the second packed row has to be 20 to 35.
    padded.bytes.resize(4 * 20);
    for (size_t i = 0; i < padded.bytes.size(); ++i)
        padded.bytes[i] = uint8_t(i);
    padded.data.rowPitch = 20;
    std::vector<uint8_t> rows;
    for (int row = 0; row < 4; ++row)
        rows.insert(rows.end(), padded.bytes.begin() + row * 20, padded.bytes.begin() + row * 20 + 16);
    RasterTile* packed = load(1, 0, 0, padded);
    EXPECT_EQ(device.object(packed->data->texture).bytes, rows);
    TileTexels blocks = TileTexels::make(4, 4, Format::BC3_UNORM);
    // The whole tile is one block of 16 bytes. Treated as four texel rows at this pitch it would
    // need 64 bytes, more than the block holds.
    blocks.data.rowPitch = 16;
    RasterTile* compressed = load(1, 1, 0, blocks);
    ASSERT_NE(compressed->data, nullptr);
    EXPECT_EQ(device.object(compressed->data->texture).format, Format::BC3_UNORM);
    EXPECT_EQ(device.object(compressed->data->texture).bytes, blocks.bytes);
    EXPECT_EQ(messages(), Lines());
}

TEST_F(BridgeSource, CompressesFourByteTilesWhenTheSourceAsksAndWarnsOncePerReason)
{
    const std::string formatWarning =
        "BridgeRasterSource:4: Compression only supported for R8G8B8A8_UNORM or R8G8B8A8_UNORM_SRGB format.";
    const std::string sizeWarning =
        "BridgeRasterSource:4: Tile dimensions must be a multiple of 4 to support block compression.";
    struct Case
    {
        int postsPerTile;
        Format format;
        Format uploaded;
        uint64_t size;
        Lines messages; // logged by the first tile of the source, never by the second
    };
    // Compressed texels take one byte each, so 256 * 256 = 65536, while uncompressed ones take
    // four: 250 * 250 * 4 = 250000. As 250 isn't a multiple of 4, that tile is uploaded as it
    // came, with a warning; so is the float tile.
    const Case cases[] = {
        {256, Format::R8G8B8A8_UNORM, Format::BC3_UNORM, 65536, {}},
        {256, Format::R8G8B8A8_UNORM_SRGB, Format::BC3_UNORM_SRGB, 65536, {}},
        {250, Format::R8G8B8A8_UNORM, Format::R8G8B8A8_UNORM, 250000, {sizeWarning}},
        {16, Format::R32_FLOAT, Format::R32_FLOAT, 1024, {formatWarning}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.postsPerTile);
        subscription.reset();
        // A new source for each case, because the warnings are remembered per source: reusing one
        // would silence a reason that an earlier case had already logged.
        make(host.descriptor(3, 4, entry.postsPerTile, 1u << 30, SourceCompressTiles));
        // The second tile meets the same conditions as the first and must be handled the same way,
        // but without a repeated warning.
        for (int x = 0; x < 2; ++x) {
            logs.clear();
            RasterTile* tile = load(3, x, 0, TileTexels::make(entry.postsPerTile, entry.postsPerTile, entry.format));
            const Testing::DeviceObject texture = device.object(tile->data->texture);
            EXPECT_EQ(texture.format, entry.uploaded);
            EXPECT_EQ(tile->data->size, entry.size);
            // The tile keeps the format of its texels, before compression.
            EXPECT_EQ(tile->data->format, entry.format);
            EXPECT_EQ(messages(), x == 0 ? entry.messages : Lines());
        }
    }
}

TEST_F(BridgeSource, RefusesBadTileDataAndChangesNothingElse)
{
    make(host.descriptor(3, 3, 16, 1u << 30, SourceKeepTileData));
    struct Case
    {
        std::string message;
        void (*change)(TileTexels&);
    };
    const Case cases[] = {
        {"Tile [1, 0, 1] refused: its size 0 x 16 is not positive.", [](TileTexels& t) { t.data.width = 0; }},
        {"Tile [1, 0, 1] refused: its size 16 x -3 is not positive.", [](TileTexels& t) { t.data.height = -3; }},
        {"Tile [1, 0, 1] refused: row pitch 60 is smaller than a row of 16 texels of format 45.",
         [](TileTexels& t) { t.data.rowPitch = 60; }},
        {"Tile [1, 0, 1] refused: row pitch -64 is smaller than a row of 16 texels of format 45.",
         [](TileTexels& t) { t.data.rowPitch = -64; }},
        {"Tile [1, 0, 1] refused: texture format 5 is unknown.", [](TileTexels& t) { t.data.format = 5; }},
        {"Texture format 5 not convertible.",
         [](TileTexels& t) {
             t.data.format = 5;
             // With this flag the conversion is tried before the format check, so the same format
             // 5 gives the conversion's message instead of the one for an unknown format.
             t.data.flags = TileConvertToRgba;
         }},
        {"Texture format 45 not convertible.", [](TileTexels& t) { t.data.flags = TileConvertToRgba; }},
        // The texels must be as large as the tile's posts.
        {"Tile [1, 0, 1] refused: its size 15 x 16 is not the size of its 16 x 16 posts.",
         [](TileTexels& t) { t.data.width = 15; }},
        {"Tile [1, 0, 1] refused: its size 16 x 32 is not the size of its 16 x 16 posts.",
         [](TileTexels& t) {
             // The bytes are doubled along with the height, so the record is consistent in itself
             // and fails just for not matching the tile's posts.
             t.bytes.resize(t.bytes.size() * 2);
             t.data.height = 32;
         }},
        {"Tile [1, 0, 1] refused: its size 8 x 8 is not the size of its 16 x 16 posts.",
         [](TileTexels& t) {
             t.data.format = static_cast<uint16_t>(Format::BC3_UNORM);
             // 8 x 8 passes the block rule, being a multiple of 4, and fails on the posts. The 6 x
             // 6 of the next case breaks both rules and reports the block rule, which is therefore
             // checked first.
             t.data.width = t.data.height = 8;
         }},
        {"Tile [1, 0, 1] refused: block-compressed texels of format 69 need a size in multiples of 4, not 6 x 6.",
         [](TileTexels& t) {
             t.data.format = static_cast<uint16_t>(Format::BC3_UNORM);
             t.data.width = t.data.height = 6;
         }},
    };
    // A good tile loaded beforehand is the witness that refusals leave other tiles alone: its copy
    // and the memory totals are checked after the loop.
    RasterTile* loaded = load(1, 1, 1, TileTexels::make(16, 16, Format::R32_FLOAT));
    notices();
    for (const Case& entry : cases) {
        // The same tile serves every case. It still has the Requested flag from the refusal
        // before, and that doesn't keep it from being requested again.
        RasterTile* tile = request(1, 0, 1);
        TileTexels texels = TileTexels::make(16, 16, Format::R32_FLOAT);
        entry.change(texels);
        device.clearCalls();
        logs.clear();
        onlyRequest().complete(texels.record());
        EXPECT_EQ(messages(), Lines{"BridgeRasterSource:4: " + entry.message});
        EXPECT_EQ(tile->data, nullptr) << entry.message;
        EXPECT_TRUE(tile->hasFlags(RasterTile::Requested)) << entry.message;
        EXPECT_EQ(device.calls().size(), 0u) << entry.message;
        EXPECT_TRUE(notices().empty()) << entry.message;
    }
    EXPECT_EQ(source->getMemoryUsage(), 1024u);
    // Still the 1024 bytes of the good tile, so the refusals happen before a CPU copy is
    // allocated, not after.
    EXPECT_EQ(host.bytesAllocated.load(), 1024u);
    EXPECT_EQ(loaded->data->bytes.size(), 1024u);
    EXPECT_EQ(source->getOutstandingRequests(), 0);
    EXPECT_EQ(source->getCompletionCounts().refused, std::size(cases));

    // Completions without tile data, without a closure, or from inside loadTile.
    request(1, 0, 1);
    logs.clear();
    onlyRequest().complete(nullptr);
    // Without a closure there is no source or request to charge this to, so it is logged and
    // leaves the counts alone.
    BridgeRasterSource::tileLoaded(nullptr, 0, 0, 0, nullptr);
    // The handler runs inside loadTile, and its result is the host's answer to the source: true
    // for accepted, false for refused.
    host.setOnRequest([](const TileRequest& inside) {
        inside.complete(TileTexels::make(16, 16, Format::R32_FLOAT).record());
        return true;
    });
    RasterTile* completedInside = request(1, 0, 0);
    EXPECT_EQ(messages(), (Lines{"BridgeRasterSource:4: Tile completion without tile data refused.",
                                 "BridgeRasterSource:4: Tile completion without a closure ignored.",
                                 "BridgeRasterSource:4: Tile completion from inside loadTile refused; complete "
                                 "requests after loadTile returns."}));
    EXPECT_EQ(completedInside->data, nullptr);
    EXPECT_EQ(source->getOutstandingRequests(), 0);
    // Completed inside and then refused: the request is freed once and counted out once.
    host.setAccepting(false);
    host.setOnRequest([](const TileRequest& inside) {
        inside.complete(TileTexels::make(16, 16, Format::R32_FLOAT).record());
        return false;
    });
    RasterTile* refusedAfter = request(1, 1, 0);
    EXPECT_EQ(refusedAfter->data, nullptr);
    EXPECT_EQ(source->getOutstandingRequests(), 0);
    host.setAccepting(true);
    host.setOnRequest(nullptr);
}

TEST_F(BridgeSource, KeepsTheBudgetWithinOneTileByEvictingTheLeastRecentlyUsed)
{
    constexpr uint32_t TileBytes = 1024;
    make(host.descriptor(3, 4, 16, 3 * TileBytes, SourceKeepTileData));
    std::vector<RasterTile*> tiles;
    for (int x = 0; x < 8; ++x) {
        tiles.push_back(load(3, x, 0, TileTexels::make(16, 16, Format::R32_FLOAT)));
        // Eviction runs before an upload and stops once usage is within the budget, so usage may
        // exceed it by one tile. The fourth load starts at exactly 3072, evicts nothing and ends
        // at 4096; the fifth starts at 4096, evicts the oldest and ends at 4096 again.
        EXPECT_LE(source->getMemoryUsage(), 3 * TileBytes + TileBytes) << x;
    }
    // The four most recent tiles are left; the others went, oldest first, with their copies.
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(tiles[x]->data != nullptr, x >= 4) << x;
    }
    EXPECT_EQ(device.liveHandles(DeviceObjectKind::Texture).size(), 4u);
    EXPECT_EQ(host.bytesReleased.load(), 4 * TileBytes);

    // A tile used since is kept over older ones.
    {
        std::lock_guard<std::mutex> guard(source->getCacheLock());
        TextureHandle texture = InvalidHandle;
        // Fetching the texture counts as a use. Tile 4 was the oldest left and would have gone
        // next; now tile 5 goes in its place.
        EXPECT_TRUE(source->getTileTexture(tiles[4], texture));
    }
    load(3, 8, 0, TileTexels::make(16, 16, Format::R32_FLOAT));
    EXPECT_NE(tiles[4]->data, nullptr);
    EXPECT_EQ(tiles[5]->data, nullptr);

    // With every loaded tile pinned nothing can go: uploads go on over budget.
    std::vector<RasterTile*> pinned;
    {
        std::lock_guard<std::mutex> guard(source->getCacheLock());
        for (RasterTile* tile : tiles) {
            // Evicted tiles have no data and are skipped, which leaves tiles 4, 6 and 7. Tile 8
            // isn't in this list and is pinned separately below.
            if (tile->data != nullptr) {
                source->acquireTile(tile);
                pinned.push_back(tile);
            }
        }
        source->acquireTile(source->getTile({3, 8, 0}));
        pinned.push_back(source->getTile({3, 8, 0}));
    }
    load(3, 9, 0, TileTexels::make(16, 16, Format::R32_FLOAT));
    load(3, 10, 0, TileTexels::make(16, 16, Format::R32_FLOAT));
    // Four pinned tiles hold 4096 bytes. Tile 9 raises that to 5120; it isn't pinned itself, so
    // tile 10 evicts it and the total ends at 5120 again.
    EXPECT_EQ(source->getMemoryUsage(), 5 * TileBytes);
    for (RasterTile* tile : pinned) {
        EXPECT_NE(tile->data, nullptr);
    }
    std::lock_guard<std::mutex> guard(source->getCacheLock());
    for (RasterTile* tile : pinned) {
        // Each acquire above is matched by one release, under the cache lock like the acquires.
        source->releaseTile(tile);
    }
}

TEST_F(BridgeSource, TilesOutsideTheGridShareOnePlaceholder)
{
    make(host.descriptor(3, 2, 16, 0));
    device.clearCalls();
    // Level 0 has 2 x 1 tiles.
    RasterTile* east = request(0, 2, 0);
    RasterTile* north = request(0, 0, 1);
    EXPECT_EQ(host.queued(), 0u);
    // One upload serves both requests. It is recorded after the calls were cleared, so the
    // placeholder is made when first needed and not along with the source.
    EXPECT_EQ(device.callTexts({"loadTexture"}), Lines{"loadTexture(data, 2, 2, 4, 0)"});
    const TextureHandle placeholder = east->data->texture;
    EXPECT_EQ(north->data->texture, placeholder);
    EXPECT_EQ(device.object(placeholder).bytes,
              (std::vector<uint8_t>{110, 110, 110, 0, 127, 127, 127, 0, 127, 127, 127, 0, 110, 110, 110, 0}));
    // The placeholder isn't charged to the budget.
    EXPECT_EQ(source->getMemoryUsage(), 0u);
    // A budget of 0 evicts everything it can before every upload; the placeholder is never among it.
    load(0, 0, 0, TileTexels::make(16, 16, Format::R32_FLOAT));
    // The load before left 1024 bytes in use, over the budget of 0, so this one evicts that tile
    // and gives eviction its chance to take the placeholder too.
    load(0, 1, 0, TileTexels::make(16, 16, Format::R32_FLOAT));
    EXPECT_EQ(east->data->texture, placeholder);
    EXPECT_TRUE(device.isLive(placeholder));
}

// The host may dispose a source with requests still out: the request keeps the source alive, and
// the source it was the last to hold is destroyed on the render thread, not the loader thread.
TEST_F(BridgeSource, ASourceLastHeldByACompletionIsReleasedOnTheRenderThread)
{
    make(host.descriptor(3));
    load(0, 0, 0, TileTexels::make(16, 16, Format::R32_FLOAT));
    request(0, 1, 0);
    TileRequest outstanding = onlyRequest();
    subscription.reset();
    // A weak pointer observes the source without keeping it alive, so the request is the last
    // thing holding it once the next line has run.
    std::weak_ptr<BridgeRasterSource> watched = source;
    source.reset();
    ASSERT_FALSE(watched.expired());

    std::thread loader([&] { outstanding.complete(TileTexels::make(16, 16, Format::R32_FLOAT).record()); });
    // Read before join(), after which the thread object no longer has the id.
    const std::thread::id loaderThread = loader.get_id();
    loader.join();
    // The completion is over, yet the source still exists: it waits in the registry for
    // releaseRetired().
    EXPECT_FALSE(watched.expired());
    // The tile loaded earlier and the one just completed: a load that arrives after the host let
    // go of the source is still uploaded, and on the loader thread.
    EXPECT_EQ(device.liveHandles(DeviceObjectKind::Texture).size(), 2u);
    EXPECT_EQ(device.callsNamed("loadTexture").back().thread, loaderThread);

    // This thread plays the render thread, so the source is destroyed here and both textures must
    // be released from here.
    RasterSourceRegistry::instance().releaseRetired();
    EXPECT_TRUE(watched.expired());
    const std::vector<Testing::RecordedCall> releases = device.callsNamed("releaseTexture");
    ASSERT_EQ(releases.size(), 2u);
    for (const Testing::RecordedCall& release : releases) {
        EXPECT_EQ(release.thread, std::this_thread::get_id());
    }
}
} // namespace
} // namespace Varn
