// varn-terrain levels end to end, on the OpenGL device: the level files hold the source's pixels
// on the finest level and the documented resampling on the coarser ones, every pixel centre on
// its post, for geographic and projected rasters with and without no-data; the built-in terrain
// within its memory budget; a stop with tiles still queued.

#include "host/HostCommand.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gdal.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

using namespace Varn::HostTest;

namespace
{
constexpr double NoDataValue = -9999.0;

// Runs `levels` with `arguments` into the folder's "out" and returns its levels.json.
nlohmann::json runLevels(const TemporaryFolder& folder, std::vector<std::string> arguments, RunResult* run = nullptr)
{
    arguments.insert(arguments.begin(), "levels");
    arguments.insert(arguments.end(), {"--out", folder.file("out")});
    RunResult result = runHost(folder, arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    if (run) {
        *run = result;
    }
    std::string manifest = readFile(folder.file("out/levels.json"));
    if (manifest.empty()) {
        ADD_FAILURE() << "no levels.json: " << result.err;
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(manifest);
}

// Where the posts of a source lie: post (0, 0) of every level at (west, south), level r with
// `spacing` x 2^(finest - r) degrees between posts.
struct PostGrid
{
    double west = 0, south = 0;
    double spacingX = 0, spacingY = 0; ///< of the finest level
    int finest = 0;
};

// Calls check(column, row from the north, post column, post row) for every pixel of a level
// file, after making sure that the pixel's centre sits on a post of raster level `level`.
template <typename Check>
void forEachPixelOnItsPost(const TestRaster& file, const PostGrid& grid, int level, Check check)
{
    const double dx = std::ldexp(grid.spacingX, grid.finest - level);
    const double dy = std::ldexp(grid.spacingY, grid.finest - level);
    for (int row = 0; row < file.height; ++row) {
        for (int column = 0; column < file.width; ++column) {
            const double longitude = file.geoTransform[0] + (column + 0.5) * file.geoTransform[1];
            const double latitude = file.geoTransform[3] + (row + 0.5) * file.geoTransform[5];
            const double postX = (longitude - grid.west) / dx;
            const double postY = (latitude - grid.south) / dy;
            ASSERT_NEAR(postX, std::round(postX), 1e-6) << "pixel " << column << ", " << row;
            ASSERT_NEAR(postY, std::round(postY), 1e-6) << "pixel " << column << ", " << row;
            check(column, row, std::llround(postX), std::llround(postY));
        }
    }
}

bool isMissing(double value, bool withNoData)
{
    return withNoData ? value == NoDataValue : std::isnan(value);
}

// A geographic elevation raster of 100 x 80 pixels of 0.01 degrees from (5, 47), with a square
// hole of no-data under the camera and a no-data corner when it has no-data.
TestRaster geographicElevation(bool withNoData)
{
    TestRaster raster = makeElevation(100, 80, 5.0, 47.0, 0.01);
    if (withNoData) {
        raster.noData = NoDataValue;
        for (int row = 0; row < raster.height; ++row) {
            for (int column = 0; column < raster.width; ++column) {
                bool hole = column >= 44 && column < 53 && row >= 36 && row < 43;
                bool corner = column + row < 10;
                if (hole || corner) {
                    raster.pixels[size_t(row) * size_t(raster.width) + size_t(column)] = NoDataValue;
                }
            }
        }
    }
    return raster;
}

// Imagery on the same pixels, colours varying by pixel; with four bands, a transparent block.
TestRaster geographicImagery(int bands)
{
    TestRaster raster = makeElevation(100, 80, 5.0, 47.0, 0.01);
    raster.bands = bands;
    raster.bytes = true;
    raster.pixels.clear();
    for (int row = 0; row < raster.height; ++row) {
        for (int column = 0; column < raster.width; ++column) {
            raster.pixels.insert(raster.pixels.end(),
                                 {double((column * 7) % 256), double((row * 11) % 256), double((column * row) % 251)});
            if (bands == 4) {
                bool transparent = column >= 60 && column < 70 && row >= 30 && row < 35;
                raster.pixels.push_back(transparent ? 0.0 : double(128 + (column + row) % 128));
            }
        }
    }
    return raster;
}
} // namespace

TEST(LevelsCommand, LevelFilesHoldTheSourcePixelsAndTheirResampling)
{
    struct Case
    {
        const char* name;
        bool withNoData;
        int imageryBands;
    };
    for (Case c : {Case{"without no-data, RGB imagery", false, 3}, Case{"with no-data, RGBA imagery", true, 4}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const TestRaster dem = geographicElevation(c.withNoData);
        const TestRaster imagery = geographicImagery(c.imageryBands);
        writeGeoTiff(folder.file("dem.tif"), dem);
        writeGeoTiff(folder.file("imagery.tif"), imagery);

        // 32-post tiles give three levels of 0.04, 0.02 and 0.01 degrees; from 300 m above sea
        // level the finest level is active, its 31 posts inside the raster. The centre is taken
        // below the camera: with no-data, the camera looks into a hole and sees no ground to follow.
        nlohmann::json manifest = runLevels(
            folder, {"--dem", folder.file("dem.tif"), "--imagery", folder.file("imagery.tif"), "--tile-size", "32",
                     "--clipmap-size", "31", "--threads", "2", "--camera", "5.5,46.6,300", "--center-mode", "2"});
        ASSERT_TRUE(manifest.contains("levels"));
        EXPECT_TRUE(manifest["settled"].get<bool>());
        ASSERT_EQ(manifest["levelCount"], 3);
        ASSERT_EQ(manifest["activeLevel"], 2);

        const PostGrid grid{5.005, 46.205, 0.01, 0.01, 2};
        std::set<std::string> seen;
        bool unrolled = false;
        for (const nlohmann::json& level : manifest["levels"]) {
            const std::string file = level["file"];
            SCOPED_TRACE(file);
            const TestRaster written = readRaster(folder.file("out/" + file));
            const int rasterLevel = level["rasterLevel"];
            const int64_t scale = int64_t(1) << (grid.finest - rasterLevel);
            const bool finest = scale == 1 && !level["base"].get<bool>();
            const bool elevation = level["stack"] == "elevation";
            unrolled = unrolled || level["textureOrigin"] != nlohmann::json::array({0, 0});
            seen.insert(std::string(elevation ? "elevation " : "imagery ") + (level["base"].get<bool>() ? "base"
                                                                              : finest                  ? "finest"
                                                                                                        : "coarser"));
            int mismatches = 0;
            if (elevation) {
                ASSERT_EQ(written.bands, 1);
                ASSERT_TRUE(written.noData.has_value());
                EXPECT_TRUE(isMissing(*written.noData, c.withNoData)) << *written.noData;
                forEachPixelOnItsPost(written, grid, rasterLevel, [&](int column, int row, int64_t x, int64_t y) {
                    const double expected = documentedElevation(dem, scale, x, y);
                    const double actual = written.pixel(column, row);
                    const bool ok = std::isnan(expected) ? isMissing(actual, c.withNoData)
                                                         : std::fabs(actual - expected) <= (finest ? 0.0 : 1e-3);
                    if (!ok && ++mismatches <= 5) {
                        ADD_FAILURE() << "post " << x << ", " << y << ": " << actual << ", expected " << expected;
                    }
                });
            } else {
                ASSERT_EQ(written.bands, 4);
                forEachPixelOnItsPost(written, grid, rasterLevel, [&](int column, int row, int64_t x, int64_t y) {
                    const std::array<int, 4> expected = documentedColour(imagery, scale, x, y);
                    for (int channel = 0; channel < 4; ++channel) {
                        // sRGB colours pass through the GPU's decoding and encoding.
                        const double actual = written.pixel(column, row, channel);
                        if (std::fabs(actual - expected[size_t(channel)]) > 1 && ++mismatches <= 5) {
                            ADD_FAILURE() << "post " << x << ", " << y << " channel " << channel << ": " << actual
                                          << ", expected " << expected[size_t(channel)];
                        }
                    }
                });
            }
            EXPECT_EQ(mismatches, 0);
        }
        EXPECT_EQ(seen, (std::set<std::string>{"elevation base", "elevation coarser", "elevation finest",
                                               "imagery base", "imagery coarser", "imagery finest"}));
        // The centre followed the camera from the first frame's: some level had moved its origin.
        EXPECT_TRUE(unrolled);
    }
}

TEST(LevelsCommand, ProjectedRastersAreWarpedIntoTheLevels)
{
    // 100 m pixels of a transverse Mercator zone holding a linear function of the projected
    // coordinates, which bilinear warping and the area means of the coarser levels reproduce:
    // every post can be checked by projecting it.
    const int epsg = 32633;
    const double originX = 480000.0, originY = 5010000.0, pixel = 100.0;
    const int width = 120, height = 90;
    auto field = [&](double x, double y) { return 0.01 * (x - originX) + 0.02 * (originY - y) + 50.0; };

    for (bool withNoData : {false, true}) {
        SCOPED_TRACE(withNoData ? "with no-data" : "without no-data");
        TemporaryFolder folder;
        TestRaster raster;
        raster.width = width;
        raster.height = height;
        raster.epsg = epsg;
        double transform[6] = {originX, pixel, 0, originY, 0, -pixel};
        std::copy(transform, transform + 6, raster.geoTransform);
        if (withNoData) {
            raster.noData = NoDataValue;
        }
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                raster.pixels.push_back(field(originX + (column + 0.5) * pixel, originY - (row + 0.5) * pixel));
            }
        }
        writeGeoTiff(folder.file("utm.tif"), raster);

        // The geographic grid of the warped raster, as info reports it.
        RunResult info = runHost(folder, {"info", "--dem", folder.file("utm.tif"), "--tile-size", "32", "--json"});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        const nlohmann::json source = nlohmann::json::parse(info.out)["sources"][0];
        const nlohmann::json& extent = source["extent"];
        const nlohmann::json& finestLevel = source["levels"].back();
        const PostGrid grid{extent["west"], extent["south"], finestLevel["spacing"]["longitude"],
                            finestLevel["spacing"]["latitude"], finestLevel["rasterLevel"]};
        char camera[96];
        std::snprintf(camera, sizeof(camera), "%.9f,%.9f,200",
                      0.5 * (extent["west"].get<double>() + extent["east"].get<double>()),
                      0.5 * (extent["south"].get<double>() + extent["north"].get<double>()));

        // The centre is taken below the camera, which stands on the ground here (200 m) and sees
        // none of it to follow.
        nlohmann::json manifest =
            runLevels(folder, {"--dem", folder.file("utm.tif"), "--tile-size", "32", "--clipmap-size", "31",
                               "--threads", "2", "--camera", camera, "--center-mode", "2"});
        ASSERT_TRUE(manifest.contains("levels"));
        ASSERT_EQ(manifest["activeLevel"], grid.finest);

        PointProjector projector(epsg);
        int checkedFinest = 0, checkedCoarser = 0, outside = 0;
        for (const nlohmann::json& level : manifest["levels"]) {
            const std::string file = level["file"];
            SCOPED_TRACE(file);
            const TestRaster written = readRaster(folder.file("out/" + file));
            const int rasterLevel = level["rasterLevel"];
            const double dx = std::ldexp(grid.spacingX, grid.finest - rasterLevel);
            const double dy = std::ldexp(grid.spacingY, grid.finest - rasterLevel);
            // Posts this many source pixels inside the raster see only its pixels; this far
            // outside, none.
            const double margin = 2.0 + std::ldexp(1.0, grid.finest - rasterLevel);
            forEachPixelOnItsPost(written, grid, rasterLevel, [&](int column, int row, int64_t x, int64_t y) {
                double projectedX, projectedY;
                projector.project(grid.west + double(x) * dx, grid.south + double(y) * dy, projectedX, projectedY);
                const double sourceColumn = (projectedX - originX) / pixel;
                const double sourceRow = (originY - projectedY) / pixel;
                const double value = written.pixel(column, row);
                if (sourceColumn > margin && sourceRow > margin && sourceColumn < width - margin &&
                    sourceRow < height - margin) {
                    ++(rasterLevel == grid.finest ? checkedFinest : checkedCoarser);
                    ASSERT_NEAR(value, field(projectedX, projectedY), 0.3) << "post " << x << ", " << y;
                } else if (sourceColumn < -margin || sourceRow < -margin || sourceColumn > width + margin ||
                           sourceRow > height + margin) {
                    ++outside;
                    ASSERT_TRUE(isMissing(value, withNoData)) << "post " << x << ", " << y << ": " << value;
                }
            });
        }
        EXPECT_GT(checkedFinest, 31 * 31 / 2);
        EXPECT_GT(checkedCoarser, 31 * 31);
        EXPECT_GT(outside, 0);
    }
}

TEST(LevelsCommand, BuiltInTerrainWritesEveryListedFileWithinItsMemoryBudget)
{
    struct Case
    {
        const char* name;
        const char* budgetMiB;
        bool budgetBinds; ///< the active levels need more tiles than the budget holds
        const char* frames;
    };
    // With a budget that binds, tiles are evicted and asked for again while the levels need
    // them, so the run stops at its frame limit.
    for (Case c : {Case{"ample budget", "64", false, "200"},
                   Case{"budget smaller than the active levels need", "0.25", true, "40"}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const int threads = 4;
        RunResult run;
        nlohmann::json manifest =
            runLevels(folder,
                      {"--clipmap-size", "63", "--tile-size", "64", "--threads", std::to_string(threads), "--camera",
                       "14,34,300", "--memory-budget", c.budgetMiB, "--frames", c.frames,
                       // 300 m above sea level is below the built-in ground here: the centre is
                       // taken below the camera, whose height alone picks the levels.
                       "--center-mode", "2"},
                      &run);
        ASSERT_TRUE(manifest.contains("levels"));
        EXPECT_GE(manifest["levelCount"].get<int>(), 16);
        EXPECT_GE(manifest["activeLevel"].get<int>(), 8);
        if (!c.budgetBinds) {
            EXPECT_TRUE(manifest["settled"].get<bool>());
        }

        // Every file listed is there, a raster of the listed size.
        std::vector<std::string> files = {manifest["contactSheet"]};
        for (const nlohmann::json& level : manifest["levels"]) {
            files.push_back(level["file"]);
            const TestRaster written = readRaster(folder.file("out/" + level["file"].get<std::string>()));
            EXPECT_EQ(written.width, level["size"][0]);
            EXPECT_EQ(written.height, level["size"][1]);
        }
        EXPECT_EQ(manifest["levels"].size(), manifest["activeLevel"].get<size_t>() + 2);
        for (const std::string& file : files) {
            GDALDatasetH dataset = GDALOpen(folder.file("out/" + file).c_str(), GA_ReadOnly);
            EXPECT_NE(dataset, nullptr) << file;
            if (dataset) {
                GDALClose(dataset);
            }
        }

        // The source's texture memory exceeds its budget by at most one tile per loader thread,
        // also when the budget binds.
        const nlohmann::json& source = manifest["sources"][0];
        const uint64_t budget = source["memoryBudget"];
        const uint64_t tileBytes = source["tileBytes"];
        EXPECT_LE(source["peakBytes"].get<uint64_t>(), budget + threads * tileBytes);
        EXPECT_GT(source["peakBytes"].get<uint64_t>(), 0u);
        if (c.budgetBinds) {
            EXPECT_GT(manifest["tiles"]["loaded"].get<uint64_t>() * tileBytes, budget);
            EXPECT_NE(run.out.find("reached its memory budget"), std::string::npos) << run.out;
        }
    }
}

TEST(LevelsCommand, StopsCleanlyWithTilesStillQueued)
{
    // One loader thread and large tiles: after one frame most of the coarsest tiles are still
    // queued, and the stop completes them unread before the sources and the device go.
    TemporaryFolder folder;
    RunResult run;
    nlohmann::json manifest = runLevels(
        folder,
        // Below-camera centring draws nothing, so the one frame is short.
        {"--frames", "1", "--threads", "1", "--tile-size", "1024", "--clipmap-size", "31", "--center-mode", "2"}, &run);
    ASSERT_TRUE(manifest.contains("tiles"));
    const nlohmann::json& tiles = manifest["tiles"];
    EXPECT_GT(tiles["cancelled"].get<uint64_t>(), 0u);
    EXPECT_EQ(tiles["requested"].get<uint64_t>(),
              tiles["loaded"].get<uint64_t>() + tiles["failed"].get<uint64_t>() + tiles["cancelled"].get<uint64_t>());
    EXPECT_FALSE(manifest["settled"].get<bool>());
    EXPECT_NE(run.out.find("stopped before every tile arrived"), std::string::npos) << run.out;
    for (const nlohmann::json& level : manifest["levels"]) {
        EXPECT_TRUE(std::filesystem::exists(folder.file("out/" + level["file"].get<std::string>())));
    }
}
