// What varn-terrain render's pictures show, measured on rasters made with GDAL and on the built-in
// terrain: imagery finer than its elevation model resolves at its own detail and shows the mean of
// its texels where a pixel covers many; multisampling brings the picture nearer to a supersampled
// one and leaves the depth outputs as they are; haze grows
// with the distance and is gone with --haze 0; the ground's colours follow the drawn height, show
// under transparent imagery, are dithered, and every level has its own colour in the legend.

#include "host/HostCommand.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vector>

using namespace Varn::HostTest;

namespace
{
// Runs `render` with `arguments` into the folder's `output` and returns its render.json.
nlohmann::json render(const TemporaryFolder& folder, const std::string& output, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "render");
    arguments.insert(arguments.end(), {"--out", folder.file(output), "--threads", "2"});
    const RunResult result = runHost(folder, arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string summary = readFile(folder.file(output + "/render.json"));
    return summary.empty() ? nlohmann::json::object() : nlohmann::json::parse(summary);
}

// The grey values (mean of red, green and blue) of the middle half of a picture.
std::vector<double> middleGreys(const TestRaster& picture)
{
    std::vector<double> greys;
    for (int row = picture.height / 4; row < picture.height * 3 / 4; ++row)
        for (int column = picture.width / 4; column < picture.width * 3 / 4; ++column)
            greys.push_back(
                (picture.pixel(column, row, 0) + picture.pixel(column, row, 1) + picture.pixel(column, row, 2)) / 3.0);
    std::sort(greys.begin(), greys.end());
    return greys;
}

// The spread between the darkest and the brightest tenth of the middle half.
double contrastOf(const TestRaster& picture)
{
    const std::vector<double> greys = middleGreys(picture);
    return greys[greys.size() * 9 / 10] - greys[greys.size() / 10];
}

// An RGB checker of black and white squares of `square` pixels.
TestRaster checker(int size, int square, double west, double north, double pixel)
{
    TestRaster raster;
    raster.width = raster.height = size;
    raster.bands = 3;
    raster.bytes = true;
    raster.geoTransform[0] = west;
    raster.geoTransform[1] = pixel;
    raster.geoTransform[3] = north;
    raster.geoTransform[5] = -pixel;
    for (int row = 0; row < size; ++row)
        for (int column = 0; column < size; ++column)
            for (int band = 0; band < 3; ++band)
                raster.pixels.push_back(((row / square + column / square) % 2) ? 255.0 : 0.0);
    return raster;
}

double linear(double byte)
{
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double encoded(double light)
{
    return 255.0 * (light <= 0.0031308 ? light * 12.92 : 1.055 * std::pow(light, 1.0 / 2.4) - 0.055);
}

// The share of pixels of `picture` whose largest channel differs by more than 16/255 from the mean
// light of the `factor` x `factor` pixels of `reference` over it; with `distance` (the picture's
// depth.tif) only of the pixels whose ground lies `nearest` to `farthest` metres away.
double shareOffSupersampled(const TestRaster& picture, const TestRaster& reference, int factor,
                            const TestRaster* distance = nullptr, double nearest = 0, double farthest = 0)
{
    int off = 0, counted = 0;
    for (int row = 0; row < picture.height; ++row)
        for (int column = 0; column < picture.width; ++column) {
            if (distance && !(distance->pixel(column, row) >= nearest && distance->pixel(column, row) < farthest))
                continue;
            ++counted;
            double worst = 0;
            for (int band = 0; band < 3; ++band) {
                double sum = 0;
                for (int y = 0; y < factor; ++y)
                    for (int x = 0; x < factor; ++x)
                        sum += linear(reference.pixel(column * factor + x, row * factor + y, band));
                worst = std::max(worst, std::fabs(picture.pixel(column, row, band) - encoded(sum / (factor * factor))));
            }
            off += worst > 16.0 ? 1 : 0;
        }
    return counted > 0 ? double(off) / counted : 1.0;
}

TestRaster flat(int size, double west, double north, double pixel, double height)
{
    TestRaster raster = makeElevation(size, size, west, north, pixel);
    std::fill(raster.pixels.begin(), raster.pixels.end(), height);
    return raster;
}
} // namespace

TEST(RenderPicture, ImageryEightTimesFinerThanItsElevationResolvesAtTheFinestLevel)
{
    // A flat elevation model of 111 m posts under an orthophoto of 14 m pixels, a checker of
    // 28 m squares: at 300 m above it a pixel of the orthophoto spans about 19 pixels of the
    // picture, so its squares must show at the contrast of the orthophoto itself. At the elevation
    // model's own detail every post averages 8 x 8 pixels, 4 black and 4 white squares: grey.
    const double west = 10.0, north = 45.064, pixel = 0.001;
    TemporaryFolder folder;
    writeGeoTiff(folder.file("dem.tif"), flat(64, west, north, pixel, 50.0));
    writeGeoTiff(folder.file("ortho.tif"), checker(512, 2, west, north, pixel / 8));
    TestRaster white = checker(64, 64, west, north, pixel);
    std::fill(white.pixels.begin(), white.pixels.end(), 255.0);
    writeGeoTiff(folder.file("white.tif"), white);
    const std::vector<std::string> view = {
        "--dem", folder.file("dem.tif"), "--camera", "10.032,45.032,350", "--pitch", "-90", "--size", "320x240"};
    auto withImagery = [&](const std::string& imagery, std::vector<std::string> more) {
        std::vector<std::string> arguments = view;
        arguments.insert(arguments.end(), {"--imagery", folder.file(imagery)});
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    // The source's contrast as drawn: white under the same light, against black.
    render(folder, "white", withImagery("white.tif", {}));
    const double source = middleGreys(readRaster(folder.file("white/view.png"))).back();
    ASSERT_GT(source, 100.0);

    const nlohmann::json chosen = render(folder, "chosen", withImagery("ortho.tif", {}));
    ASSERT_EQ(chosen["imageryDetail"].size(), 1u);
    EXPECT_EQ(chosen["imageryDetail"][0]["detail"], 8);
    EXPECT_NEAR(chosen["imageryDetail"][0]["ownDetail"].get<double>(), 8.0, 1e-9);
    EXPECT_EQ(chosen["imageryDetail"][0]["limitedBy"], "own detail");
    EXPECT_GE(contrastOf(readRaster(folder.file("chosen/view.png"))), 0.8 * source);

    // --imagery-detail overrides the choice; at the elevation's detail the checker is grey.
    const nlohmann::json coarse = render(folder, "coarse", withImagery("ortho.tif", {"--imagery-detail", "1"}));
    EXPECT_EQ(coarse["imageryDetail"][0]["detail"], 1);
    EXPECT_EQ(coarse["imageryDetail"][0]["limitedBy"], "--imagery-detail");
    EXPECT_LT(contrastOf(readRaster(folder.file("coarse/view.png"))), 0.2 * source);

    // A budget that holds the tiles of one detail but not of the next stops there.
    const nlohmann::json budget =
        render(folder, "budget", withImagery("ortho.tif", {"--memory-budget", "1", "--tile-size", "64"}));
    EXPECT_LT(budget["imageryDetail"][0]["detail"].get<int>(), 8);
    EXPECT_EQ(budget["imageryDetail"][0]["limitedBy"], "memory budget");

    std::vector<std::string> refusedArguments = withImagery("ortho.tif", {"--imagery-detail", "3"});
    refusedArguments.insert(refusedArguments.begin(), "render");
    const RunResult refused = runHost(folder, refusedArguments);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("power of two"), std::string::npos) << refused.err;
}

TEST(RenderPicture, MultisamplingNearsTheSupersampledPictureAndKeepsTheDepthExact)
{
    // The built-in terrain's default view: far hills, a horizon against the sky, triangles smaller
    // than a pixel in the distance. The reference is the same view at 4 x 4 the pixels, averaged
    // in linear light.
    TemporaryFolder folder;
    // Without haze, whose softer contrast would hide what it measures.
    render(folder, "reference", {"--size", "960x540", "--samples", "1", "--haze", "0"});
    const nlohmann::json single = render(folder, "single", {"--size", "240x135", "--samples", "1", "--haze", "0"});
    const nlohmann::json four = render(folder, "four", {"--size", "240x135", "--samples", "4", "--haze", "0"});
    EXPECT_EQ(four["samples"], 4);
    const TestRaster reference = readRaster(folder.file("reference/view.png"));
    const double before = shareOffSupersampled(readRaster(folder.file("single/view.png")), reference, 4);
    const double after = shareOffSupersampled(readRaster(folder.file("four/view.png")), reference, 4);
    EXPECT_GT(before, 0.003);
    EXPECT_LT(after, 0.6 * before) << "single " << before << ", four samples " << after;
    EXPECT_EQ(readFile(folder.file("four/depth.tif")), readFile(folder.file("single/depth.tif")));

    std::vector<std::string> refused = {"render", "--size", "64x36", "--samples", "3", "--out", folder.file("x")};
    const RunResult run = runHost(folder, refused);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("--samples takes 1, 2, 4 or 8"), std::string::npos) << run.err;
}

TEST(RenderPicture, DistantImageryShowsTheMeanOfTheGroundUnderEachPixel)
{
    // A plain of 22 m posts under imagery twice as fine, a checker of 2-pixel squares (22 m), seen
    // from 150 m above its southern edge, 5 degrees down: 0.5 to 3 km away a pixel of the small
    // picture covers up to some 15 imagery texels along the view. Read at the pixel's centre, the
    // texels alias into moire (about two thirds of those pixels off the supersampled picture,
    // also with 4 samples, which only smooth edges); filtered over the footprint a pixel shows
    // their mean. The reference is the same view at 4 x 4 the pixels, averaged in linear light.
    const double west = 10.0, pixel = 0.0002, north = 45.0 + 512 * pixel;
    TemporaryFolder folder;
    writeGeoTiff(folder.file("dem.tif"), flat(512, west, north, pixel, 50.0));
    writeGeoTiff(folder.file("imagery.tif"), checker(1024, 2, west, north, pixel / 2));
    const std::vector<std::string> view = {"--dem",     folder.file("dem.tif"),
                                           "--imagery", folder.file("imagery.tif"),
                                           "--camera",  "10.05,45.002,150",
                                           "--heading", "0",
                                           "--pitch",   "-5",
                                           "--haze",    "0"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments = view;
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    const nlohmann::json chosen = render(folder, "reference", with({"--size", "960x540", "--samples", "1"}));
    ASSERT_EQ(chosen["imageryDetail"][0]["detail"], 2);
    render(folder, "single", with({"--size", "240x135", "--samples", "1"}));
    render(folder, "four", with({"--size", "240x135", "--samples", "4"}));
    const TestRaster reference = readRaster(folder.file("reference/view.png"));
    const TestRaster distance = readRaster(folder.file("single/depth.tif"));
    int inBand = 0;
    for (double metres : distance.pixels)
        inBand += metres >= 500 && metres < 3000 ? 1 : 0;
    ASSERT_GT(inBand, 2000);
    for (const char* picture : {"single", "four"}) {
        SCOPED_TRACE(picture);
        const TestRaster drawn = readRaster(folder.file(std::string(picture) + "/view.png"));
        EXPECT_LT(shareOffSupersampled(drawn, reference, 4, &distance, 500, 3000), 0.15);
        // Near ground, within a texel a pixel, stays as sharp as the supersampled picture.
        EXPECT_LT(shareOffSupersampled(drawn, reference, 4, &distance, 0, 500), 0.05);
    }
}

TEST(RenderPicture, HazeGrowsWithTheDistanceAndIsOffWithHazeZero)
{
    // A flat plain of one colour 55 km across, seen from 100 m above its middle through a narrow
    // field of view, looking away from the sun: without haze every pixel of the ground has the same colour; with it the
    // ground's colour moves towards the sky's the farther it lies.
    const double west = 10.0, north = 45.25, pixel = 0.0025;
    TemporaryFolder folder;
    writeGeoTiff(folder.file("dem.tif"), flat(200, west, north, pixel, 20.0));
    const std::vector<std::string> view = {"--dem",     folder.file("dem.tif"),
                                           "--camera",  "10.25,45.0,120",
                                           "--heading", "300",
                                           "--pitch",   "-2",
                                           "--fov",     "20",
                                           "--size",    "240x160",
                                           "--samples", "1"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments = view;
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    const nlohmann::json off = render(folder, "off", with({"--haze", "0"}));
    const nlohmann::json hazy = render(folder, "hazy", with({"--haze", "20"}));
    EXPECT_EQ(hazy["haze"]["visibilityKm"], 20.0);
    const TestRaster clear = readRaster(folder.file("off/view.png"));
    const TestRaster hazed = readRaster(folder.file("hazy/view.png"));
    const TestRaster distance = readRaster(folder.file("off/depth.tif"));
    ASSERT_EQ(readFile(folder.file("off/depth.tif")), readFile(folder.file("hazy/depth.tif")));

    // Mean change per band of distance, out to 20 km (the plain's edge, where it fades out, lies
    // 27 km and more away).
    const std::vector<double> bands = {300, 600, 1000, 2000, 4000, 8000, 14000, 20000};
    std::vector<double> change(bands.size() - 1, 0.0), count(bands.size() - 1, 0.0);
    std::array<double, 3> ground{};
    bool groundSeen = false;
    for (int row = 0; row < clear.height; ++row)
        for (int column = 0; column < clear.width; ++column) {
            const double d = distance.pixel(column, row);
            if (std::isnan(d) || d > bands.back())
                continue;
            if (!groundSeen) {
                ground = {clear.pixel(column, row, 0), clear.pixel(column, row, 1), clear.pixel(column, row, 2)};
                groundSeen = true;
            }
            for (int band = 0; band < 3; ++band) {
                ASSERT_NEAR(clear.pixel(column, row, band), ground[size_t(band)], 1.0)
                    << "without haze the plain has one colour; pixel " << column << ", " << row;
            }
            for (size_t k = 0; k + 1 < bands.size(); ++k) {
                if (d >= bands[k] && d < bands[k + 1]) {
                    for (int band = 0; band < 3; ++band)
                        change[k] += std::fabs(hazed.pixel(column, row, band) - clear.pixel(column, row, band));
                    count[k] += 3;
                }
            }
        }
    for (size_t k = 0; k < change.size(); ++k) {
        ASSERT_GT(count[k], 0) << "no ground between " << bands[k] << " and " << bands[k + 1] << " m";
        change[k] /= count[k];
        if (k > 0) {
            EXPECT_GE(change[k], change[k - 1]) << "at " << bands[k] << " m";
        }
    }
    EXPECT_LT(change.front(), 0.25 * change.back());
    EXPECT_GT(change.back(), 40.0);
}

// Largest difference of any channel between two pictures of one size.
double largestDifference(const TestRaster& a, const TestRaster& b)
{
    double largest = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        largest = std::max(largest, std::fabs(a.pixels[i] - b.pixels[i]));
    return a.pixels.size() == b.pixels.size() ? largest : 1e9;
}

TEST(RenderPicture, TheHeightColoursFollowTheDrawnHeightAlsoUnderTransparentImagery)
{
    // The same ground three ways: a plain at 914.4 m in metres; the same plain stored in feet
    // (3000) and drawn with --height-scale 0.3048, which must be coloured by its drawn height,
    // not as 3000 m of snow; the metre plain under an orthophoto that is transparent everywhere.
    const double west = 10.0, north = 45.064, pixel = 0.001;
    TemporaryFolder folder;
    writeGeoTiff(folder.file("metres.tif"), flat(64, west, north, pixel, 914.4));
    writeGeoTiff(folder.file("feet.tif"), flat(64, west, north, pixel, 3000.0));
    TestRaster clear = checker(64, 8, west, north, pixel);
    clear.bands = 4;
    clear.pixels.assign(size_t(64 * 64 * 4), 0.0);
    writeGeoTiff(folder.file("clear.tif"), clear);
    const std::vector<std::string> view = {"--camera", "10.032,45.032,1900", "--pitch", "-60", "--size", "160x120"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), view.begin(), view.end());
        return more;
    };
    render(folder, "metres", with({"--dem", folder.file("metres.tif")}));
    render(folder, "feet", with({"--dem", folder.file("feet.tif"), "--height-scale", "0.3048"}));
    render(folder, "clear", with({"--dem", folder.file("metres.tif"), "--imagery", folder.file("clear.tif")}));
    render(folder, "snow", with({"--dem", folder.file("feet.tif")}));
    const TestRaster metres = readRaster(folder.file("metres/view.png"));
    EXPECT_LE(largestDifference(readRaster(folder.file("feet/view.png")), metres), 1.0);
    EXPECT_LE(largestDifference(readRaster(folder.file("clear/view.png")), metres), 1.0);
    // The stored 3000 drawn as 3000 m is nearly white: the comparison above sees the ramp.
    EXPECT_GT(largestDifference(readRaster(folder.file("snow/view.png")), metres), 60.0);
}

TEST(RenderPicture, EveryLevelHasItsOwnColourInTheLegendAndGradientsAreDithered)
{
    // The built-in terrain seen from high above towards its horizon, the sun at the zenith and no haze, so that each
    // level's pixels show its legend colour times the shading of the slopes.
    TemporaryFolder folder;
    const nlohmann::json summary = render(
        folder, "levels",
        {"--level-colors", "--haze", "0", "--sun", "0,90", "--pitch", "-12", "--size", "320x180", "--samples", "1"});
    ASSERT_TRUE(summary.contains("levelColours"));
    const nlohmann::json& levels = summary["levelColours"]["levels"];
    ASSERT_EQ(levels.size(), summary["levelCount"].get<size_t>());
    std::vector<std::array<double, 3>> legend;
    for (const nlohmann::json& entry : levels)
        legend.push_back({entry[0].get<double>(), entry[1].get<double>(), entry[2].get<double>()});
    legend.push_back({summary["levelColours"]["base"][0].get<double>(),
                      summary["levelColours"]["base"][1].get<double>(),
                      summary["levelColours"]["base"][2].get<double>()});
    for (size_t a = 0; a < legend.size(); ++a)
        for (size_t b = a + 1; b < legend.size(); ++b) {
            double distance = 0;
            for (int channel = 0; channel < 3; ++channel)
                distance = std::max(distance, std::fabs(legend[a][size_t(channel)] - legend[b][size_t(channel)]));
            EXPECT_GE(distance, 24.0) << "entries " << a << " and " << b;
        }

    // Each ground pixel is a legend colour darkened by the slope's shading: its channels keep the
    // entry's proportions. Every pixel finds its entry, and several levels are seen.
    const TestRaster picture = readRaster(folder.file("levels/view.png"));
    const TestRaster distance = readRaster(folder.file("levels/depth.tif"));
    std::vector<int> seen(legend.size(), 0);
    int ground = 0, unmatched = 0;
    for (int row = 0; row < picture.height; ++row)
        for (int column = 0; column < picture.width; ++column) {
            if (std::isnan(distance.pixel(column, row)))
                continue;
            ++ground;
            const std::array<double, 3> drawn = {linear(picture.pixel(column, row, 0)),
                                                 linear(picture.pixel(column, row, 1)),
                                                 linear(picture.pixel(column, row, 2))};
            size_t best = 0;
            double bestError = 1e9;
            for (size_t k = 0; k < legend.size(); ++k) {
                const std::array<double, 3> entry = {linear(legend[k][0]), linear(legend[k][1]), linear(legend[k][2])};
                const double light = (drawn[0] + drawn[1] + drawn[2]) / (entry[0] + entry[1] + entry[2]);
                double error = 0;
                for (int channel = 0; channel < 3; ++channel)
                    error = std::max(
                        error, std::fabs(encoded(entry[size_t(channel)] * light) - encoded(drawn[size_t(channel)])));
                if (error < bestError) {
                    bestError = error;
                    best = k;
                }
            }
            if (bestError > 6.0)
                ++unmatched;
            else
                ++seen[best];
        }
    ASSERT_GT(ground, 1000);
    EXPECT_LT(unmatched, ground / 100) << "of " << ground << " ground pixels";
    EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](int count) { return count > 50; }), 3);

    // The sky is a smooth gradient, mostly from the horizon up: undithered, nearly every pixel has
    // the colour of its neighbour to the right (94 % of them here); dithered, few do (under 20 %).
    int pairs = 0, equal = 0;
    for (int row = 0; row < picture.height; ++row)
        for (int column = 0; column + 1 < picture.width; ++column) {
            if (!std::isnan(distance.pixel(column, row)) || !std::isnan(distance.pixel(column + 1, row)))
                continue;
            ++pairs;
            bool same = true;
            for (int channel = 0; channel < 3; ++channel)
                same = same && picture.pixel(column, row, channel) == picture.pixel(column + 1, row, channel);
            equal += same ? 1 : 0;
        }
    ASSERT_GT(pairs, 2000);
    EXPECT_LT(equal, pairs / 2) << equal << " of " << pairs << " neighbouring sky pixels are equal";
}

TEST(RenderPicture, TheDrawnSeaHasTheSpectrumsSignificantWaveHeight)
{
    // Deep water everywhere, seen straight down from 300 m: the distance along the view axis of
    // each pixel is the camera's height less the drawn surface's, so depth.tif gives the drawn
    // heights. The ocean asks for the Pierson-Moskowitz sea of its peak period: significant
    // height 4 sigma = 0.161 g / omega_p^2, of the default 6 s or of the period a wind raises
    // (omega_p = 0.877 g / U). One picture spans 346 m, six peak wavelengths of the default sea;
    // the 15 m/s sea's waves are 187 m long on a patch of 1.5 km, so its heights are taken from
    // a grid of pictures 500 m apart.
    struct Sea
    {
        const char* name;
        std::vector<std::string> options;
        double peakPeriod;
        int picturesPerSide;
    };
    const double g = 9.81, cameraHeight = 300.0, spacing = 500.0;
    const Sea seas[] = {{"default", {}, 6.0, 1},
                        {"wind 15 m/s", {"--wind", "15,250"}, 2.0 * M_PI * 15.0 / (0.877 * g), 3}};
    // 2 m posts, so that the finest level's mesh follows the waves' heights; 4 km a side.
    const double west = 10.0, north = 45.03686, pixel = 0.00002;
    const double middleLongitude = west + 1024 * pixel, middleLatitude = north - 1024 * pixel;
    TemporaryFolder folder;
    writeGeoTiff(folder.file("sea.tif"), flat(2048, west, north, pixel, -200.0));
    const double metresPerDegree = 6371008.8 * M_PI / 180.0;
    for (const Sea& sea : seas) {
        SCOPED_TRACE(sea.name);
        const double peakFrequency = 2.0 * M_PI / sea.peakPeriod;
        const double expected = 0.161 * g / (peakFrequency * peakFrequency);
        double sum = 0, squares = 0;
        int64_t count = 0;
        for (int i = 0; i < sea.picturesPerSide; ++i) {
            for (int j = 0; j < sea.picturesPerSide; ++j) {
                const double east = (i - 0.5 * (sea.picturesPerSide - 1)) * spacing;
                const double northward = (j - 0.5 * (sea.picturesPerSide - 1)) * spacing;
                char camera[96];
                std::snprintf(camera, sizeof(camera), "%.7f,%.7f,%g",
                              middleLongitude + east / (metresPerDegree * std::cos(middleLatitude * M_PI / 180.0)),
                              middleLatitude + northward / metresPerDegree, cameraHeight);
                const std::string name = "sea" + std::to_string(i) + std::to_string(j);
                std::vector<std::string> options = {"--dem",   folder.file("sea.tif"),
                                                    "--ocean", "--time",
                                                    "3",       "--camera",
                                                    camera,    "--pitch",
                                                    "-90",     "--size",
                                                    "400x400", "--samples",
                                                    "1",       "--haze",
                                                    "0"};
                options.insert(options.end(), sea.options.begin(), sea.options.end());
                render(folder, name, options);
                const TestRaster distance = readRaster(folder.file(name + "/depth.tif"));
                for (double d : distance.pixels) {
                    ASSERT_FALSE(std::isnan(d));
                    sum += cameraHeight - d;
                    squares += (cameraHeight - d) * (cameraHeight - d);
                    ++count;
                }
            }
        }
        const double mean = sum / double(count);
        const double drawn = 4.0 * std::sqrt(squares / double(count) - mean * mean);
        EXPECT_NEAR(drawn, expected, 0.1 * expected) << "significant height drawn " << drawn << " m";
    }
}
