/*
 * Calls the terrain's C exports from inside the host's own callbacks and checks that a call either
 * does its work or is refused with a logged message, without a deadlock. The nested calls run in
 * three places: the tile request, the announcements of CPU copies and the answer to a query. In
 * each case a handler is hooked in, the outer call is driven on a second thread with a time limit,
 * and then the log, the registry and the tile generations are compared. Handlers given to the host
 * capture locals by reference, so they are taken out again before those locals die.
 */
#include "Raster/BridgeRasterSource.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;

// Runs `work` on a render thread of its own and fails the whole program when it does not
// return within a few seconds: a deadlock must fail the test, not hang the suite.
void returnsInTime(const std::function<void()>& work)
{
    // The packaged task catches what `work` throws and keeps it in the future, so an exception
    // does not end the program from the render thread.
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread renderThread(std::move(task));
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "The export called from inside a host callback did not return: deadlock.\n");
        std::fflush(stderr);
        // Neither returning nor joining would do here: destroying a thread that is still joinable
        // calls std::terminate, and a join would wait for the deadlocked thread forever. _Exit
        // also skips static destructors, which might need a lock that thread holds.
        std::_Exit(1);
    }
    renderThread.join();
    // Rethrows in the test's own thread whatever `work` threw.
    done.get();
}

class HostCallbacks : public TerrainFixture
{
protected:
    // Runs `inside` once, from inside the first loadTile of the terrain's first update, and
    // returns what was logged meanwhile on the "Terrain" log.
    Lines insideLoadTile(const std::function<void()>& inside)
    {
        // Set before `inside` runs, so a request made by the nested call itself, or a later one of
        // the same update, does not run it again.
        bool ran = false;
        host.setOnRequest([&](const TileRequest&) {
            if (!ran) {
                ran = true;
                inside();
            }
            return false;
        });
        // Cleared last, so that the lines returned stem from the update and the calls nested in
        // it, not from the set-up.
        logs.clear();
        returnsInTime([&] { terrainUpdate(terrain); });
        // The handler refers to `ran` and `inside`, which end with this function; later updates
        // must not reach it.
        host.setOnRequest({});
        // Without a request the nested call would not have run, and a test that expects an empty
        // log would pass without testing anything.
        EXPECT_TRUE(ran);
        return logs.summaries("Terrain");
    }

    // The tests rely on these ids: 1 is the elevation source and 2 the only imagery source.
    void SetUp() override
    {
        TerrainFixture::SetUp();
        const RasterSourceDescriptor height = sourceDescriptor(1);
        const RasterSourceDescriptor imagery = sourceDescriptor(2);
        terrainSetRasterSources(terrain, &height, nullptr, &imagery, 1);
    }

    // The id must be registered, as the result of the lookup is used unchecked. The cache lock
    // covers only the lookup of the tile, so callers read the returned record after the outer call
    // has ended.
    RasterTile* tileOf(uint64_t id, RasterTileIdentifier identifier)
    {
        std::shared_ptr<BridgeRasterSource> source = RasterSourceRegistry::instance().find(id);
        std::lock_guard<std::mutex> guard(source->getCacheLock());
        return source->getTile(identifier);
    }
};

TEST_F(HostCallbacks, InvalidatingTilesInsideLoadTileWorksForEverySource)
{
    // The first request is for the elevation source, whose cache lock the update holds.
    const Lines logged = insideLoadTile([] {
        terrainInvalidateTile(1, 2, 3, 1, 1);
        terrainInvalidateTile(2, 1, 0, 0, 0);
    });
    EXPECT_EQ(logged, Lines());
    // One call reaches two records: invalidating {2, 3, 1} also raises the generation of {0, 0,
    // 0}. Each stands at 2 after a single invalidation.
    EXPECT_EQ(tileOf(1, {2, 3, 1})->generation.load(), 2u);
    EXPECT_EQ(tileOf(1, {0, 0, 0})->generation.load(), 2u);
    EXPECT_TRUE(tileOf(1, {2, 3, 1})->hasFlags(RasterTile::Invalidated));
    EXPECT_EQ(tileOf(2, {1, 0, 0})->generation.load(), 2u);
}

TEST_F(HostCallbacks, ExportsThatWouldReenterTheFrameOrTakeAHeldLockAreRefusedInsideLoadTile)
{
    struct Case
    {
        const char* function;
        std::function<void(Terrain*, FrameRecord&)> call;
    };
    const RasterSourceDescriptor height = host.descriptor(1);
    // All entries run against the same terrain, one after the other, so a refused call has to
    // leave it usable for the next round. terrainDestroy comes last; the update that surrounds it
    // is still using the terrain.
    const Case cases[] = {
        {"terrainInvalidateRasterSource", [](Terrain* t, FrameRecord&) { terrainInvalidateRasterSource(t, 1, true); }},
        {"terrainSetRasterSources",
         [&](Terrain* t, FrameRecord&) { terrainSetRasterSources(t, &height, nullptr, nullptr, 0); }},
        {"terrainUpdate", [](Terrain* t, FrameRecord&) { terrainUpdate(t); }},
        {"terrainPreRender", [](Terrain* t, FrameRecord& r) { terrainPreRender(t, &r); }},
        {"terrainPostRender", [](Terrain* t, FrameRecord& r) { terrainPostRender(t, &r); }},
        {"terrainReset", [](Terrain* t, FrameRecord& r) { terrainReset(t, &r); }},
        {"terrainDestroy", [](Terrain* t, FrameRecord&) { terrainDestroy(t); }},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.function);
        // Purged and rebuilt, so that every update preloads, and requests, again.
        terrainInvalidateRasterSource(terrain, 1, false);
        terrainInvalidateRasterSource(terrain, 2, false);
        const ClipmapParameters parameters;
        terrainSetParameters(terrain, &parameters);
        const Lines logged = insideLoadTile([&] { entry.call(terrain, record); });
        // Compares the whole log, so a second message, or one from work done before the refusal,
        // fails the case too.
        EXPECT_EQ(logged,
                  Lines{"Terrain:4: " + std::string(entry.function) + " called from inside loadTile; refused."});
        // Both sources are still registered, also after the nested terrainSetRasterSources that
        // named only the elevation source.
        EXPECT_EQ(RasterSourceRegistry::instance().size(), 2u);
    }
}

TEST_F(HostCallbacks, ReadingExportsAndDisposalWorkInsideLoadTile)
{
    TerrainMetrics metrics;
    // 99 and true are values the exports must overwrite: the 0 and false expected below can then
    // only come from the calls, not from untouched variables.
    metrics.frames = 99;
    bool redraw = true;
    const Lines logged = insideLoadTile([&] {
        terrainGetTerrainMetrics(terrain, &metrics);
        redraw = terrainRequiresRedraw(terrain);
        terrainDisposeRasterSource(2);
    });
    EXPECT_EQ(logged, Lines());
    EXPECT_EQ(metrics.frames, 0u);
    EXPECT_FALSE(redraw);
    EXPECT_EQ(RasterSourceRegistry::instance().find(2), nullptr);
    // The terrain keeps the disposed source while it holds it.
    EXPECT_TRUE(internals(terrain).imagerySubscriptions[0].hasSource());
}

TEST_F(HostCallbacks, CompletionsAndRegistryExportsInsideTheDataCallbacksAreRefused)
{
    // A source that keeps CPU copies: completing a tile announces the copy, invalidating the
    // source releases it under the cache lock.
    const RasterSourceDescriptor kept = sourceDescriptor(3, 3, 16, 1u << 30, SourceKeepTileData);
    terrainSetRasterSources(terrain, &kept, nullptr, nullptr, 0);
    terrainUpdate(terrain);
    std::vector<TileRequest> requests = host.takeRequests();
    // Two requests are needed: the first is completed from outside, the last is held back to be
    // completed from inside the callback.
    ASSERT_GE(requests.size(), 2u);
    TileRequest late = requests.back();
    requests.pop_back();
    bool completed = false;
    // Runs for the allocation and for the release alike. `completed` limits the nested completion
    // to the first of them, which is why the log is expected to show it once for onDataAllocated
    // and not at all for onDataReleased.
    host.setOnData([&] {
        terrainInvalidateTile(3, 0, 0, 0, 0);
        terrainDisposeRasterSource(3);
        if (!completed) {
            completed = true;
            late.complete(nullptr);
        }
    });
    // 16 x 16 matches the posts per tile in the descriptor of source 3.
    TileTexels texels = TileTexels::make(16, 16, Format::R32_FLOAT);
    logs.clear();
    // The completion leads to onDataAllocated and the invalidation to onDataReleased, so one run
    // covers both callbacks.
    returnsInTime([&] {
        requests.front().complete(texels.record());
        terrainInvalidateRasterSource(terrain, 3, false);
    });
    host.setOnData({});
    // Starts at 1 because the front request has been completed already; the held-back one was
    // popped from the list.
    for (size_t i = 1; i < requests.size(); ++i)
        requests[i].complete(nullptr);
    // Once from onDataAllocated (the copy), once from onDataReleased (the purge).
    for (const char* callback : {"onDataAllocated", "onDataReleased"}) {
        SCOPED_TRACE(callback);
        const std::string inside = std::string(" called from inside ") + callback + "; refused.";
        EXPECT_EQ(logs.count("terrainInvalidateTile" + inside), 1u);
        EXPECT_EQ(logs.count("terrainDisposeRasterSource" + inside), 1u);
        EXPECT_EQ(logs.count(std::string("Tile completion from inside ") + callback +
                             " refused; complete requests after " + callback + " returns."),
                  callback == std::string("onDataAllocated") ? 1u : 0u);
    }
    // Disposal was tried from both callbacks, yet the source is still registered.
    EXPECT_NE(RasterSourceRegistry::instance().find(3), nullptr);
}
} // namespace

namespace
{
// The query callback is a free function that captures nothing, so it finds the terrain and counts
// its runs through variables at file scope.
Terrain* answeredTerrain = nullptr;
Lines loggedInsideAnswer;
int answers = 0;

void answerCallingExports(const QueryResult*)
{
    // Counted before the nested calls: had the nested terrainProcessQueries answered the same
    // query again, the count would pass 1.
    ++answers;
    // Re-entering the query handler's walk, or the frame, is refused; posting another query and
    // invalidating a tile work.
    terrainProcessQueries(answeredTerrain);
    terrainUpdate(answeredTerrain);
    TerrainQuery again;
    again.id = 2;
    terrainPostQuery(answeredTerrain, &again, [](const QueryResult*) {});
    terrainInvalidateTile(1, 0, 0, 0, 0);
}

TEST_F(HostCallbacks, ExportsInsideAQueryCallbackWorkOrAreRefused)
{
    terrainUpdate(terrain);
    host.drain();
    terrainPreRender(terrain, &record);
    terrainPostRender(terrain, &record);
    // Set before the query is posted, and the counter reset, since these variables outlive a
    // single test.
    answeredTerrain = terrain;
    answers = 0;
    TerrainQuery query;
    query.id = 1;
    terrainPostQuery(terrain, &query, &answerCallingExports);
    logs.clear();
    returnsInTime([&] { terrainProcessQueries(terrain); });
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(logs.summaries("Terrain"),
              (Lines{"Terrain:4: terrainProcessQueries called from inside a query callback; refused.",
                     "Terrain:4: terrainUpdate called from inside a query callback; refused."}));
    // The query posted from inside the callback is still waiting: the walk that was running did
    // not answer it as well.
    EXPECT_EQ(internals(terrain).queryHandler.pendingCount(), 1u);
    // Shows that the nested invalidation took effect, where an empty log alone would only show
    // that it was not refused.
    EXPECT_EQ(tileOf(1, {0, 0, 0})->generation.load(), 2u);
}
} // namespace
