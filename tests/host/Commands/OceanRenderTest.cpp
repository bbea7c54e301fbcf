// varn-terrain render --ocean end to end, on the OpenGL device, over a GDAL-made coast whose
// ground rises from 30 m below sea level in the west to 30 m above it in the east: water only
// where the ground lies below sea level, no error in the logs, the same sea for the same time in
// every run while the frames of an animation differ, and a sea that does not repeat after one
// wave patch.

#include "host/HostCommand.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Varn::HostTest;

namespace
{
constexpr double West = 7.0, North = 46.0, Pixel = 0.001;
constexpr int Width = 400, Height = 300;

// The ground: a shoreline that winds north-south around longitude 7.2.
double coast(double longitude, double latitude)
{
    const double shore = 7.2 + 0.03 * std::sin((latitude - 45.85) * 40.0);
    return 30.0 * std::tanh((longitude - shore) / 0.02);
}

struct Picture
{
    TestRaster view;
    TestRaster depth;
    nlohmann::json summary;
};

// A downward view from 6000 m over the middle unless `extra` names another camera.
Picture render(const TemporaryFolder& folder, const std::string& name, std::vector<std::string> extra)
{
    std::vector<std::string> arguments = {"render", "--dem", folder.file("coast.tif"), "--size", "160x120", "--threads",
                                          "2",      "--out", folder.file(name)};
    if (std::find(extra.begin(), extra.end(), "--camera") == extra.end())
        arguments.insert(arguments.end(), {"--camera", "7.2,45.85,6000", "--pitch", "-90"});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const RunResult run = runHost(folder, arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("error"), std::string::npos) << run.err;
    Picture picture;
    picture.view = readRaster(folder.file(name + "/view.png"));
    picture.depth = readRaster(folder.file(name + "/depth.tif"));
    picture.summary = nlohmann::json::parse(readFile(folder.file(name + "/render.json")));
    return picture;
}

bool samePixels(const TestRaster& a, const TestRaster& b)
{
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}
} // namespace

TEST(OceanRender, WaterOnlyWhereTheGroundLiesBelowSeaLevel)
{
    TemporaryFolder folder;
    TestRaster raster = makeElevation(Width, Height, West, North, Pixel);
    for (int row = 0; row < Height; ++row)
        for (int column = 0; column < Width; ++column)
            raster.pixels[size_t(row) * Width + column] =
                coast(West + (column + 0.5) * Pixel, North - (row + 0.5) * Pixel);
    writeGeoTiff(folder.file("coast.tif"), raster);

    const Picture land = render(folder, "land", {});
    const Picture sea = render(folder, "sea", {"--ocean", "--time", "4", "--wind", "9,250"});
    ASSERT_EQ(sea.view.bands, 3);
    ASSERT_TRUE(land.summary["settled"].get<bool>());
    ASSERT_TRUE(sea.summary["settled"].get<bool>());

    // Each pixel's ground from the terrain's own depth along its ray (render.json's matrices).
    const nlohmann::json& summary = land.summary;
    const double scaleX = summary["worldScale"]["x"], scaleY = summary["worldScale"]["y"];
    const double originX = summary["renderSpace"]["origin"][0], originY = summary["renderSpace"]["origin"][1];
    const glm::dmat4 viewMatrix = matrixFromJson(summary["viewMatrix"]);
    const glm::dmat4 inverse = glm::inverse(matrixFromJson(summary["projectionMatrix"]) * viewMatrix);
    const glm::dvec3 eye = glm::dvec3(glm::inverse(viewMatrix) * glm::dvec4(0, 0, 0, 1));
    int seaPixels = 0, waterOverSea = 0, landPixels = 0, waterOverLand = 0;
    for (int row = 0; row < land.view.height; ++row) {
        for (int column = 0; column < land.view.width; ++column) {
            const double distance = land.depth.pixel(column, row);
            ASSERT_FALSE(std::isnan(distance));
            const glm::dvec4 ndc(2.0 * (column + 0.5) / land.view.width - 1.0,
                                 1.0 - 2.0 * (row + 0.5) / land.view.height, 0.5, 1.0);
            const glm::dvec4 far = inverse * ndc;
            const glm::dvec3 direction = glm::dvec3(far) / far.w - eye;
            const double along = -(viewMatrix * glm::dvec4(direction, 0.0)).z;
            const glm::dvec3 ground = eye + direction * (distance / along);
            const double height = coast((ground.x + originX) / scaleX, (ground.y + originY) / scaleY);
            double change = 0;
            for (int band = 0; band < 3; ++band)
                change =
                    std::max(change, std::fabs(sea.view.pixel(column, row, band) - land.view.pixel(column, row, band)));
            const bool water = change > 6;
            // Within 3 m of sea level the drawn ground is a blend of posts: neither side is sure.
            if (height < -3) {
                ++seaPixels;
                waterOverSea += water ? 1 : 0;
            } else if (height > 3) {
                ++landPixels;
                waterOverLand += water ? 1 : 0;
            }
        }
    }
    ASSERT_GT(seaPixels, 160 * 120 / 5);
    ASSERT_GT(landPixels, 160 * 120 / 5);
    EXPECT_EQ(waterOverLand, 0);
    EXPECT_GT(waterOverSea, seaPixels * 99 / 100);
}

TEST(OceanRender, TheSameTimeGivesTheSameSeaAndTheFramesOfAnAnimationMove)
{
    TemporaryFolder folder;
    TestRaster raster = makeElevation(Width, Height, West, North, Pixel);
    for (double& value : raster.pixels)
        value = -20.0;
    writeGeoTiff(folder.file("coast.tif"), raster);
    const std::vector<std::string> ocean = {"--ocean", "--time", "2.5", "--camera", "7.2,45.85,40", "--pitch", "-30"};
    std::vector<std::string> animated = ocean;
    animated.insert(animated.end(), {"--frames-out", "3", "--fps", "4"});
    const Picture first = render(folder, "first", ocean);
    const Picture again = render(folder, "again", animated);
    EXPECT_TRUE(samePixels(first.view, again.view));
    std::vector<TestRaster> frames;
    for (const char* name : {"frame_0000.png", "frame_0001.png", "frame_0002.png"}) {
        ASSERT_TRUE(std::filesystem::exists(folder.file(std::string("again/") + name))) << name;
        frames.push_back(readRaster(folder.file(std::string("again/") + name)));
    }
    EXPECT_TRUE(samePixels(frames[0], again.view));
    EXPECT_FALSE(samePixels(frames[0], frames[1]));
    EXPECT_FALSE(samePixels(frames[1], frames[2]));
}

TEST(OceanRender, TheSeaDoesNotRepeatAfterOneWavePatch)
{
    // The default sea: peak period 6 s, so a peak wavelength of g T^2 / 2 pi = 56.19 m and a wave
    // patch of the 8 wavelengths nearest the requested 500 m: L = 449.50 m. Seen straight down
    // from 1500 m at 1280 x 720 (60 degrees high: 2.406 m a pixel), the picture spans 6.9 x 3.9
    // patches. With the patch read once the brightness at one patch's lag east, north or
    // diagonally correlated 0.62 to 0.66 with itself; the blended turned layer and the detail
    // layer leave nearly nothing of that, and no lag up to two patches stands out either.
    TemporaryFolder folder;
    const double west = 10.0, north = 45.1, pixel = 0.0001;
    TestRaster raster = makeElevation(1000, 1000, west, north, pixel);
    std::fill(raster.pixels.begin(), raster.pixels.end(), -200.0);
    writeGeoTiff(folder.file("sea.tif"), raster);
    const RunResult run = runHost(folder, {"render", "--dem", folder.file("sea.tif"), "--ocean", "--time", "2",
                                           "--camera", "10.05,45.05,1500", "--pitch", "-90", "--samples", "1", "--haze",
                                           "0", "--out", folder.file("sea")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const TestRaster view = readRaster(folder.file("sea/view.png"));
    ASSERT_EQ(view.width, 1280);
    std::vector<double> brightness(size_t(view.width) * size_t(view.height));
    double mean = 0;
    for (int row = 0; row < view.height; ++row) {
        for (int column = 0; column < view.width; ++column) {
            double sum = 0;
            for (int band = 0; band < 3; ++band)
                sum += view.pixel(column, row, band);
            brightness[size_t(row) * size_t(view.width) + size_t(column)] = sum;
            mean += sum;
        }
    }
    mean /= double(brightness.size());
    auto correlation = [&](int dx, int dy) {
        double product = 0, a2 = 0, b2 = 0;
        for (int row = 0; row + dy < view.height; ++row) {
            for (int column = std::max(0, -dx); column < view.width && column + dx < view.width; ++column) {
                const double a = brightness[size_t(row) * size_t(view.width) + size_t(column)] - mean;
                const double b = brightness[size_t(row + dy) * size_t(view.width) + size_t(column + dx)] - mean;
                product += a * b;
                a2 += a * a;
                b2 += b * b;
            }
        }
        return product / std::sqrt(a2 * b2);
    };
    const double metresPerPixel = 2.0 * 1500.0 * std::tan(M_PI / 6.0) / 720.0;
    const int patch = int(std::lround(8.0 * 9.80665 * 36.0 / (2.0 * M_PI) / metresPerPixel));
    ASSERT_EQ(patch, 187);
    EXPECT_LT(correlation(patch, 0), 0.2);
    EXPECT_LT(correlation(0, patch), 0.2);
    EXPECT_LT(correlation(patch, patch), 0.2);
    EXPECT_LT(correlation(-patch, patch), 0.2);
    // The pattern has structure at short lags, and no lag out to two patches east repeats it.
    EXPECT_GT(correlation(1, 0), 0.3);
    double largest = -1;
    for (int lag = 20; lag <= 2 * patch; ++lag)
        largest = std::max(largest, correlation(lag, 0));
    EXPECT_LT(largest, 0.25);
}

TEST(OceanRender, OceanOptionsAreReadOrRefused)
{
    TemporaryFolder folder;
    writeGeoTiff(folder.file("coast.tif"), makeElevation(40, 30, West, North, Pixel));
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--ocean", "--wind", "9"},
                                                  {"--ocean", "--wind", "0,90"},
                                                  {"--ocean", "--time", "-1"},
                                                  {"--ocean", "--frames-out", "2", "--fps", "0"},
                                                  {"--frames-out", "2"}}) {
        std::vector<std::string> arguments = {"render", "--dem", folder.file("coast.tif"), "--out", folder.file("o")};
        arguments.insert(arguments.end(), wrong.begin(), wrong.end());
        const RunResult run = runHost(folder, arguments);
        EXPECT_EQ(run.exitCode, 1) << wrong.back() << ": " << run.err;
        EXPECT_EQ(run.err.rfind("varn-terrain: ", 0), 0u) << run.err;
    }
}
