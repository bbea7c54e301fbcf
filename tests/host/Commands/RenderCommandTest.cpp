// varn-terrain render end to end, on the OpenGL device: the depth of a GDAL-made plane against
// the analytic depth along each pixel's ray as render.json describes it, and a noise terrain with
// imagery that covers every pixel of a downward view, without an error in the logs.

#include "host/HostCommand.h"

#include <array>
#include <cmath>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Varn::HostTest;

namespace
{
// Runs `render` with `arguments` into the folder's "out" and returns its render.json.
nlohmann::json runRender(const TemporaryFolder& folder, std::vector<std::string> arguments, RunResult& result)
{
    arguments.insert(arguments.begin(), "render");
    arguments.insert(arguments.end(), {"--out", folder.file("out"), "--threads", "2"});
    result = runHost(folder, arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string summary = readFile(folder.file("out/render.json"));
    if (summary.empty()) {
        ADD_FAILURE() << "no render.json: " << result.err;
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(summary);
}

} // namespace

TEST(RenderCommand, DepthOfAPlaneIsItsDistanceAlongTheViewAxis)
{
    // h = a (lon - west) + b (lat - south) + c, written by GDAL at the pixel centres.
    const double west = 10.0, north = 45.1, pixel = 0.0005;
    const int width = 300, height = 200;
    const double south = north - height * pixel;
    const double a = 4000.0, b = -3000.0, c = 400.0;
    auto plane = [&](double longitude, double latitude) { return a * (longitude - west) + b * (latitude - south) + c; };
    TemporaryFolder folder;
    TestRaster raster = makeElevation(width, height, west, north, pixel);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            raster.pixels[size_t(row) * width + column] =
                plane(west + (column + 0.5) * pixel, north - (row + 0.5) * pixel);
    writeGeoTiff(folder.file("plane.tif"), raster);

    struct Case
    {
        const char* name;
        std::vector<std::string> view;
    };
    const Case cases[] = {
        {"downward", {"--camera", "10.07,45.05,3000", "--pitch", "-90"}},
        {"oblique", {"--camera", "10.03,45.02,1800", "--heading=50", "--pitch=-35"}},
        {"looking at a point", {"--camera", "10.12,45.08,2500", "--look-at", "10.08,45.04,300"}},
    };
    for (const Case& view : cases) {
        SCOPED_TRACE(view.name);
        std::vector<std::string> arguments = {"--dem", folder.file("plane.tif"), "--size", "240x160"};
        arguments.insert(arguments.end(), view.view.begin(), view.view.end());
        RunResult run;
        const nlohmann::json summary = runRender(folder, arguments, run);
        const TestRaster depth = readRaster(folder.file("out/depth.tif"));
        ASSERT_EQ(depth.width, 240);
        ASSERT_EQ(depth.height, 160);

        // Every pixel's ray from render.json: world = render + origin, world x = lon * scale x.
        const double scaleX = summary["worldScale"]["x"], scaleY = summary["worldScale"]["y"];
        const double originX = summary["renderSpace"]["origin"][0], originY = summary["renderSpace"]["origin"][1];
        const glm::dmat4 viewMatrix = matrixFromJson(summary["viewMatrix"]);
        const glm::dmat4 inverse = glm::inverse(matrixFromJson(summary["projectionMatrix"]) * viewMatrix);
        const glm::dvec3 eye = glm::dvec3(glm::inverse(viewMatrix) * glm::dvec4(0, 0, 0, 1));
        int compared = 0;
        double worst = 0;
        for (int row = 0; row < depth.height; ++row) {
            for (int column = 0; column < depth.width; ++column) {
                const glm::dvec4 ndc(2.0 * (column + 0.5) / depth.width - 1.0, 1.0 - 2.0 * (row + 0.5) / depth.height,
                                     0.5, 1.0);
                const glm::dvec4 far = inverse * ndc;
                const glm::dvec3 direction = glm::dvec3(far) / far.w - eye;
                // z = h(lon, lat) with lon = (x + origin x) / scale x: solve along the ray.
                auto heightAbove = [&](double t) {
                    const glm::dvec3 p = eye + t * direction;
                    return p.z - plane((p.x + originX) / scaleX, (p.y + originY) / scaleY);
                };
                const double h0 = heightAbove(0), h1 = heightAbove(1);
                if (!(h0 > h1))
                    continue;
                const double t = h0 / (h0 - h1);
                const glm::dvec3 hit = eye + t * direction;
                const double longitude = (hit.x + originX) / scaleX, latitude = (hit.y + originY) / scaleY;
                // The edges' coarser posts average fewer pixels; the plane holds a few posts inside.
                const double margin = 40 * pixel;
                if (t <= 0 || longitude < west + margin || longitude > west + width * pixel - margin ||
                    latitude < south + margin || latitude > north - margin)
                    continue;
                const double expected = -(viewMatrix * glm::dvec4(hit, 1.0)).z;
                const double drawn = depth.pixel(column, row);
                ASSERT_FALSE(std::isnan(drawn)) << "pixel " << column << ", " << row << " shows no terrain";
                worst = std::max(worst, std::fabs(drawn - expected) / expected);
                ++compared;
            }
        }
        EXPECT_GT(compared, 240 * 160 / 4);
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(RenderCommand, NoiseWithImageryCoversADownwardViewWithoutErrors)
{
    TemporaryFolder folder;
    const TestRaster elevation = makeElevation(400, 300, 7.0, 46.0, 0.001);
    writeGeoTiff(folder.file("noise.tif"), elevation);
    TestRaster imagery = elevation;
    imagery.bands = 3;
    imagery.bytes = true;
    imagery.noData.reset();
    imagery.pixels.clear();
    for (int row = 0; row < imagery.height; ++row)
        for (int column = 0; column < imagery.width; ++column)
            imagery.pixels.insert(imagery.pixels.end(),
                                  {double(column % 256), double(row % 256), double((column + row) % 200 + 40)});
    writeGeoTiff(folder.file("imagery.tif"), imagery);

    RunResult run;
    const nlohmann::json summary =
        runRender(folder,
                  {"--dem", folder.file("noise.tif"), "--imagery", folder.file("imagery.tif"), "--camera",
                   "7.2,45.85,6000", "--pitch", "-90", "--heading", "-20", "--size", "200x150", "--sun", "200,35"},
                  run);
    EXPECT_EQ(run.err.find("error"), std::string::npos) << run.err;
    EXPECT_TRUE(summary["settled"].get<bool>());
    EXPECT_DOUBLE_EQ(summary["camera"]["heading"].get<double>(), -20.0);
    const TestRaster depth = readRaster(folder.file("out/depth.tif"));
    int sky = 0;
    for (double value : depth.pixels)
        sky += std::isnan(value) ? 1 : 0;
    EXPECT_EQ(sky, 0);
    // The picture is coloured by the imagery: more than the terrain colour's one hue.
    const TestRaster view = readRaster(folder.file("out/view.png"));
    ASSERT_EQ(view.bands, 3);
    double lowest = 255, highest = 0;
    for (int i = 0; i < view.width * view.height; ++i) {
        lowest = std::min(lowest, view.pixels[size_t(i) * 3]);
        highest = std::max(highest, view.pixels[size_t(i) * 3]);
    }
    EXPECT_GT(highest - lowest, 100);
}

// Invalidations every few frames make the loaders read tiles again: more requests than the same
// frames without them, and the run still ends cleanly (no error, status 0).
TEST(RenderCommand, InvalidatedTilesAreReadAgain)
{
    TemporaryFolder plainFolder;
    TemporaryFolder invalidatingFolder;
    const std::vector<std::string> view = {"--size", "96x54", "--frames", "24", "--memory-budget", "2"};
    RunResult plainRun;
    const nlohmann::json plain = runRender(plainFolder, view, plainRun);
    std::vector<std::string> invalidating = view;
    invalidating.insert(invalidating.end(), {"--invalidate-every", "2"});
    RunResult invalidatingRun;
    const nlohmann::json invalidated = runRender(invalidatingFolder, invalidating, invalidatingRun);
    EXPECT_EQ(invalidatingRun.err.find("error"), std::string::npos) << invalidatingRun.err;
    EXPECT_GT(invalidated["tiles"]["requested"].get<uint64_t>(), plain["tiles"]["requested"].get<uint64_t>());
    EXPECT_EQ(invalidated["tiles"]["failed"].get<uint64_t>(), 0u);
}
