// Host callbacks that throw: nothing the host throws leaves an export. Each failure is one logged
// error naming the callback, the module goes on as if the callback had refused, and the next
// frame works. (The terrain and ocean effect callbacks of the passes: RenderPassesTest and
// OceanPassTest; a throwing log sink: FoundationTest.)
#include "support/TerrainFixture.h"

#include <Varn/Terrain.h>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;

constexpr uint64_t HeightId = 31;

class ThrowingHost : public TerrainFixture
{
protected:
    // An elevation source of two levels whose tiles keep a CPU copy (so that the data callbacks
    // are called), built by one update, which requests the coarsest tiles.
    void SetUp() override
    {
        TerrainFixture::SetUp();
        const RasterSourceDescriptor height = sourceDescriptor(HeightId, 2, 16, 1u << 30, SourceKeepTileData);
        terrainSetRasterSources(terrain, &height, nullptr, nullptr, 0);
        logs.clear();
    }

    // Completes every queued request with 16 x 16 posts of height 12.5; true when none threw.
    bool serve()
    {
        bool quiet = true;
        for (const TileRequest& request : host.takeRequests()) {
            TileTexels texels = TileTexels::make(16, 16, Format::R32_FLOAT);
            const float value = 12.5f;
            for (size_t k = 0; k + 4 <= texels.bytes.size(); k += 4)
                std::memcpy(&texels.bytes[k], &value, 4);
            try {
                request.complete(texels.record());
            } catch (...) {
                quiet = false;
            }
        }
        return quiet;
    }

    // One frame of the terrain on the recording device: true when no export threw.
    bool frame()
    {
        try {
            terrainUpdate(terrain);
            terrainPreRender(terrain, &record);
            terrainPostRender(terrain, &record);
            return true;
        } catch (...) {
            return false;
        }
    }
};

TEST_F(ThrowingHost, AThrowingLoadTileRefusesEachRequestWithOneErrorAndTheNextFrameAsksAgain)
{
    host.setOnRequest([](const TileRequest&) -> bool { throw std::runtime_error("loader gone"); });
    EXPECT_TRUE(frame());
    const Lines logged = logs.summaries("BridgeRasterSource");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged, Lines(logged.size(), "BridgeRasterSource:4: loadTile threw an exception (loader gone). The "
                                           "tile request is refused."));
    EXPECT_EQ(host.queued(), 0u);

    // Refused tiles stay requested until the host marks them anew; then the loader is asked again.
    host.setOnRequest({});
    logs.clear();
    terrainInvalidateRasterSource(terrain, HeightId, false);
    EXPECT_TRUE(frame());
    EXPECT_EQ(host.queued(), logged.size());
    EXPECT_TRUE(serve());
    EXPECT_TRUE(frame());
    EXPECT_TRUE(terrainRequiresRedraw(terrain));
    EXPECT_EQ(logs.summaries(), Lines());
}

TEST_F(ThrowingHost, ThrowingDataCallbacksAreLoggedAndTheCopiesAreMadeAndFreedAllTheSame)
{
    EXPECT_TRUE(frame());
    const size_t requests = host.queued();
    ASSERT_GT(requests, 0u);
    host.setOnData([] { throw std::runtime_error("counter full"); });
    logs.clear();
    // tileLoaded, called by the host's loader, makes the CPU copies.
    EXPECT_TRUE(serve());
    EXPECT_EQ(logs.summaries(),
              Lines(requests, "BridgeRasterSource:4: onDataAllocated threw an exception (counter full)."));
    EXPECT_EQ(host.allocations.load(), requests);
    EXPECT_TRUE(frame());
    EXPECT_TRUE(terrainRequiresRedraw(terrain)); // the tiles were stored and applied

    // Each export that frees copies tells the host of every one, and logs each throw.
    logs.clear();
    uint64_t releasesBefore = host.releases.load();
    EXPECT_NO_THROW(terrainInvalidateRasterSource(terrain, HeightId, true));
    EXPECT_EQ(host.releases.load() - releasesBefore, requests);
    EXPECT_EQ(logs.count("onDataReleased threw an exception (counter full)."), requests);

    host.setOnData({});
    EXPECT_TRUE(frame());
    EXPECT_TRUE(serve());
    host.setOnData([] { throw std::runtime_error("counter full"); });
    logs.clear();
    releasesBefore = host.releases.load();
    const uint64_t held = host.allocations.load() - releasesBefore;
    ASSERT_GT(held, 0u);
    EXPECT_NO_THROW({
        terrainDisposeRasterSource(HeightId);
        terrainDestroy(terrain);
    });
    terrain = terrainCreate(); // for the fixture's tear-down
    EXPECT_EQ(host.releases.load() - releasesBefore, held);
    EXPECT_EQ(logs.count("onDataReleased threw an exception (counter full)."), held);
    host.setOnData({});
    EXPECT_EQ(host.bytesAllocated.load(), host.bytesReleased.load());
}

TEST_F(ThrowingHost, AThrowingQueryCallbackIsLoggedOncePerAnswerAndTheNextQueryIsAnswered)
{
    EXPECT_TRUE(frame());
    EXPECT_TRUE(serve());
    EXPECT_TRUE(frame());
    logs.clear();
    const double positions[2] = {1.0, 1.0};
    TerrainQuery query;
    query.id = 5;
    query.positions = positions;
    query.valueCount = 2;
    query.level = 0; // one answer
    terrainPostQuery(terrain, &query, [](const QueryResult*) { throw std::runtime_error("answer lost"); });
    EXPECT_NO_THROW(terrainProcessQueries(terrain));
    EXPECT_EQ(logs.summaries(),
              Lines{"ClipmapQueryHandler:4: The callback of query 5 threw an exception (answer lost)."});

    static double heard = -1;
    query.id = 6;
    terrainPostQuery(terrain, &query, [](const QueryResult* result) {
        heard = result->count == 1 ? static_cast<const double*>(result->results)[0] : -2;
    });
    logs.clear();
    terrainProcessQueries(terrain);
    EXPECT_EQ(heard, 12.5);
    EXPECT_EQ(logs.summaries(), Lines());
}
} // namespace
