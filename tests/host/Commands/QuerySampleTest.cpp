// varn-terrain query's samples against references that share no code with the host: GDAL's own
// gdallocationinfo for the nearest pixel, a triangulated interpolation of GDAL's read of the
// pixels for the drawn surface, the pixels themselves at exact pixel centres of spacings that are
// not exact in binary; the four half-pixel rims, longitudes either side of 180 degrees and the
// extra columns of a points file.

#include "host/HostCommand.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Varn::HostTest;

namespace
{
std::string degrees(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A raster of `width` x `height` pixels of 1 / `perDegree` degrees with its north-western corner
// at (west, north), written and read back by GDAL.
struct DemFile
{
    double west = 0, north = 0, pixel = 0;
    TestRaster raster;
    std::string path;

    DemFile(const TemporaryFolder& folder, const std::string& name, int width, int height, double westEdge,
            double northEdge, double perDegree, bool withNoData = false)
        : west(westEdge), north(northEdge), pixel(1.0 / perDegree), path(folder.file(name))
    {
        TestRaster written = makeElevation(width, height, west, north, pixel);
        if (withNoData) {
            written.noData = -9999.0;
            written.pixels[size_t(4) * size_t(width) + 6] = -9999.0; // pixel (6, 4)
        }
        writeGeoTiff(path, written);
        raster = readRaster(path);
    }

    // GDAL's value of the pixel (column, row from the north); NaN for no-data.
    double at(int column, int row) const
    {
        const double value = raster.pixel(column, row);
        return isNoData(raster, value) ? std::nan("") : value;
    }
    // The pixel centre a GIS user computes from the raster's corner.
    double centreLongitude(int column) const { return west + (column + 0.5) * pixel; }
    double centreLatitude(int row) const { return north - (row + 0.5) * pixel; }
};

// The surface through the pixel centres, each cell split along its south-west to north-east
// diagonal into two triangles and interpolated linearly on them; NaN where a corner of non-zero
// weight is no-data. Written from the geometry alone: x east and y north in pixels from the
// south-western centre.
double triangulated(const DemFile& dem, double longitude, double latitude)
{
    const double x = (longitude - dem.centreLongitude(0)) / dem.pixel;
    const double y = (latitude - dem.centreLatitude(dem.raster.height - 1)) / dem.pixel;
    const int column = int(std::floor(x)), rowUp = int(std::floor(y));
    const double fx = x - column, fy = y - rowUp;
    auto post = [&](int dx, int dy, double weight) {
        if (weight == 0)
            return 0.0;
        return weight * dem.at(column + dx, dem.raster.height - 1 - (rowUp + dy));
    };
    if (fx >= fy)
        return post(0, 0, 1 - fx) + post(1, 0, fx - fy) + post(1, 1, fy);
    return post(0, 0, 1 - fy) + post(0, 1, fy - fx) + post(1, 1, fx);
}

RunResult query(const TemporaryFolder& folder, const DemFile& dem, const std::vector<std::array<double, 2>>& points,
                std::vector<std::string> arguments)
{
    {
        std::ofstream file(folder.file("points.csv"));
        for (const auto& p : points)
            file << degrees(p[0]) << "," << degrees(p[1]) << "\n";
    }
    arguments.insert(arguments.begin(),
                     {"query", "--dem", dem.path, "--tile-size", "16", "--points", folder.file("points.csv")});
    return runHost(folder, arguments);
}

// The height column of each row, NaN where it is empty; checks the status says the same.
std::vector<double> heightsOf(const RunResult& run, size_t points)
{
    std::vector<double> heights;
    const auto rows = csvRows(run.out);
    EXPECT_EQ(rows.size(), points + 1) << run.err;
    for (size_t u = 1; u < rows.size(); ++u) {
        EXPECT_GE(rows[u].size(), 5u);
        if (rows[u].size() < 5)
            return heights;
        EXPECT_EQ(rows[u][2].empty(), rows[u][4] != "ok") << u;
        heights.push_back(rows[u][2].empty() ? std::nan("") : std::strtod(rows[u][2].c_str(), nullptr));
    }
    return heights;
}

TEST(QuerySamples, PointsOnPixelCentresAnswerThatPixelForSpacingsNotExactInBinary)
{
    // 1/1200 and 1/3600 degree pixels; every pixel centre, written as a user computes it from the
    // raster's corner, must answer that pixel in every sample, also on the raster's edges.
    TemporaryFolder folder;
    for (const double perDegree : {1200.0, 3600.0}) {
        SCOPED_TRACE(perDegree);
        const DemFile dem(folder, "dem.tif", 37, 21, 7.0 + 11.0 / perDegree, 46.0 - 3.0 / perDegree, perDegree);
        std::vector<std::array<double, 2>> points;
        for (int row = 0; row < dem.raster.height; ++row)
            for (int column = 0; column < dem.raster.width; ++column)
                points.push_back({dem.centreLongitude(column), dem.centreLatitude(row)});
        for (const char* sample : {"post", "drawn", "nearest"}) {
            SCOPED_TRACE(sample);
            const RunResult run = query(folder, dem, points, {"--sample", sample});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const std::vector<double> heights = heightsOf(run, points.size());
            ASSERT_EQ(heights.size(), points.size());
            int wrong = 0;
            for (size_t u = 0; u < points.size(); ++u) {
                const int column = int(u % size_t(dem.raster.width)), row = int(u / size_t(dem.raster.width));
                if (float(heights[u]) != float(dem.at(column, row)))
                    ++wrong;
            }
            EXPECT_EQ(wrong, 0) << "of " << points.size() << " pixel centres answered another pixel";
        }
    }
}

TEST(QuerySamples, NearestIsGdallocationinfosPixelAndDrawnIsTheTriangulatedSurface)
{
    TemporaryFolder folder;
    const DemFile dem(folder, "dem.tif", 45, 31, 12.0, 48.0, 1200.0, true);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> across(0.0, 1.0);
    std::vector<std::array<double, 2>> points;
    for (int k = 0; k < 300; ++k)
        points.push_back({dem.west + across(random) * dem.raster.width * dem.pixel,
                          dem.north - across(random) * dem.raster.height * dem.pixel});
    // Near the no-data pixel (6, 4), in each of the four cells around it: the triangles that have
    // it as a corner draw nothing.
    for (const auto& [dx, dy] :
         std::vector<std::array<double, 2>>{{0.3, 0.2}, {-0.4, 0.1}, {0.15, -0.1}, {-0.2, -0.15}})
        points.push_back({dem.centreLongitude(6) + dx * dem.pixel, dem.centreLatitude(4) - dy * dem.pixel});

    // GDAL's own answer: gdallocationinfo reads the points from its standard input.
    {
        std::ofstream file(folder.file("locations.txt"));
        for (const auto& p : points)
            file << degrees(p[0]) << " " << degrees(p[1]) << "\n";
    }
    const std::string command = "gdallocationinfo -valonly -geoloc '" + dem.path + "' < '" +
                                folder.file("locations.txt") + "' > '" + folder.file("gdal.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<double> gdal;
    {
        std::ifstream in(folder.file("gdal.txt"));
        for (std::string line; std::getline(in, line);)
            gdal.push_back(std::strtod(line.c_str(), nullptr));
    }
    ASSERT_EQ(gdal.size(), points.size());

    const RunResult nearest = query(folder, dem, points, {"--sample", "nearest"});
    ASSERT_EQ(nearest.exitCode, 0) << nearest.err;
    const std::vector<double> nearestHeights = heightsOf(nearest, points.size());
    const RunResult drawn = query(folder, dem, points, {});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    const std::vector<double> drawnHeights = heightsOf(drawn, points.size());
    ASSERT_EQ(nearestHeights.size(), points.size());
    ASSERT_EQ(drawnHeights.size(), points.size());
    int noData = 0;
    for (size_t u = 0; u < points.size(); ++u) {
        SCOPED_TRACE(degrees(points[u][0]) + "," + degrees(points[u][1]));
        if (gdal[u] == -9999.0)
            EXPECT_TRUE(std::isnan(nearestHeights[u])) << "no-data";
        else
            EXPECT_EQ(float(nearestHeights[u]), float(gdal[u]));
        const double expected = triangulated(
            dem, std::clamp(points[u][0], dem.centreLongitude(0), dem.centreLongitude(dem.raster.width - 1)),
            std::clamp(points[u][1], dem.centreLatitude(dem.raster.height - 1), dem.centreLatitude(0)));
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(drawnHeights[u])) << "a cell with a no-data corner draws nothing";
            ++noData;
            continue;
        }
        EXPECT_NEAR(drawnHeights[u], expected, 1e-4 * (1 + std::abs(expected)));
    }
    EXPECT_GE(noData, 4);
}

TEST(QuerySamples, TheFourRimsAnswerAlikeAndLongitudesAreTakenAcross180)
{
    // A raster from 179.5 to 180.5 degrees: points given at -179.x are the same ground as 180.x.
    TemporaryFolder folder;
    const double perDegree = 120.0;
    const DemFile dem(folder, "dem.tif", 120, 40, 179.5, 30.0, perDegree);
    const int lastColumn = dem.raster.width - 1, lastRow = dem.raster.height - 1;
    const double quarter = 0.25 * dem.pixel;
    struct Case
    {
        const char* name;
        double longitude, latitude;
        int column, row; // the pixel that answers every sample; -1: outside
    };
    const double middleLatitude = dem.centreLatitude(17);
    const double middleLongitude = dem.centreLongitude(33);
    const std::vector<Case> cases = {
        {"western rim", dem.west + quarter, middleLatitude, 0, 17},
        {"eastern rim", dem.west + 120 * dem.pixel - quarter, middleLatitude, lastColumn, 17},
        {"northern rim", middleLongitude, dem.north - quarter, 33, 0},
        {"southern rim", middleLongitude, dem.north - 40 * dem.pixel + quarter, 33, lastRow},
        {"south-western corner", dem.west, dem.north - 40 * dem.pixel, 0, lastRow},
        {"west of the raster", dem.west - quarter, middleLatitude, -1, -1},
        {"south of it", middleLongitude, dem.north - 40 * dem.pixel - quarter, -1, -1},
        {"-179.75 is 180.25", -179.75 + 0.5 * dem.pixel, middleLatitude, 90, 17},
        {"180.25 as given", 180.25 + 0.5 * dem.pixel, middleLatitude, 90, 17},
        {"-539.75 is 180.25", -539.75 + 0.5 * dem.pixel, middleLatitude, 90, 17},
        {"179.75 as given", 179.75 + 0.5 * dem.pixel, middleLatitude, 30, 17},
        {"-179.5 is 180.5, the eastern edge", -179.5, middleLatitude, lastColumn, 17},
        {"180.5 as given", 180.5, middleLatitude, lastColumn, 17},
        {"-179.49 is east of it", -179.49, middleLatitude, -1, -1},
    };
    std::vector<std::array<double, 2>> points;
    for (const Case& c : cases)
        points.push_back({c.longitude, c.latitude});
    for (const char* sample : {"post", "drawn", "nearest"}) {
        SCOPED_TRACE(sample);
        const RunResult run = query(folder, dem, points, {"--sample", sample});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto rows = csvRows(run.out);
        ASSERT_EQ(rows.size(), cases.size() + 1);
        for (size_t u = 0; u < cases.size(); ++u) {
            const Case& c = cases[u];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(std::strtod(rows[u + 1][0].c_str(), nullptr), c.longitude) << "printed as given";
            if (c.column < 0) {
                EXPECT_EQ(rows[u + 1][4], "outside");
                continue;
            }
            ASSERT_EQ(rows[u + 1][4], "ok");
            EXPECT_EQ(std::strtof(rows[u + 1][2].c_str(), nullptr), float(dem.at(c.column, c.row)));
        }
    }
}

TEST(QuerySamples, TheBuiltInTerrainAnswersOnItsWholeExtent)
{
    // Its posts run from the western and southern edges to a post inside the eastern and northern
    // ones: the corners answer as the posts beside them do, and a point beyond the east does not.
    TemporaryFolder folder;
    for (const char* sample : {"drawn", "post"}) {
        SCOPED_TRACE(sample);
        const RunResult run = runHost(folder, {"query", "--sample", sample, "--at", "10,30", "--at", "18,38", "--at",
                                               "17.9999,37.9999", "--at", "18.01,38"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto rows = csvRows(run.out);
        ASSERT_EQ(rows.size(), 5u);
        EXPECT_EQ(rows[1][4], "ok");
        EXPECT_EQ(rows[2][4], "ok");
        EXPECT_EQ(rows[3][4], "ok");
        EXPECT_EQ(rows[4][4], "outside");
    }
}

TEST(QuerySamples, ExtraColumnsOfAPointsFilePassThrough)
{
    TemporaryFolder folder;
    const DemFile dem(folder, "dem.tif", 20, 20, 3.0, 40.0, 1200.0);
    struct Case
    {
        const char* name;
        std::string file;
        std::vector<std::string> header; // the extra columns' names
        std::vector<std::vector<std::string>> extra;
    };
    const std::string a = degrees(dem.centreLongitude(2)) + "," + degrees(dem.centreLatitude(3));
    const std::string b = degrees(dem.centreLongitude(7)) + "," + degrees(dem.centreLatitude(1));
    const std::vector<Case> cases = {
        {"an id column named by the header",
         "longitude,latitude,id\n" + a + ",p1\n" + b + ",p2\n",
         {"id"},
         {{"p1"}, {"p2"}}},
        {"two columns without a header", a + ",7,x\n" + b + ",8,\n", {"column3", "column4"}, {{"7", "x"}, {"8", ""}}},
        {"none", "longitude,latitude\n" + a + "\n" + b + "\n", {}, {{}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream file(folder.file("points.csv"));
            file << c.file;
        }
        for (const bool json : {false, true}) {
            std::vector<std::string> arguments = {"query", "--dem", dem.path, "--points", folder.file("points.csv")};
            if (json)
                arguments.push_back("--json");
            const RunResult run = runHost(folder, arguments);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            if (json) {
                const nlohmann::json list = nlohmann::json::parse(run.out);
                ASSERT_EQ(list.size(), 2u);
                for (size_t u = 0; u < 2; ++u) {
                    EXPECT_EQ(list[u]["status"], "ok");
                    for (size_t k = 0; k < c.header.size(); ++k)
                        EXPECT_EQ(list[u][c.header[k]], c.extra[u][k]);
                }
                continue;
            }
            const auto rows = csvRows(run.out);
            ASSERT_EQ(rows.size(), 3u);
            std::vector<std::string> header = {"longitude", "latitude", "height", "level", "status"};
            header.insert(header.end(), c.header.begin(), c.header.end());
            EXPECT_EQ(rows[0], header);
            for (size_t u = 0; u < 2; ++u) {
                ASSERT_EQ(rows[u + 1].size(), header.size());
                EXPECT_EQ(rows[u + 1][4], "ok");
                EXPECT_EQ(std::vector<std::string>(rows[u + 1].begin() + 5, rows[u + 1].end()), c.extra[u]);
            }
        }
    }
    // Rows must have the columns the first line has.
    {
        std::ofstream file(folder.file("ragged.csv"));
        file << "longitude,latitude,id\n" << a << ",p1\n" << b << "\n";
    }
    const RunResult ragged = runHost(folder, {"query", "--dem", dem.path, "--points", folder.file("ragged.csv")});
    EXPECT_EQ(ragged.exitCode, 1);
    EXPECT_NE(ragged.err.find("ragged.csv:3: 2 columns where the header has 3"), std::string::npos) << ragged.err;
}
} // namespace

namespace
{
TEST(QuerySamples, DrawnHeightsArePicksHeightsWithinTheDepthResolution)
{
    // A rugged raster seen from above its middle: the ground a pick finds lies on the drawn
    // surface, off along its ray by what a 24-bit depth resolves. The picks stay within the inner
    // part of the finest level: in the band at its outer edge the terrain blends towards the
    // coarser level, so the drawn surface of the finest level is not what is drawn there.
    TemporaryFolder folder;
    const DemFile dem(folder, "dem.tif", 300, 300, 10.0, 45.15, 2000.0);
    const std::vector<std::string> view = {"--dem",        dem.path, "--camera", "10.075,45.075,1800", "--pitch=-50",
                                           "--heading=30", "--size", "160x120",  "--threads",          "2"};
    std::vector<std::array<int, 2>> pixels;
    for (int row = 10; row < 120; row += 17)
        for (int column = 7; column < 160; column += 19)
            pixels.push_back({column, row});
    std::vector<std::string> pick = {"pick", "--json"};
    pick.insert(pick.end(), view.begin(), view.end());
    for (const auto& [x, y] : pixels)
        pick.insert(pick.end(), {"--pixel", std::to_string(x) + "," + std::to_string(y)});
    const RunResult picked = runHost(folder, pick);
    ASSERT_EQ(picked.exitCode, 0) << picked.err;
    const nlohmann::json picks = nlohmann::json::parse(picked.out);
    ASSERT_EQ(picks.size(), pixels.size());

    std::vector<std::string> render = {"render", "--out", folder.file("out")};
    render.insert(render.end(), view.begin(), view.end());
    ASSERT_EQ(runHost(folder, render).exitCode, 0);
    const nlohmann::json summary = nlohmann::json::parse(readFile(folder.file("out/render.json")));
    const double scaleX = summary["worldScale"]["x"], scaleY = summary["worldScale"]["y"];
    const double nearPlane = summary["nearPlane"], farPlane = summary["farPlane"];
    const glm::dmat4 viewMatrix = matrixFromJson(summary["viewMatrix"]);
    const double originX = summary["renderSpace"]["origin"][0], originY = summary["renderSpace"]["origin"][1];

    // The steepest the triangles get, in metres per metre.
    double steepest = 0;
    for (int row = 0; row + 1 < dem.raster.height; ++row) {
        for (int column = 0; column + 1 < dem.raster.width; ++column) {
            const double h = dem.at(column, row);
            steepest = std::max({steepest, std::abs(dem.at(column + 1, row) - h) / (dem.pixel * std::abs(scaleX)),
                                 std::abs(dem.at(column, row + 1) - h) / (dem.pixel * std::abs(scaleY))});
        }
    }
    steepest *= std::sqrt(2.0);

    std::vector<std::array<double, 2>> points;
    std::vector<size_t> ground;
    for (size_t k = 0; k < picks.size(); ++k) {
        if (picks[k]["status"] != "ok")
            continue;
        points.push_back({picks[k]["longitude"].get<double>(), picks[k]["latitude"].get<double>()});
        ground.push_back(k);
    }
    ASSERT_GT(points.size(), 30u);
    const RunResult drawn = query(folder, dem, points, {});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    const std::vector<double> heights = heightsOf(drawn, points.size());
    ASSERT_EQ(heights.size(), points.size());
    for (size_t u = 0; u < points.size(); ++u) {
        const nlohmann::json& p = picks[ground[u]];
        SCOPED_TRACE(p.dump());
        const double t = p["distance"];
        const glm::dvec3 hit(points[u][0] * scaleX - originX, points[u][1] * scaleY - originY,
                             p["height"].get<double>());
        const double z = -(viewMatrix * glm::dvec4(hit, 1.0)).z;
        // How far a 24-bit depth moves the point along the ray; along it the height above the
        // surface changes by at most 1 + the steepest slope per metre.
        const double along =
            (8.0 * z * z * (1.0 / nearPlane - 1.0 / farPlane) * std::ldexp(1.0, -24) + 2e-5 * z) * t / z;
        EXPECT_NEAR(heights[u], p["height"].get<double>(), along * (1 + steepest) + 2e-3);
    }
}
} // namespace
