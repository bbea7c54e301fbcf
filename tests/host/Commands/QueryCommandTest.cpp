// varn-terrain query end to end: heights equal GDAL's read of the pixel at or south-west of each
// point on the finest level and the documented mean on a coarser one; colours equal the imagery's
// bytes; statuses, CSV and JSON; errors as one line with exit 1.

#include "host/HostCommand.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Varn::HostTest;

namespace
{
constexpr double NoDataValue = -9999.0;
constexpr double Pixel = 0.01; // degrees
constexpr double West = 5.0;   // western edge of the rasters
constexpr double North = 45.0; // northern edge
constexpr int Width = 37;      // not a whole number of 8-post tiles, so edge tiles are narrower
constexpr int Height = 23;
// One level less would hold only 8 x 2^2 = 32 posts across, fewer than the 37 pixels. Levels count
// upwards from the coarsest, 0.
constexpr int FinestLevel = 3; // 8-post tiles: 37 pixels need 8 x 2^3

// Seventeen significant digits bring a double back unchanged when it is parsed, which the exact
// comparison of printed coordinates relies on.
std::string point(double longitude, double latitude)
{
    std::ostringstream text;
    text.precision(17);
    text << longitude << "," << latitude;
    return text.str();
}

// The pixel (column, row from the north) whose centre is the post at or south-west of a point.
std::array<int, 2> pixelUnder(double longitude, double latitude, int64_t scale = 1)
{
    const double firstLongitude = West + 0.5 * Pixel;
    // The centre of the southernmost row, so the row returned counts from the south and callers
    // turn it round with Height - 1 - row. For a point 7.6 pixels east and 5.4 south of the corner
    // the offsets are 7.1 and 17.1 pixels, giving column 7 and row 17, which is file row 22 - 17 =
    // 5.
    const double firstLatitude = North - (Height - 0.5) * Pixel;
    // At a scale of 4 the posts lie four pixels apart and the result counts those posts, not
    // pixels. The floor matters west or south of the first centre, where a plain cast would round
    // -0.5 up to post 0.
    const int64_t postColumn = int64_t(std::floor((longitude - firstLongitude) / (Pixel * scale)));
    const int64_t postRow = int64_t(std::floor((latitude - firstLatitude) / (Pixel * scale)));
    return {int(postColumn), int(postRow)};
}

// Each test gets a fresh folder with its own dem.tif. After SetUp, dem holds what GDAL read back
// from that file, not the values generated, so expectations include whatever the writing did to
// them.
class QueryCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dem = makeElevation(Width, Height, West, North, Pixel);
        dem.noData = NoDataValue;
        dem.pixels[size_t(5) * Width + 7] = NoDataValue; // pixel (7, 5)
        writeGeoTiff(folder.file("dem.tif"), dem);
        // GDAL's own read of what was written is the reference.
        dem = readRaster(folder.file("dem.tif"));
    }

    // Points inside pixels (a quarter pixel north-east of their centres), spread over the raster.
    std::vector<std::array<double, 2>> spreadPoints(int count) const
    {
        // A fixed seed gives the same points on every run, so a failing index can be looked up
        // again.
        std::mt19937 random(3);
        std::vector<std::array<double, 2>> points;
        for (int i = 0; i < count; ++i) {
            const int column = int(random() % Width);
            const int row = int(random() % Height);
            // Centres lie at .5, so .75 east and .25 south of a pixel's corner is a quarter pixel
            // beyond its centre both ways. The post at or south-west is then this pixel's own,
            // with room for rounding before a floor could pick a neighbour.
            points.push_back({West + (column + 0.75) * Pixel, North - (row + 0.25) * Pixel});
        }
        return points;
    }

    RunResult query(std::vector<std::string> arguments)
    {
        // The tile size of 8 is what makes level 3 the finest, so FinestLevel holds only for
        // queries sent through here. The arguments are a copy, and a caller can add to its own
        // list and query again.
        arguments.insert(arguments.begin(), {"query", "--dem", folder.file("dem.tif"), "--tile-size", "8"});
        return runHost(folder, arguments);
    }

    TemporaryFolder folder;
    TestRaster dem;
};

TEST_F(QueryCommandTest, HeightsAreGdalsPixelsOnTheFinestLevelAndTheDocumentedMeanOnACoarserOne)
{
    const std::vector<std::array<double, 2>> points = spreadPoints(40);
    {
        // The inner block closes the stream, so the points are on disk before the host opens the
        // file.
        std::ofstream file(folder.file("points.csv"));
        file << "longitude,latitude\n";
        for (const auto& p : points)
            file << point(p[0], p[1]) << "\n";
    }
    for (int level : {FinestLevel, 1}) {
        SCOPED_TRACE(level);
        std::vector<std::string> arguments = {"--points", folder.file("points.csv"), "--sample", "post"};
        // The finest level is left unasked for, which also checks that it is the default.
        if (level != FinestLevel)
            arguments.insert(arguments.end(), {"--level", std::to_string(level)});
        const RunResult run = query(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto rows = csvRows(run.out);
        ASSERT_EQ(rows.size(), points.size() + 1);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"longitude", "latitude", "height", "level", "status"}));
        // Pixels per post: 1 on level 3, and 2^(3 - 1) = 4 on level 1.
        const int64_t scale = int64_t(1) << (FinestLevel - level);
        for (size_t u = 0; u < points.size(); ++u) {
            const std::vector<std::string>& row = rows[u + 1];
            ASSERT_EQ(row.size(), 5u) << u;
            EXPECT_EQ(std::strtod(row[0].c_str(), nullptr), points[u][0]) << "coordinates print as they came";
            EXPECT_EQ(row[3], std::to_string(level));
            const auto [postColumn, postRow] = pixelUnder(points[u][0], points[u][1], scale);
            // The finest level is compared with one pixel, whose row is turned to count from the
            // north. On the coarser level the mean is worked out from the post's own column and
            // row at that scale.
            const double expected = level == FinestLevel ? dem.pixel(postColumn, Height - 1 - postRow)
                                                         : documentedElevation(dem, scale, postColumn, postRow);
            if (std::isnan(expected) || isNoData(dem, expected)) {
                EXPECT_EQ(row[4], "no-data") << u;
                EXPECT_EQ(row[2], "") << u;
                continue;
            }
            ASSERT_EQ(row[4], "ok") << u;
            // Parsed as a float because the pixel is narrowed to one too: on the finest level the
            // printed text must give back exactly that float, while a mean is allowed a small
            // rounding difference.
            const float height = std::strtof(row[2].c_str(), nullptr);
            if (level == FinestLevel)
                EXPECT_EQ(height, float(expected)) << "point " << u << " reads back as the pixel's float";
            else
                EXPECT_NEAR(height, expected, 1e-3) << u;
        }
    }
}

TEST_F(QueryCommandTest, ColoursAreTheImageryBytesAndStatusesReadTheAnswers)
{
    // An RGB and an RGBA raster on the elevation's pixels; the RGBA one is transparent at (2, 1).
    for (int bands : {3, 4}) {
        TestRaster imagery;
        imagery.width = Width;
        imagery.height = Height;
        imagery.bands = bands;
        imagery.bytes = true;
        std::copy(dem.geoTransform, dem.geoTransform + 6, imagery.geoTransform);
        imagery.pixels.resize(size_t(Width) * Height * bands);
        // 251 is prime and does not divide 37, so the values 0 to 250 repeat only after 251
        // samples. Neighbouring pixels and channels therefore differ, and a swapped channel or
        // shifted pixel shows: the first samples are 11, 48 and 85.
        for (size_t i = 0; i < imagery.pixels.size(); ++i)
            imagery.pixels[i] = double((i * 37 + 11) % 251);
        // Pixel (2, 1) is cleared in all four channels, samples 156 to 159. Only the RGBA raster
        // gets this, so the two layers must disagree there.
        if (bands == 4) {
            for (int c = 0; c < 4; ++c)
                imagery.pixels[(size_t(1) * Width + 2) * 4 + c] = 0;
        }
        writeGeoTiff(folder.file("imagery" + std::to_string(bands) + ".tif"), imagery);
    }
    const TestRaster rgb = readRaster(folder.file("imagery3.tif"));
    const TestRaster rgba = readRaster(folder.file("imagery4.tif"));

    // Each layer answers for itself: a valid height beside transparent imagery is ok.
    struct Case
    {
        double longitude, latitude;
        std::array<const char*, 3> statuses; // height, RGB, RGBA
    };
    // The answering pixel need not be the one that holds the point. The second case lies in pixel
    // (30, 20) but west and south of its centre, so the post at or south-west of it is pixel (29,
    // 21).
    const std::vector<Case> cases = {
        {West + 3.75 * Pixel, North - 2.25 * Pixel, {"ok", "ok", "ok"}},
        {West + 30.3 * Pixel, North - 20.6 * Pixel, {"ok", "ok", "ok"}},
        {West + 7.6 * Pixel, North - 5.4 * Pixel, {"no-data", "ok", "ok"}},            // the elevation's no-data
        {West + 2.6 * Pixel, North - 1.4 * Pixel, {"ok", "ok", "no-data"}},            // transparent imagery
        {West - 1.0 * Pixel, North - 3.0 * Pixel, {"outside", "outside", "outside"}},  // west of the raster
        {West + 10.0 * Pixel, North + 2.0 * Pixel, {"outside", "outside", "outside"}}, // north of it
    };
    // The order of the two options sets the column names: imagery0 is the RGB raster and imagery1
    // the RGBA one.
    std::vector<std::string> arguments = {
        "--imagery", folder.file("imagery3.tif"), "--imagery", folder.file("imagery4.tif"), "--sample", "post"};
    for (const Case& c : cases)
        arguments.insert(arguments.end(), {"--at", point(c.longitude, c.latitude)});

    const RunResult csv = query(arguments);
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    arguments.push_back("--json");
    const RunResult json = query(arguments);
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto rows = csvRows(csv.out);
    const nlohmann::json list = nlohmann::json::parse(json.out);
    ASSERT_EQ(rows.size(), cases.size() + 1);
    ASSERT_EQ(list.size(), cases.size());
    const std::vector<std::string> header = rows[0];
    // Five columns for the point are followed by five for each layer, which puts the statuses at
    // 4, 9 and 14 and the first colours at 5 and 10.
    EXPECT_EQ(header, (std::vector<std::string>{"longitude", "latitude", "height", "level", "status", "imagery0_red",
                                                "imagery0_green", "imagery0_blue", "imagery0_alpha", "imagery0_status",
                                                "imagery1_red", "imagery1_green", "imagery1_blue", "imagery1_alpha",
                                                "imagery1_status"}));

    for (size_t u = 0; u < cases.size(); ++u) {
        SCOPED_TRACE(u);
        const Case& c = cases[u];
        const std::vector<std::string>& row = rows[u + 1];
        const nlohmann::json& object = list[u];
        ASSERT_EQ(row.size(), header.size());
        // Equal sizes, with each header name looked up below by at(), which throws when a key is
        // missing, mean that the object has just the columns of the CSV.
        ASSERT_EQ(object.size(), header.size());
        for (size_t k = 0; k < header.size(); ++k) {
            const nlohmann::json& value = object.at(header[k]);
            // The JSON holds what the CSV holds: null where the CSV is empty.
            if (row[k].empty())
                EXPECT_TRUE(value.is_null()) << header[k];
            else if (value.is_string())
                EXPECT_EQ(value.get<std::string>(), row[k]) << header[k];
            else if (header[k] == "height") // the same 32-bit float, whatever digits each prints
                EXPECT_EQ(float(value.get<double>()), std::strtof(row[k].c_str(), nullptr));
            else
                EXPECT_EQ(value.get<double>(), std::strtod(row[k].c_str(), nullptr)) << header[k];
        }
        EXPECT_EQ(row[4], c.statuses[0]);
        EXPECT_EQ(row[9], c.statuses[1]);
        EXPECT_EQ(row[14], c.statuses[2]);
        EXPECT_EQ(row[2].empty(), std::string(c.statuses[0]) != "ok") << "a height only where it is ok";
        // There is no pixel to compare with here: one pixel west of the raster, pixelUnder gives
        // column -2.
        if (std::string(c.statuses[1]) == "outside")
            continue;
        const auto [postColumn, postRow] = pixelUnder(c.longitude, c.latitude);
        const int fileRow = Height - 1 - postRow;
        for (int channel = 0; channel < 4; ++channel) {
            // A raster without alpha answers 255, fully opaque, in its alpha column.
            EXPECT_EQ(row[5 + channel],
                      std::to_string(channel < 3 ? int(rgb.pixel(postColumn, fileRow, channel)) : 255))
                << "RGB channel " << channel;
            // Only an alpha of zero takes the colour away. Other alphas, such as 223 at pixel (3,
            // 2), leave all four bytes to be printed as they are.
            if (rgba.pixel(postColumn, fileRow, 3) != 0)
                EXPECT_EQ(row[10 + channel], std::to_string(int(rgba.pixel(postColumn, fileRow, channel))))
                    << "RGBA channel " << channel;
            else
                EXPECT_EQ(row[10 + channel], "") << "transparent imagery has no colour";
        }
    }

    // A query that cannot reach its level within the frames allowed fails its points.
    const RunResult hurried = query({"--at", point(cases[0].longitude, cases[0].latitude), "--frames", "1"});
    // A point that fails is an answer in its row, not an error of the run, so the exit code stays
    // 0.
    ASSERT_EQ(hurried.exitCode, 0) << hurried.err;
    const auto hurriedRows = csvRows(hurried.out);
    ASSERT_EQ(hurriedRows.size(), 2u);
    EXPECT_EQ(hurriedRows[1][4], "failed");
    EXPECT_EQ(hurriedRows[1][2], "");
}

TEST_F(QueryCommandTest, ErrorsAreOneLineWithExitOne)
{
    {
        std::ofstream file(folder.file("bad.csv"));
        file << "5.1,44.9\n\n5.2;44.8\n";
    }
    struct Case
    {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "query needs points"},
        {{"--points", "-"}, "query needs points"},
        {{"--at", "5.1"}, "--at: a point is LON,LAT in degrees, not \"5.1\""},
        {{"--at", "5.1,north"}, "--at: a point is LON,LAT"},
        {{"--points", folder.file("bad.csv")}, "bad.csv:3: a point is LON,LAT in degrees, not \"5.2;44.8\""},
        {{"--points", folder.file("missing.csv")}, "cannot open the points file"},
        {{"--at", "5.1,44.9", "--points", folder.file("bad.csv")}, "not from both"},
        {{"--at", "5.1,44.9", "--level", "4"}, "--level 4: the terrain has levels 0 to 3"},
        {{"--at", "5.1,44.9", "--level", "-2"}, "--level must be a clipmap level"},
        {{"--at", "5.1,44.9", "--imagery", folder.file("dem.tif")}, "imagery must be an RGB or RGBA raster"},
        {{"--at", "5.1,44.9", "--imagery", folder.file("dem.tif"), "--compress"}, "--compress does not keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult run = query(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        // Nothing may reach the standard output before the error, not even a CSV header.
        EXPECT_EQ(run.out, "");
        // Stops here on an empty text, for which size() - 1 below would wrap round to npos and
        // match a find that found nothing.
        ASSERT_FALSE(run.err.empty());
        // The first newline must also be the last character, which proves a single, finished line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        // rfind from position 0 can match only at the very start, so this is a test of the prefix.
        EXPECT_EQ(run.err.rfind("varn-terrain: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}
} // namespace
