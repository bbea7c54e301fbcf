#include "Raster/BridgeRasterSource.h"
#include "Raster/RasterSourceRegistry.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
// The test host's sources cover 0..8 x 0..4 degrees in level-0 tiles of 4 x 4 degrees; with P
// posts per tile, level L has posts 4 / P / 2^L degrees apart, counted from the south-west corner.
constexpr int PostsPerTile = 4;
constexpr uint64_t HeightId = 71;
constexpr uint64_t ImageryId = 72;

double postSpacing(int level)
{
    return 4.0 / PostsPerTile / std::ldexp(1.0, level);
}

// The value the host delivers for post (column, row) of a level: distinct per post and level, and
// exact as a float at every size used here.
float heightAt(int level, int column, int row)
{
    return float(level * 100000 + row * 300 + column);
}

uint8_t colourAt(int level, int column, int row, int channel)
{
    return uint8_t(level * 40 + column * 3 + row * 7 + channel * 50);
}

// The post a point is answered from: the one at or to the south-west of it.
int postOf(double degrees, int level)
{
    return int(std::floor(degrees / postSpacing(level)));
}

// One callback as the host saw it.
struct Answer
{
    int32_t level = 0;
    std::vector<double> heights;
    std::vector<uint8_t> colours;
    int32_t count = 0;
};

// The callbacks are plain functions: answers are kept per query id.
std::mutex answersLock;
std::map<uint64_t, std::vector<Answer>> answers;

void collectHeights(const QueryResult* result)
{
    std::lock_guard<std::mutex> guard(answersLock);
    Answer answer{result->level, {}, {}, result->count};
    const double* values = static_cast<const double*>(result->results);
    answer.heights.assign(values, values + result->count);
    answers[result->id].push_back(answer);
}

void collectColours(const QueryResult* result)
{
    std::lock_guard<std::mutex> guard(answersLock);
    Answer answer{result->level, {}, {}, result->count};
    const uint8_t* values = static_cast<const uint8_t*>(result->results);
    answer.colours.assign(values, values + result->count);
    answers[result->id].push_back(answer);
}

std::vector<int32_t> levelsOf(uint64_t id)
{
    std::lock_guard<std::mutex> guard(answersLock);
    std::vector<int32_t> levels;
    for (const Answer& answer : answers[id])
        levels.push_back(answer.level);
    return levels;
}

Answer lastAnswer(uint64_t id)
{
    std::lock_guard<std::mutex> guard(answersLock);
    return answers[id].empty() ? Answer{-1, {}, {}, 0} : answers[id].back();
}

class QueryHandler : public TerrainFixture
{
protected:
    void SetUp() override
    {
        TerrainFixture::SetUp();
        std::lock_guard<std::mutex> guard(answersLock);
        answers.clear();
    }

    // An elevation source of `levels` levels keeping CPU copies and, when `imageryFormat` is not
    // Unknown, one imagery layer of the same pyramid in that format. The terrain is not built.
    void setSources(int levels, Format imageryFormat = Format::Unknown, uint32_t imageryFlags = SourceKeepTileData,
                    uint64_t heightId = HeightId, uint64_t imageryId = ImageryId)
    {
        RasterSourceDescriptor height = sourceDescriptor(heightId, levels, PostsPerTile, 1u << 30, SourceKeepTileData);
        imagerySourceId = imageryId;
        RasterSourceDescriptor imagery = sourceDescriptor(imageryId, levels, PostsPerTile, 1u << 30, imageryFlags);
        imagery.format = static_cast<uint16_t>(imageryFormat);
        imageryLayerFormat = imageryFormat;
        // Imagery level j has the spacing of elevation level j.
        ClipmapParameters parameters;
        parameters.imageryResolution[0] = 1.0;
        terrainSetParameters(terrain, &parameters);
        terrainSetRasterSources(terrain, &height, nullptr, imageryFormat == Format::Unknown ? nullptr : &imagery,
                                imageryFormat == Format::Unknown ? 0 : 1);
    }

    // Builds the levels and ends a frame, which starts the query handler.
    void buildAndStart()
    {
        terrainUpdate(terrain);
        terrainPostRender(terrain, &record);
    }

    // Completes every tile requested so far with the analytic posts (or as `deliver` says).
    size_t serve()
    {
        size_t served = 0;
        for (const TileRequest& request : host.takeRequests()) {
            const bool imagery = request.closure->sourceId == imagerySourceId;
            const Format format = imagery ? imageryLayerFormat : Format::R32_FLOAT;
            TileTexels texels;
            texels.data.width = PostsPerTile;
            texels.data.height = PostsPerTile;
            texels.data.format = static_cast<uint16_t>(format);
            if (deliver)
                deliver(request, texels.data);
            if (texels.data.width == 0 && texels.data.height == 0) {
                request.complete(&texels.data); // a tile without data
                ++served;
                continue;
            }
            if (texels.data.width < 0 || texels.data.height < 0) {
                static const uint8_t unread[4] = {};
                texels.data.texels = unread; // refused by its size, before its texels are read
                request.complete(&texels.data);
                ++served;
                continue;
            }
            const uint32_t bytes = getBpp(format);
            texels.bytes.resize(size_t(texels.data.width) * texels.data.height * bytes);
            for (int row = 0; row < texels.data.height; ++row) {
                for (int column = 0; column < texels.data.width; ++column) {
                    uint8_t* texel = texels.bytes.data() + (size_t(row) * texels.data.width + column) * bytes;
                    const int x = request.x * PostsPerTile + column;
                    const int y = request.y * PostsPerTile + row;
                    if (!imagery) {
                        const float value = heightAt(request.level, x, y);
                        std::memcpy(texel, &value, sizeof value);
                    } else {
                        for (uint32_t channel = 0; channel < bytes; ++channel)
                            texel[channel] = colourAt(request.level, x, y, int(channel));
                    }
                }
            }
            request.complete(texels.record());
            ++served;
        }
        return served;
    }

    // Processes and serves until the query has reported `level` or `rounds` calls have passed.
    void runUntil(uint64_t id, int32_t level, int rounds = 40)
    {
        for (int i = 0; i < rounds && lastAnswer(id).level != level; ++i) {
            terrainProcessQueries(terrain);
            serve();
        }
    }

    void post(uint64_t id, const std::vector<double>& positions, int32_t layer = 0, int32_t level = -1,
              int32_t valueCount = -1)
    {
        TerrainQuery query;
        query.id = id;
        query.positions = positions.data();
        query.valueCount = valueCount < 0 ? int32_t(positions.size()) : valueCount;
        query.layer = layer;
        query.level = level;
        terrainPostQuery(terrain, &query, layer == 0 ? &collectHeights : &collectColours);
    }

    std::shared_ptr<BridgeRasterSource> source(uint64_t id) { return RasterSourceRegistry::instance().find(id); }

    // The pin count of a tile of a source, looked up under its cache lock.
    int32_t usageOf(uint64_t id, RasterTileIdentifier tile)
    {
        std::shared_ptr<BridgeRasterSource> held = source(id);
        std::lock_guard<std::mutex> guard(held->getCacheLock());
        return held->getTile(tile)->usage.load();
    }

    Format imageryLayerFormat = Format::Unknown;
    uint64_t imagerySourceId = ImageryId;
    /// Changes what the host delivers for a request (size, format, flags, or no texels).
    std::function<void(const TileRequest&, RasterTileLoadData&)> deliver;
};

TEST_F(QueryHandler, HeightsComeLevelByLevelFromThePostAtOrSouthWestOfEachPoint)
{
    setSources(6);
    buildAndStart();
    serve();
    // Points inside posts, on a post, on the western and southern edges, and just inside the
    // eastern edge of a level-0 tile (its last column).
    const std::vector<double> positions = {1.3, 0.7, 6.126, 3.99, 2.0, 1.0, 0.0, 0.0, 3.999, 2.5, 7.9, 0.01};
    post(1, positions, 0, 5);
    runUntil(1, 5);
    const std::vector<int32_t> progressive = levelsOf(1);
    ASSERT_FALSE(progressive.empty());
    EXPECT_EQ(progressive.back(), 5);
    for (size_t i = 1; i < progressive.size(); ++i)
        EXPECT_LT(progressive[i - 1], progressive[i]) << "levels are reported coarsest first";

    // With every tile cached, each processing call takes one step: 0, 1, 2, 4, 5.
    post(2, positions, 0, 5);
    for (int i = 0; i < 5; ++i)
        terrainProcessQueries(terrain);
    EXPECT_EQ(levelsOf(2), (std::vector<int32_t>{0, 1, 2, 4, 5}));
    EXPECT_EQ(host.queued(), 0u) << "cached tiles are not asked for again";

    std::lock_guard<std::mutex> guard(answersLock);
    for (const Answer& answer : answers[2]) {
        ASSERT_EQ(answer.count, 6);
        for (size_t u = 0; u < 6; ++u) {
            const int column = postOf(positions[2 * u], answer.level);
            const int row = postOf(positions[2 * u + 1], answer.level);
            EXPECT_EQ(answer.heights[u], double(heightAt(answer.level, column, row)))
                << "point " << u << " at level " << answer.level;
        }
    }
    EXPECT_EQ(internals(terrain).queryHandler.pendingCount(), 0u);
    EXPECT_EQ(usageOf(HeightId, {5, 10, 5}), 0) << "every pin is released";
}

TEST_F(QueryHandler, APointOnAPostIsAnsweredByThatPostForSpacingsNotExactInBinary)
{
    // Posts 1/1200 and 1/3600 degree apart, the first half a post in from the raster's edges as a
    // host places pixel centres; each post is asked for at the pixel centre a GIS user computes
    // from the raster's edge, (i + 0.5) / spacing, which differs from the module's own degrees of
    // the post in the last bits. Every point must read its own post, also the last ones of a tile
    // and of the level, on the level's western and southern edges.
    constexpr int Levels = 3;
    for (const double perDegree : {1200.0, 3600.0}) {
        SCOPED_TRACE(perDegree);
        const double westEdge = 179.0 + 17.0 / perDegree;
        const double southEdge = -33.0 - 5.0 / perDegree;
        const double tileDegrees = PostsPerTile * std::ldexp(1.0, Levels - 1) / perDegree;
        RasterSourceDescriptor height =
            sourceDescriptor(HeightId + uint64_t(perDegree), Levels, PostsPerTile, 1u << 30, SourceKeepTileData);
        height.west = westEdge + 0.5 / perDegree;
        height.south = southEdge + 0.5 / perDegree;
        height.east = height.west + 2 * tileDegrees;
        height.north = height.south + tileDegrees;
        height.tileWidth = tileDegrees;
        height.tileHeight = tileDegrees;
        terrainSetRasterSources(terrain, &height, nullptr, nullptr, 0);
        buildAndStart();

        const int columns = 2 * PostsPerTile << (Levels - 1);
        const int rows = PostsPerTile << (Levels - 1);
        std::vector<double> positions;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                positions.push_back(westEdge + (column + 0.5) / perDegree);
                positions.push_back(southEdge + (row + 0.5) / perDegree);
            }
        }
        const uint64_t id = uint64_t(perDegree);
        post(id, positions, 0, Levels - 1);
        runUntil(id, Levels - 1);
        const Answer answer = lastAnswer(id);
        ASSERT_EQ(answer.level, Levels - 1);
        int wrong = 0;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const size_t u = size_t(row) * size_t(columns) + size_t(column);
                if (answer.heights[u] != double(heightAt(Levels - 1, column, row))) {
                    ++wrong;
                    ADD_FAILURE() << "post (" << column << ", " << row << ") answered " << answer.heights[u];
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "of " << columns * rows << " posts";
        for (const std::string& message : logs.summaries())
            EXPECT_EQ(message.find("Query outside"), std::string::npos)
                << "the first posts lie on the edges: " << message;
    }
}

TEST_F(QueryHandler, WorldUnitsAreDividedByTheScaleOfTheWorld)
{
    WorldOptions world;
    world.scaleX = 1000.0;
    world.scaleY = -50.0;
    terrainSetWorldOptions(terrain, &world);
    setSources(3);
    buildAndStart();
    post(1, {5.3 * 1000.0, 1.2 * -50.0});
    runUntil(1, 2);
    EXPECT_EQ(lastAnswer(1).heights, (std::vector<double>{heightAt(2, postOf(5.3, 2), postOf(1.2, 2))}));
}

TEST_F(QueryHandler, ImageryComesFromTheTileBytesWithOpaqueAlphaForThreeByteTexels)
{
    for (Format format : {Format::R8G8B8_UNORM, Format::R8G8B8A8_UNORM}) {
        SCOPED_TRACE(int(format));
        setSources(3, format, SourceKeepTileData, HeightId, ImageryId + uint64_t(format));
        buildAndStart();
        const std::vector<double> positions = {0.2, 0.2, 6.7, 3.3};
        post(10 + uint64_t(format), positions, 1, 2);
        runUntil(10 + uint64_t(format), 2);
        const Answer answer = lastAnswer(10 + uint64_t(format));
        ASSERT_EQ(answer.level, 2);
        ASSERT_EQ(answer.count, 8);
        for (size_t u = 0; u < 2; ++u) {
            const int column = postOf(positions[2 * u], 2);
            const int row = postOf(positions[2 * u + 1], 2);
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_EQ(answer.colours[4 * u + channel], colourAt(2, column, row, channel));
            EXPECT_EQ(answer.colours[4 * u + 3], format == Format::R8G8B8_UNORM ? 255 : colourAt(2, column, row, 3));
        }
    }
}

// The cases where a point or a query cannot be answered as asked. Each runs on a fresh terrain
// with sources of four levels; `deliver` changes what the host hands back.
TEST_F(QueryHandler, EdgeCases)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        std::vector<double> positions;
        int32_t valueCount; // -1: all positions
        int32_t layer;
        int32_t level;
        std::function<void(const TileRequest&, RasterTileLoadData&)> deliver;
        std::vector<int32_t> levels;   // reported levels, in order
        std::vector<double> heights;   // the last answer
        std::vector<std::string> logs; // every message of the query handler, in order
        bool posted;
    };
    const auto narrow = [](const TileRequest&, RasterTileLoadData& data) { data.width = 2; };
    const auto unconvertible = [](const TileRequest& request, RasterTileLoadData& data) {
        if (request.level == 1) {
            data.format = 5;
            data.flags = TileConvertToRgba;
        }
    };
    const auto refusedHere = [](const TileRequest& request, RasterTileLoadData& data) {
        if (request.level == 1)
            data.width = -1;
    };
    const std::vector<Case> cases = {
        {"an odd value count drops the last value",
         {1.1, 1.1, 5.1, 2.1, 9.0},
         5,
         0,
         0,
         nullptr,
         {0},
         {heightAt(0, 1, 1), heightAt(0, 5, 2)},
         {},
         true},
        {"target 0 reports once", {1.1, 1.1}, -1, 0, 0, nullptr, {0}, {heightAt(0, 1, 1)}, {}, true},
        {"west of the extent answers 0 at every level with one warning",
         {-0.5, 1.0},
         -1,
         0,
         2,
         nullptr,
         {0, 1, 2},
         {0.0},
         {"ClipmapQueryHandler:3: Query outside extents: [-0.500000, 1.000000]."},
         true},
        {"non-finite positions are outside",
         {nan, 1.0, 1.0, inf},
         -1,
         0,
         0,
         nullptr,
         {0},
         {0.0, 0.0},
         {"ClipmapQueryHandler:3: Query outside extents: [nan, 1.000000].",
          "ClipmapQueryHandler:3: Query outside extents: [1.000000, inf]."},
         true},
        {"a target beyond the stack is its finest level",
         {2.6, 1.6},
         -1,
         0,
         9,
         nullptr,
         {0, 1, 2, 3},
         {heightAt(3, postOf(2.6, 3), postOf(1.6, 3))},
         {},
         true},
        {"no points completes at once", {}, -1, 0, 2, nullptr, {2}, {}, {}, true},
        // The source refuses texels narrower than the tile's posts, so the query reads nothing.
        {"a tile narrower than its posts is refused and its points fail",
         {0.3, 0.3, 3.7, 0.3},
         -1,
         0,
         0,
         narrow,
         {0},
         {0.0, 0.0},
         {"ClipmapQueryHandler:3: Failed reading data from tile at 0, 0, 0.",
          "ClipmapQueryHandler:3: Failed reading data from tile at 0, 0, 0."},
         true},
        {"an unconvertible tile settles as failed",
         {1.1, 1.1},
         -1,
         0,
         1,
         unconvertible,
         {0, 1},
         {heightAt(0, 1, 1)},
         {"ClipmapQueryHandler:3: Failed reading data from tile at 1, 0, 0."},
         true},
        {"a tile of a bad size settles as failed",
         {1.1, 1.1},
         -1,
         0,
         1,
         refusedHere,
         {0, 1},
         {heightAt(0, 1, 1)},
         {"ClipmapQueryHandler:3: Failed reading data from tile at 1, 0, 0."},
         true},
        {"a tile without data answers 0",
         {1.1, 1.1},
         -1,
         0,
         0,
         [](const TileRequest&, RasterTileLoadData& data) {
             data.width = 0;
             data.height = 0;
         },
         {0},
         {0.0},
         {"ClipmapQueryHandler:3: Empty tile data for tile at 0, 0, 0."},
         true},
        {"a layer the terrain lacks is refused",
         {1.0, 1.0},
         -1,
         1,
         0,
         nullptr,
         {},
         {},
         {"ClipmapQueryHandler:4: Query layer not a valid imagery layer."},
         false},
        {"a negative layer is refused",
         {1.0, 1.0},
         -1,
         -1,
         0,
         nullptr,
         {},
         {},
         {"ClipmapQueryHandler:4: Query layer not a valid imagery layer."},
         false},
        {"a target below -1 is refused",
         {1.0, 1.0},
         -1,
         0,
         -2,
         nullptr,
         {},
         {},
         {"ClipmapQueryHandler:4: Query level -2 is not a clipmap level."},
         false},
    };
    uint64_t id = 1000;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh terrain per case, on sources of its own ids.
        host.drain();
        terrainDestroy(terrain);
        terrain = terrainCreate();
        terrainInitializeInstance(terrain, &device);
        deliver = test.deliver;
        setSources(4, Format::Unknown, SourceKeepTileData, ++id);
        buildAndStart();
        serve(); // the coarsest tiles, which the terrain preloads
        logs.clear();

        post(id, test.positions, test.layer, test.level, test.valueCount);
        EXPECT_EQ(internals(terrain).queryHandler.pendingCount(), test.posted ? 1u : 0u);
        runUntil(id, test.levels.empty() ? -2 : test.levels.back(), 12);
        EXPECT_EQ(levelsOf(id), test.levels);
        if (!test.levels.empty()) {
            EXPECT_EQ(lastAnswer(id).heights, test.heights);
        }
        EXPECT_EQ(logs.summaries("ClipmapQueryHandler"), test.logs);
        EXPECT_EQ(internals(terrain).queryHandler.pendingCount(), 0u);
        terrainDisposeRasterSource(id);
    }
}

TEST_F(QueryHandler, QueriesWaitForTheFirstFrameAndForLevels)
{
    // Posted before there are sources or levels, and processed before the first post-render.
    setSources(3);
    post(1, {1.1, 1.1});
    terrainProcessQueries(terrain);
    EXPECT_EQ(internals(terrain).queryHandler.pendingCount(), 1u);
    terrainPostRender(terrain, &record);
    terrainProcessQueries(terrain);
    EXPECT_EQ(levelsOf(1), std::vector<int32_t>{}) << "no levels yet";
    terrainUpdate(terrain);
    serve();
    runUntil(1, 2);
    EXPECT_EQ(levelsOf(1), (std::vector<int32_t>{0, 1, 2})) << "-1 is the finest level the terrain keeps";
    EXPECT_EQ(lastAnswer(1).heights, (std::vector<double>{heightAt(2, postOf(1.1, 2), postOf(1.1, 2))}));
}

TEST_F(QueryHandler, AnUnloadedTileHoldsTheQueryPinnedAndIsAskedForOnce)
{
    setSources(3);
    buildAndStart();
    serve();
    // Three points in level-1 tile (1, 0) of a 2 x 2 degree grid.
    post(1, {0.5, 0.5, 2.5, 0.5, 3.5, 1.5, 2.2, 1.9}, 0, 1);
    terrainProcessQueries(terrain); // level 0 from the preloaded tiles
    for (int i = 0; i < 3; ++i)
        terrainProcessQueries(terrain);
    EXPECT_EQ(levelsOf(1), std::vector<int32_t>{0}) << "the query waits at its delivered level";
    const std::vector<TileRequest> requests = host.takeRequests();
    ASSERT_EQ(requests.size(), 2u) << "one request per tile, however many points and calls";
    EXPECT_EQ(usageOf(HeightId, {1, 1, 0}), 3) << "one pin per waiting point";
    EXPECT_EQ(usageOf(HeightId, {1, 0, 0}), 1);
    for (const TileRequest& request : requests) {
        TileTexels texels = TileTexels::make(PostsPerTile, PostsPerTile, Format::R32_FLOAT);
        request.complete(texels.record());
    }
    terrainProcessQueries(terrain);
    EXPECT_EQ(levelsOf(1), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(usageOf(HeightId, {1, 1, 0}), 0);
    EXPECT_EQ(usageOf(HeightId, {1, 0, 0}), 0);
}

TEST_F(QueryHandler, PinsOfPurgedSwappedAndDestroyedTerrainsAreHandledSafely)
{
    setSources(3);
    buildAndStart();
    serve();
    post(1, {2.5, 0.5}, 0, 1);
    terrainProcessQueries(terrain);
    terrainProcessQueries(terrain);
    const std::vector<TileRequest> first = host.takeRequests();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(usageOf(HeightId, {1, 1, 0}), 1);

    // A purge takes the pinned record and its request with it: the tile is asked for again.
    terrainInvalidateRasterSource(terrain, HeightId, false);
    TileTexels late = TileTexels::make(PostsPerTile, PostsPerTile, Format::R32_FLOAT);
    first[0].complete(late.record()); // stale: stores nothing
    terrainProcessQueries(terrain);
    EXPECT_EQ(usageOf(HeightId, {1, 1, 0}), 1) << "the new record is pinned";
    EXPECT_EQ(host.queued(), 1u);
    host.drain();

    // Replaced by another source: the old source's pin goes, the query waits for the new levels.
    std::shared_ptr<BridgeRasterSource> old = source(HeightId);
    setSources(3, Format::Unknown, SourceKeepTileData, HeightId + 100);
    terrainProcessQueries(terrain);
    {
        std::lock_guard<std::mutex> guard(old->getCacheLock());
        EXPECT_EQ(old->getTile({1, 1, 0})->usage.load(), 1) << "not before the query sees the new sources";
    }
    terrainUpdate(terrain);
    serve();
    terrainProcessQueries(terrain);
    {
        std::lock_guard<std::mutex> guard(old->getCacheLock());
        EXPECT_EQ(old->getTile({1, 1, 0})->usage.load(), 0);
    }
    EXPECT_EQ(usageOf(HeightId + 100, {1, 1, 0}), 1);

    // Destroyed with the query pending: every pin goes, no callback comes.
    std::shared_ptr<BridgeRasterSource> current = source(HeightId + 100);
    host.drain();
    terrainDestroy(terrain);
    terrain = nullptr;
    {
        std::lock_guard<std::mutex> guard(current->getCacheLock());
        EXPECT_EQ(current->getTile({1, 1, 0})->usage.load(), 0);
    }
    EXPECT_EQ(levelsOf(1), (std::vector<int32_t>{0}));
    terrain = terrainCreate();
}

TEST_F(QueryHandler, ACompressingSourceKeepsNoPartialCopy)
{
    setSources(2, Format::R8G8B8A8_UNORM, SourceKeepTileData | SourceCompressTiles);
    buildAndStart();
    serve();
    logs.clear();
    post(1, {1.1, 1.1}, 1, 0);
    runUntil(1, 0);
    EXPECT_EQ(lastAnswer(1).colours, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(logs.summaries("ClipmapQueryHandler"),
              std::vector<std::string>{"ClipmapQueryHandler:3: Empty tile data for tile at 0, 0, 0."});
    std::shared_ptr<BridgeRasterSource> imagery = source(ImageryId);
    std::lock_guard<std::mutex> guard(imagery->getCacheLock());
    EXPECT_TRUE(imagery->getTile({0, 0, 0})->data->bytes.empty());
}
TEST_F(QueryHandler, ATargetIsClampedToAStackThatShrank)
{
    setSources(4);
    buildAndStart();
    serve();
    post(1, {2.5, 0.5, 6.5, 3.5}); // -1: level 3 of this stack
    runUntil(1, 1);
    terrainProcessQueries(terrain); // asks for the level-2 tiles, which do not come
    ASSERT_EQ(levelsOf(1), (std::vector<int32_t>{0, 1}));
    host.drain();

    // Rebuilt on a source of two levels: level 1, already answered, is now the finest.
    setSources(2, Format::Unknown, SourceKeepTileData, HeightId + 1);
    terrainUpdate(terrain);
    serve();
    terrainProcessQueries(terrain);
    EXPECT_EQ(internals(terrain).queryHandler.pendingCount(), 0u);
    EXPECT_EQ(levelsOf(1), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(usageOf(HeightId, {2, 2, 0}), 0) << "the old source's pins are released";
}
} // namespace
