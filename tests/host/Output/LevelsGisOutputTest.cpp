// varn-terrain levels on the data GIS users bring and for the tools they open the results with:
// runs that settle with small tiles, imagery much finer than the elevation kept near the
// clipmap's size, files that stay on the globe near a pole, the files' own description read back
// with GDAL, and the warnings and errors of runs that cannot go as asked.

#include "host/HostCommand.h"

#include <algorithm>
#include <cmath>
#include <cpl_string.h>
#include <filesystem>
#include <gdal.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

using namespace Varn::HostTest;

namespace
{
nlohmann::json levelsOf(const TemporaryFolder& folder, std::vector<std::string> arguments, RunResult* run = nullptr)
{
    arguments.insert(arguments.begin(), "levels");
    arguments.insert(arguments.end(), {"--out", folder.file("out")});
    RunResult result = runHost(folder, arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    if (run) {
        *run = result;
    }
    const std::string manifest = readFile(folder.file("out/levels.json"));
    return manifest.empty() ? nlohmann::json::object() : nlohmann::json::parse(manifest);
}

TestRaster imagery(int width, int height, double west, double north, double pixel)
{
    TestRaster raster;
    raster.width = width;
    raster.height = height;
    raster.bands = 3;
    raster.bytes = true;
    double transform[6] = {west, pixel, 0, north, 0, -pixel};
    std::copy(transform, transform + 6, raster.geoTransform);
    for (int i = 0; i < width * height; ++i) {
        raster.pixels.insert(raster.pixels.end(), {double(i % 251), double(i % 13) * 9, 200.0});
    }
    return raster;
}

std::string metadataItem(GDALMajorObjectH object, const char* name, const char* domain = nullptr)
{
    const char* value = GDALGetMetadataItem(object, name, domain);
    return value ? value : "";
}
} // namespace

TEST(LevelsGisOutput, SmallTilesSettleOnceEveryTileArrived)
{
    TemporaryFolder folder;
    writeGeoTiff(folder.file("dem.tif"), makeElevation(300, 200, 5.0, 47.0, 0.01));
    struct Case
    {
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {{"--tile-size", "16", "--clipmap-size", "63", "--camera", "14,34,2000"}},
        {{"--tile-size", "4", "--clipmap-size", "31", "--camera", "14,34,20000"}},
        {{"--dem", folder.file("dem.tif"), "--tile-size", "16", "--clipmap-size", "63"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        nlohmann::json manifest = levelsOf(folder, c.arguments);
        ASSERT_TRUE(manifest.contains("settled"));
        EXPECT_TRUE(manifest["settled"].get<bool>());
        EXPECT_LT(manifest["frames"].get<int>(), 100);
        EXPECT_EQ(manifest["tiles"]["requested"], manifest["tiles"]["loaded"]);
    }
}

TEST(LevelsGisOutput, FineImageryKeepsItsLevelsNearTheClipmapSize)
{
    // A 2-degree elevation raster under imagery 0.05 degrees across in 500 x 500 pixels: the
    // imagery is 240 times finer than the elevation's coarsest posts. At the elevation's own
    // detail (--imagery-detail 1) its levels are about the clipmap size; left to the host, the
    // detail is the largest power of two within the imagery's own (83) whose level textures stay
    // within the host's cap of 4096 texels a side; the coarse levels, for which even the
    // coarsest imagery level is finer than wanted, are the largest.
    TemporaryFolder folder;
    writeGeoTiff(folder.file("dem.tif"), makeElevation(240, 240, 10.0, 50.0, 2.0 / 240));
    writeGeoTiff(folder.file("photo.tif"), imagery(500, 500, 10.9, 49.1, 0.05 / 500));
    writeGeoTiff(folder.file("elsewhere.tif"), imagery(20, 20, -70.0, -30.0, 0.01));

    RunResult run;
    nlohmann::json manifest = levelsOf(folder,
                                       {"--dem", folder.file("dem.tif"), "--imagery", folder.file("photo.tif"),
                                        "--imagery", folder.file("elsewhere.tif"), "--clipmap-size", "63",
                                        "--tile-size", "64", "--camera", "10.925,49.075,3000", "--imagery-detail", "1"},
                                       &run);
    ASSERT_TRUE(manifest.contains("levels"));
    int imageryLevels = 0;
    for (const nlohmann::json& level : manifest["levels"]) {
        if (level["stack"] != "imagery" || level["base"].get<bool>()) {
            continue;
        }
        ++imageryLevels;
        SCOPED_TRACE(level["file"].get<std::string>());
        EXPECT_LE(level["size"][0].get<int>(), 2 * 63 + 2);
        EXPECT_LE(level["size"][1].get<int>(), 2 * 63 + 2);
    }
    EXPECT_GT(imageryLevels, 0);
    // The finest imagery level shows the photo's own pixels.
    EXPECT_NE(run.err.find("elsewhere.tif (longitudes"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("does not overlap the elevation"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("photo.tif (longitudes"), std::string::npos) << run.err;

    const nlohmann::json chosen =
        levelsOf(folder, {"--dem", folder.file("dem.tif"), "--imagery", folder.file("photo.tif"), "--clipmap-size",
                          "63", "--tile-size", "64", "--camera", "10.925,49.075,3000", "--frames", "3"});
    ASSERT_TRUE(chosen.contains("imageryDetail"));
    const int detail = chosen["imageryDetail"][0]["detail"];
    EXPECT_GE(detail, 2);
    EXPECT_LE(detail, 64);
    EXPECT_EQ(chosen["imageryDetail"][0]["limitedBy"], "largest texture");
    EXPECT_NEAR(chosen["imageryDetail"][0]["ownDetail"].get<double>(), (2.0 / 240) / (0.05 / 500), 1e-6);
    for (const nlohmann::json& level : chosen["levels"]) {
        if (level["stack"] == "imagery" && !level["base"].get<bool>()) {
            EXPECT_LE(level["size"][0].get<int>(), 4096);
            EXPECT_LE(level["size"][1].get<int>(), 4096);
        }
    }
}

TEST(LevelsGisOutput, FilesNearAPoleStayOnTheGlobe)
{
    // A geographic raster up to 90 degrees north: the coarse levels around it cover more than the
    // globe, and the files keep only what lies on it.
    TemporaryFolder folder;
    writeGeoTiff(folder.file("arctic.tif"), makeElevation(120, 30, -30.0, 90.0, 0.5));
    nlohmann::json manifest =
        levelsOf(folder, {"--dem", folder.file("arctic.tif"), "--clipmap-size", "63", "--tile-size", "32"});
    ASSERT_TRUE(manifest.contains("levels"));
    for (const nlohmann::json& level : manifest["levels"]) {
        SCOPED_TRACE(level["file"].get<std::string>());
        const TestRaster file = readRaster(folder.file("out/" + level["file"].get<std::string>()));
        const double west = file.geoTransform[0], north = file.geoTransform[3];
        const double east = west + file.width * file.geoTransform[1];
        const double south = north + file.height * file.geoTransform[5];
        EXPECT_LE(north, 90.0 + 1e-9);
        EXPECT_GE(south, -90.0 - 1e-9);
        EXPECT_GE(west, -360.0 - 1e-9);
        EXPECT_LE(east, 360.0 + 1e-9);
        EXPECT_LE(east - west, 360.0 + 1e-9);
        // levels.json describes the file as written.
        EXPECT_EQ(file.width, level["size"][0]);
        EXPECT_EQ(file.height, level["size"][1]);
        EXPECT_NEAR(level["firstPost"]["latitude"].get<double>(), south - 0.5 * file.geoTransform[5], 1e-9);
    }
}

TEST(LevelsGisOutput, LevelFilesDescribeThemselves)
{
    TemporaryFolder folder;
    writeGeoTiff(folder.file("dem.tif"), makeElevation(300, 300, 5.0, 47.0, 0.01));
    writeGeoTiff(folder.file("photo.tif"), imagery(300, 300, 5.0, 47.0, 0.01));
    for (const char* format : {"gtiff", "cog"}) {
        SCOPED_TRACE(format);
        nlohmann::json manifest =
            levelsOf(folder, {"--dem", folder.file("dem.tif"), "--imagery", folder.file("photo.tif"), "--format",
                              format, "--clipmap-size", "127", "--tile-size", "64"});
        ASSERT_TRUE(manifest.contains("levels"));
        for (const nlohmann::json& level : manifest["levels"]) {
            const std::string name = level["file"];
            SCOPED_TRACE(name);
            GDALDatasetH dataset = GDALOpen(folder.file("out/" + name).c_str(), GA_ReadOnly);
            ASSERT_NE(dataset, nullptr);
            const bool elevation = level["stack"] == "elevation";
            EXPECT_EQ(metadataItem(dataset, "VARN_SOURCE"), folder.file(elevation ? "dem.tif" : "photo.tif"));
            EXPECT_EQ(metadataItem(dataset, "VARN_STACK"), level["stack"].get<std::string>());
            EXPECT_EQ(metadataItem(dataset, "VARN_LEVEL"),
                      level["base"].get<bool>() ? std::string("base") : std::to_string(level["index"].get<int>()));
            EXPECT_EQ(metadataItem(dataset, "VARN_RASTER_LEVEL"), std::to_string(level["rasterLevel"].get<int>()));
            EXPECT_DOUBLE_EQ(std::stod(metadataItem(dataset, "VARN_POST_SPACING_LONGITUDE")),
                             level["spacing"]["longitude"].get<double>());
            EXPECT_EQ(metadataItem(dataset, "COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
            if (std::string(format) == "cog") {
                EXPECT_EQ(metadataItem(dataset, "LAYOUT", "IMAGE_STRUCTURE"), "COG");
            } else {
                EXPECT_EQ(metadataItem(dataset, "PREDICTOR", "IMAGE_STRUCTURE"), elevation ? "3" : "2");
            }
            int blockX = 0, blockY = 0;
            GDALGetBlockSize(GDALGetRasterBand(dataset, 1), &blockX, &blockY);
            EXPECT_GT(blockY, 1) << "tiled, not in strips";
            const char* descriptions[] = {"red", "green", "blue", "alpha"};
            for (int band = 1; band <= GDALGetRasterCount(dataset); ++band) {
                GDALRasterBandH handle = GDALGetRasterBand(dataset, band);
                EXPECT_STREQ(GDALGetDescription(handle), elevation ? "elevation" : descriptions[band - 1]);
                if (elevation) {
                    EXPECT_STREQ(GDALGetRasterUnitType(handle), "m");
                }
            }
            GDALClose(dataset);
        }
    }
}

TEST(LevelsGisOutput, RunsThatCannotGoAsAskedSaySo)
{
    TemporaryFolder folder;
    TestRaster high = makeElevation(60, 60, 5.0, 47.0, 0.01);
    for (double& value : high.pixels) {
        value += 4000.0;
    }
    writeGeoTiff(folder.file("high.tif"), high);

    // Under the ground: the run is made, with a warning.
    RunResult below;
    levelsOf(folder, {"--dem", folder.file("high.tif"), "--frames", "20"}, &below);
    EXPECT_NE(below.err.find("varn-terrain: warning: the camera at 2000 m lies below the ground"), std::string::npos)
        << below.err;

    // Threads the system will not give: one line, status 1, the threads already started stopped.
    // An address-space limit refuses their stacks (the address sanitizer needs more than any
    // such limit leaves, so its build has no case here).
#if !defined(__SANITIZE_ADDRESS__)
    RunResult threads =
        runHost(folder, {"levels", "--threads", "200", "--out", folder.file("threads")}, "ulimit -v 1500000; ");
    EXPECT_EQ(threads.exitCode, 1) << threads.err;
    EXPECT_EQ(threads.err.rfind("varn-terrain: cannot start 200 loader threads", 0), 0u) << threads.err;
    EXPECT_EQ(std::count(threads.err.begin(), threads.err.end(), '\n'), 1) << threads.err;
#endif
}
