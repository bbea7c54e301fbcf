// varn-terrain as a user runs it: the info command's report, and one clear message with a
// non-zero exit status for everything the user must fix.

#include "host/HostCommand.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Varn::HostTest;

namespace
{
// Builds flat grey imagery whose north-west corner is at 5, 47, the corner the elevation raster
// gets too. At 0.02 degrees a pixel, 150 x 100 pixels span the same 3 by 2 degrees as 300 x 200
// pixels of 0.01.
TestRaster rgbImagery(int width, int height)
{
    TestRaster raster;
    raster.width = width;
    raster.height = height;
    raster.bands = 3;
    raster.bytes = true;
    // GDAL's order: west edge, pixel width, row rotation, north edge, column rotation, pixel
    // height. The height is negative because rows run from north to south.
    double transform[6] = {5.0, 0.02, 0, 47.0, 0, -0.02};
    std::copy(transform, transform + 6, raster.geoTransform);
    // One sample for each band of each pixel. The sizes are widened before multiplying, so the
    // product is not computed in int.
    raster.pixels.assign(size_t(width) * size_t(height) * 3, 128.0);
    return raster;
}
} // namespace

TEST(CommandLine, InfoReportsThePyramidOfEachSource)
{
    TemporaryFolder folder;
    TestRaster dem = makeElevation(300, 200, 5.0, 47.0, 0.01);
    // Set only so that the report has a no-data value to show; it is compared at the end of the
    // JSON checks.
    dem.noData = -9999.0;
    writeGeoTiff(folder.file("dem.tif"), dem);
    writeGeoTiff(folder.file("imagery.tif"), rgbImagery(150, 100));

    RunResult result = runHost(folder, {"info", "--dem", folder.file("dem.tif"), "--imagery",
                                        folder.file("imagery.tif"), "--tile-size", "64", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    nlohmann::json report = nlohmann::json::parse(result.out);
    ASSERT_EQ(report["sources"].size(), 2u);

    struct Expected
    {
        const char* role;
        double pixel;
        int width, height;
        int levels;
    };
    // Levels halve until one tile covers the source. With 64-post tiles, 300 x 200 needs 5 x 4
    // tiles, then 3 x 2, 2 x 1 and 1 x 1, which makes four levels; 150 x 100 starts at 3 x 2 and
    // makes three.
    const Expected expected[] = {{"elevation", 0.01, 300, 200, 4}, {"imagery", 0.02, 150, 100, 3}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].role);
        const nlohmann::json& source = report["sources"][i];
        EXPECT_EQ(source["role"], expected[i].role);
        // The extent runs between pixel centres, not pixel edges, hence the half pixel: west is
        // 5.005 for the elevation and 5.01 for the imagery. South is the centre of the last row,
        // 47 - 199.5 x 0.01 = 45.005 for the elevation.
        EXPECT_NEAR(source["extent"]["west"].get<double>(), 5.0 + expected[i].pixel / 2, 1e-12);
        EXPECT_NEAR(source["extent"]["south"].get<double>(), 47.0 - (expected[i].height - 0.5) * expected[i].pixel,
                    1e-12);
        // Fatal on a mismatch, since back() below must not be called on an empty list.
        ASSERT_EQ(source["levels"].size(), size_t(expected[i].levels));
        const nlohmann::json& finest = source["levels"].back();
        EXPECT_NEAR(finest["spacing"]["longitude"].get<double>(), expected[i].pixel, 1e-12);
        // The finest level's posts: the pixels, rounded up to whole 64-post tiles.
        EXPECT_EQ(finest["posts"][0], (expected[i].width + 63) / 64 * 64);
        // Integer division drops the remainder before multiplying back: 200 rows give 263 / 64 = 4
        // tiles, so 256 posts, and 100 rows give 2 tiles, so 128.
        EXPECT_EQ(finest["posts"][1], (expected[i].height + 63) / 64 * 64);
        EXPECT_EQ(finest["tiles"][0], (expected[i].width + 63) / 64);
        // Levels are listed from coarsest to finest, so the first entry is the single-tile top of
        // the pyramid.
        EXPECT_EQ(source["levels"][0]["tiles"][0], 1);
    }
    EXPECT_EQ(report["sources"][0]["noData"], -9999.0);
    EXPECT_EQ(report["sources"][0]["formatName"], "R32_FLOAT");
    // Three-band imagery is reported in a four-channel format.
    EXPECT_EQ(report["sources"][1]["formatName"], "R8G8B8A8_UNORM_SRGB");

    // The built-in terrain needs no file; its text report lists all its levels.
    RunResult builtIn = runHost(folder, {"info"});
    ASSERT_EQ(builtIn.exitCode, 0) << builtIn.err;
    EXPECT_NE(builtIn.out.find("elevation procedural"), std::string::npos);
    // The leading newline and the exact spaces tie this to the start of a table row, so a change
    // to the column widths of the text report must be made here too. 16777216 is 2^24.
    EXPECT_NE(builtIn.out.find("\n     15  16777216 x 16777216 "), std::string::npos) << builtIn.out;
}

TEST(CommandLine, ProblemsTheUserMustFixEndWithOneClearMessage)
{
    TemporaryFolder folder;
    TestRaster dem = makeElevation(40, 30, 5.0, 47.0, 0.01);
    writeGeoTiff(folder.file("dem.tif"), dem);
    TestRaster empty = dem;
    empty.noData = -1.0;
    // Every pixel equals the declared no-data value, so the file is a valid raster that holds no
    // data.
    std::fill(empty.pixels.begin(), empty.pixels.end(), -1.0);
    writeGeoTiff(folder.file("empty.tif"), empty);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the host opens it.
    std::ofstream(folder.file("notes.txt")) << "no raster here\n";
    const std::string whole = readFile(folder.file("dem.tif"));
    // Half of a valid file still has to be recognised as a raster, because the expected message is
    // a failed read and not an unknown format. Binary mode keeps the bytes unchanged on Windows.
    std::ofstream(folder.file("truncated.tif"), std::ios::binary) << whole.substr(0, whole.size() / 2);

    struct Case
    {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string demPath = folder.file("dem.tif");
    // Messages are fragments to be found in the error output. The raster covers longitudes 5 to
    // 5.4 and latitudes 46.7 to 47, so the camera at 4.9, 46.8 misses it by longitude alone.
    // Clipmap size 1027 is one less than 4 x 257, so it meets the multiple-of-4 rule and only the
    // range can refuse it.
    const Case cases[] = {
        {{"info", "--dem", folder.file("missing.tif")}, "missing.tif: no such file"},
        {{"levels", "--imagery", folder.file("missing.tif")}, "missing.tif: no such file"},
        {{"info", "--dem", folder.file("notes.txt")}, "notes.txt: is not in a raster format GDAL reads"},
        {{"info", "--dem", folder.file("truncated.tif")}, "truncated.tif: read failed ("},
        {{"levels", "--dem", folder.file("empty.tif")}, "empty.tif: the raster is empty (every pixel is no-data)"},
        {{"levels", "--dem", demPath, "--camera", "4.9,46.8,1000"},
         "the camera at longitude 4.9, latitude 46.8 lies "
         "outside the terrain"},
        {{"levels", "--camera", "12,east,1000"}, "--camera takes LON,LAT,HEIGHT"},
        {{"levels", "--out", folder.file("notes.txt")}, "it is not a folder"},
        {{"levels", "--out", folder.file("notes.txt") + "/levels"}, "cannot create the output folder"},
        {{"levels", "--frames", "0"}, "--frames must be at least 1"},
        {{"levels", "--clipmap-size", "100"}, "--clipmap-size must be one less than a multiple of 4"},
        {{"levels", "--clipmap-size", "1027"}, "from 7 to 1023"},
        // Mistakes the parser finds: one line and status 1 as well.
        {{"levels", "--clipmap-size", "-1"}, "--clipmap-size: must be a whole number, not \"-1\""},
        {{"levels", "--threads", "-3"}, "--threads: must be a whole number"},
        {{"--frames"}, "--frames"},
        {{"levels", "--bogus"}, "--bogus"},
        {{"info", "--dem", ""}, "--dem: an empty path names no file"},
        {{"--dem", demPath, "--format", "png"}, "--format"},
        {{"levels", "--frames", "many"}, "--frames"},
    };
    for (const Case& c : cases) {
        // front() and back() need at least one argument in each case; with just one, as for a lone
        // --frames, both name it.
        SCOPED_TRACE(c.arguments.front() + " ... " + c.arguments.back());
        RunResult result = runHost(folder, c.arguments);
        EXPECT_EQ(result.exitCode, 1);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(result.err.rfind("varn-terrain: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Exactly one newline means one line of output: no usage text or second message may follow
        // the error.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

TEST(CommandLine, OptionsWithoutACommandGoToLevels)
{
    TemporaryFolder folder;
    writeGeoTiff(folder.file("dem.tif"), makeElevation(40, 30, 5.0, 47.0, 0.01));

    RunResult run = runHost(folder, {"--dem", folder.file("dem.tif"), "--frames", "3", "--out", folder.file("out")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("frames: "), std::string::npos) << run.out;
    // Finding levels.json shows that the levels command ran, although the arguments named no
    // command.
    EXPECT_TRUE(std::filesystem::exists(folder.file("out/levels.json")));

    RunResult version = runHost(folder, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Only the program name and the space after it are fixed, so a new version number does not
    // break the test.
    EXPECT_EQ(version.out.rfind("varn-terrain ", 0), 0u) << version.out;

    // The top-level help names the commands and what the default one takes.
    RunResult help = runHost(folder, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"levels", "info", "--camera", "--clipmap-size", "--format"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text << " in " << help.out;
    }
}
