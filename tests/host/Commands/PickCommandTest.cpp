// varn-terrain pick end to end, on the OpenGL device: the ground under pixels of a view of a
// GDAL-made plane against the ray-plane intersection formed from render.json of the same view,
// CSV and JSON output with their statuses, and refused arguments.

#include "host/HostCommand.h"

#include <Commands/PickCommand.h>
#include <array>
#include <cmath>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

using namespace Varn::HostTest;

namespace
{
// getline drops the newline and yields nothing after a final one, so "a\nb\n" and "a\nb" both give
// two lines and an empty text gives none. The tests rely on this when they count rows and error
// lines.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Empty fields between commas are kept, so a sky row such as "3,0,,,,,sky" still splits into seven
// fields and the status stays at index 6.
std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ','))
        fields.push_back(field);
    // getline stops at the end of the text without reporting the empty field behind a last comma:
    // "a,b," would give two fields, not three, so the third is added here.
    if (!line.empty() && line.back() == ',')
        fields.push_back("");
    return fields;
}

// A plane h = a (lon - west) + b (lat - south) + c written at the pixel centres.
struct PlaneRaster
{
    // West and north are the raster's outer edges, not pixel centres. The raster covers 0.15 by
    // 0.1 degrees, down to latitude 45.0, and the heights at its corners run from 100 m
    // (north-west) to 1000 m (south-east), with c = 400 m at the south-west corner.
    double west = 10.0, north = 45.1, pixel = 0.0005;
    int width = 300, height = 200;
    double a = 4000.0, b = -3000.0, c = 400.0;
    double south() const { return north - height * pixel; }
    double at(double longitude, double latitude) const { return a * (longitude - west) + b * (latitude - south()) + c; }
    // Rows run from north to south, so latitude falls as the row grows. Each sample is taken half
    // a pixel in from the edges; a plane sampled this way is reproduced exactly by linear
    // interpolation, which lets the tests compare picked ground with at() directly.
    void write(const std::string& path) const
    {
        TestRaster raster = makeElevation(width, height, west, north, pixel);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                raster.pixels[size_t(row) * width + column] =
                    at(west + (column + 0.5) * pixel, north - (row + 0.5) * pixel);
        writeGeoTiff(path, raster);
    }
};
} // namespace

TEST(PickCommand, PicksOnAPlaneMeetEachPixelsRayWithinTheDepthQuantisation)
{
    TemporaryFolder folder;
    const PlaneRaster plane;
    plane.write(folder.file("plane.tif"));
    // Both commands below get these same arguments. The comparison holds only while pick and
    // render see one view, so a change to the camera or size belongs here; 240 and 160 are also
    // written out in the pixel loops and the ray formula.
    const std::vector<std::string> view = {"--dem",        folder.file("plane.tif"),
                                           "--camera",     "10.03,45.02,1800",
                                           "--heading=50", "--pitch=-35",
                                           "--size",       "240x160",
                                           "--threads",    "2"};
    // Pixels across the view, the top row among them, which looks past the raster into the sky.
    std::vector<std::array<int, 2>> pixels;
    // Seven rows (0 to 138) by nine columns (3 to 235) give 63 pixels, all picked in one run.
    for (int row = 0; row < 160; row += 23)
        for (int column = 3; column < 240; column += 29)
            pixels.push_back({column, row});
    std::vector<std::string> arguments = {"pick"};
    arguments.insert(arguments.end(), view.begin(), view.end());
    for (const auto& [x, y] : pixels)
        arguments.insert(arguments.end(), {"--pixel", std::to_string(x) + "," + std::to_string(y)});
    const RunResult picked = runHost(folder, arguments);
    ASSERT_EQ(picked.exitCode, 0) << picked.err;

    // The same view drawn by `render` gives the matrices every pixel's ray is formed from.
    std::vector<std::string> render = {"render"};
    render.insert(render.end(), view.begin(), view.end());
    render.insert(render.end(), {"--out", folder.file("out")});
    ASSERT_EQ(runHost(folder, render).exitCode, 0);
    const nlohmann::json summary = nlohmann::json::parse(readFile(folder.file("out/render.json")));
    const double scaleX = summary["worldScale"]["x"], scaleY = summary["worldScale"]["y"];
    const double originX = summary["renderSpace"]["origin"][0], originY = summary["renderSpace"]["origin"][1];
    const double nearPlane = summary["nearPlane"], farPlane = summary["farPlane"];
    const glm::dmat4 viewMatrix = matrixFromJson(summary["viewMatrix"]);
    // Takes clip coordinates back to render space, which is world space less the origin in
    // render.json.
    const glm::dmat4 inverse = glm::inverse(matrixFromJson(summary["projectionMatrix"]) * viewMatrix);
    // The view matrix puts the camera at its own origin, so its inverse applied to that origin
    // gives the camera's place in render space.
    const glm::dvec3 eye = glm::dvec3(glm::inverse(viewMatrix) * glm::dvec4(0, 0, 0, 1));

    const std::vector<std::string> lines = splitLines(picked.out);
    // One header and one row per pixel. This must stop the test on failure, because the loop reads
    // lines[k + 1] without checking.
    ASSERT_EQ(lines.size(), pixels.size() + 1);
    EXPECT_EQ(lines[0], "pixel_x,pixel_y,longitude,latitude,height,distance,status");
    int compared = 0, sky = 0;
    for (size_t k = 0; k < pixels.size(); ++k) {
        const auto [column, row] = pixels[k];
        SCOPED_TRACE(lines[k + 1]);
        const std::vector<std::string> fields = splitFields(lines[k + 1]);
        ASSERT_EQ(fields.size(), 7u);
        EXPECT_EQ(fields[0], std::to_string(column));
        EXPECT_EQ(fields[1], std::to_string(row));
        // The ray goes through the pixel's centre. Rows count downwards while the vertical axis
        // points up, hence the swapped sign: row 0 gives 1 - 1/160 = 0.99375. The depth 0.5 is
        // arbitrary, since every depth at this pixel lies on the same ray.
        const glm::dvec4 ndc(2.0 * (column + 0.5) / 240 - 1.0, 1.0 - 2.0 * (row + 0.5) / 160, 0.5, 1.0);
        const glm::dvec4 far = inverse * ndc;
        // Unit length makes t below a distance from the eye, directly comparable with the distance
        // column.
        const glm::dvec3 direction = glm::normalize(glm::dvec3(far) / far.w - eye);
        // Adding the origin and dividing by the scale turns render space into degrees for the
        // plane. Height needs neither, so p.z is compared as it is.
        auto heightAbove = [&](double t) {
            const glm::dvec3 p = eye + t * direction;
            return p.z - plane.at((p.x + originX) / scaleX, (p.y + originY) / scaleY);
        };
        // The height above the plane is linear along the ray: it meets the plane at h0 / (h0 - h1).
        const double h0 = heightAbove(0), h1 = heightAbove(1);
        // With h0 = 1340 and h1 = 1339.5 the ray falls half a metre per unit and meets the plane
        // at t = 2680. A level or climbing ray never comes closer; -1 marks it and also avoids
        // dividing by zero.
        const double t = h0 > h1 ? h0 / (h0 - h1) : -1;
        const glm::dvec3 hit = eye + t * direction;
        const double longitude = (hit.x + originX) / scaleX, latitude = (hit.y + originY) / scaleY;
        // 40 pixels are 0.02 degrees. A ray meeting the plane in this band along the raster's edge
        // counts as neither inside nor outside, and its status is not checked.
        const double margin = 40 * plane.pixel;
        const bool inside = t > 0 && longitude > plane.west + margin &&
                            longitude < plane.west + plane.width * plane.pixel - margin &&
                            latitude > plane.south() + margin && latitude < plane.north - margin;
        const bool outside = t <= 0 || longitude < plane.west || longitude > plane.west + plane.width * plane.pixel ||
                             latitude < plane.south() || latitude > plane.north;
        if (inside) {
            ASSERT_EQ(fields[6], "ok");
            // The camera looks along negative z, so the sign change gives a positive depth along
            // the view axis.
            const double z = -(viewMatrix * glm::dvec4(hit, 1.0)).z;
            // How far a 24-bit depth moves the point along the view axis, and along the ray.
            const double bound =
                (8.0 * z * z * (1.0 / nearPlane - 1.0 / farPlane) * std::ldexp(1.0, -24) + 2e-5 * z) * t / z;
            EXPECT_NEAR(std::stod(fields[5]), t, bound + 1e-3);
            // Degrees are scaled to world units so that the same bound applies to position as to
            // distance.
            EXPECT_NEAR((std::stod(fields[2]) - longitude) * scaleX, 0.0, bound + 1e-3);
            EXPECT_NEAR((std::stod(fields[3]) - latitude) * scaleY, 0.0, bound + 1e-3);
            EXPECT_NEAR(std::stod(fields[4]), hit.z, bound + 1e-3);
            ++compared;
        } else if (outside) {
            // The whole row is compared: longitude, latitude, height and distance must all be
            // empty, not zero.
            EXPECT_EQ(lines[k + 1], std::to_string(column) + "," + std::to_string(row) + ",,,,,sky");
            sky += 1;
        }
    }
    // Without these two counts the test would pass even if no ray fell into either class.
    EXPECT_GT(compared, 20);
    EXPECT_GT(sky, 3);
}

TEST(PickCommand, JsonListsEveryPixelInOrderWithItsStatus)
{
    TemporaryFolder folder;
    const PlaneRaster plane;
    plane.write(folder.file("plane.tif"));
    // Looking level: the lower half of the view sees ground, the upper half sky.
    const RunResult run = runHost(folder, {"pick", "--dem", folder.file("plane.tif"), "--camera", "10.02,45.03,900",
                                           "--heading", "90", "--pitch", "0", "--size", "64x48", "--pixel", "32,47",
                                           "--pixel", "32,0", "--json", "--threads", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The ordered type keeps keys as they appear in the text. The plain json type sorts them by
    // name, and the key order checked at the end would be lost.
    const nlohmann::ordered_json list = nlohmann::ordered_json::parse(run.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["pixel_x"], 32);
    EXPECT_EQ(list[0]["pixel_y"], 47);
    EXPECT_EQ(list[0]["status"], "ok");
    const double longitude = list[0]["longitude"], latitude = list[0]["latitude"];
    EXPECT_GT(longitude, 10.02) << "east of the camera, which looks east";
    EXPECT_NEAR(list[0]["height"].get<double>(), plane.at(longitude, latitude), 0.5);
    EXPECT_GT(list[0]["distance"].get<double>(), 0.0);
    EXPECT_EQ(list[1]["pixel_y"], 0);
    EXPECT_EQ(list[1]["status"], "sky");
    // JSON marks the missing values of a sky pixel with null, where the CSV leaves its fields
    // empty.
    for (const char* key : {"longitude", "latitude", "height", "distance"})
        EXPECT_TRUE(list[1][key].is_null()) << key;
    std::vector<std::string> keys;
    for (const auto& item : list[0].items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"pixel_x", "pixel_y", "longitude", "latitude", "height", "distance",
                                              "status"}));
}

TEST(CenterModes, RenderAndLevelsFollowTheGroundUnderTheCameraByDefault)
{
    // A plateau 3000 m high; the camera 200 m above it. Following the ground gives the detail of
    // a camera 200 m up; the point below the camera, the detail of one 3200 m up.
    TemporaryFolder folder;
    // The raster spans about 0.1 degrees each way, which puts the camera at 8.05, 45.95 close to
    // its middle.
    TestRaster plateau = makeElevation(512, 512, 8.0, 46.0, 0.0002);
    std::fill(plateau.pixels.begin(), plateau.pixels.end(), 3000.0);
    writeGeoTiff(folder.file("plateau.tif"), plateau);
    struct Case
    {
        const char* command;
        const char* summary;
        std::vector<std::string> view;
    };
    const Case cases[] = {
        {"levels", "out/levels.json", {}},
        {"render", "out/render.json", {"--pitch", "-60", "--size", "96x64"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Runs the command with the given mode options and returns the active level from its
        // summary. It uses EXPECT because ASSERT returns without a value and cannot stand in a
        // lambda that returns int. An empty summary gives -1 instead of reaching the parser, which
        // would throw.
        auto activeLevel = [&](const std::vector<std::string>& mode) {
            std::vector<std::string> arguments = {c.command,  "--dem",           folder.file("plateau.tif"),
                                                  "--camera", "8.05,45.95,3200", "--tile-size",
                                                  "16",       "--clipmap-size",  "63"};
            arguments.insert(arguments.end(), {"--threads", "2", "--out", folder.file("out")});
            arguments.insert(arguments.end(), c.view.begin(), c.view.end());
            arguments.insert(arguments.end(), mode.begin(), mode.end());
            const RunResult run = runHost(folder, arguments);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            const std::string summary = readFile(folder.file(c.summary));
            return summary.empty() ? -1 : nlohmann::json::parse(summary)["activeLevel"].get<int>();
        };
        const int followed = activeLevel({});
        const int belowCamera = activeLevel({"--center-mode", "2"});
        EXPECT_EQ(activeLevel({"--center-mode", "0"}), followed);
        // 3200 / 200 = 16 = 2^4, so four levels are expected and one is left as slack: levels 9
        // and 6 would pass, 9 and 7 would not. A higher number means finer detail.
        EXPECT_GE(followed, belowCamera + 3) << "a camera 16 times nearer the ground is about 4 levels finer";
    }
}

TEST(PickCommand, RefusedArgumentsAreOneLineAndExitOne)
{
    TemporaryFolder folder;
    const PlaneRaster plane;
    plane.write(folder.file("plane.tif"));
    const std::string dem = folder.file("plane.tif");
    // Each case has one mistake. A 64-pixel-wide picture has columns 0 to 63, so "64,0" is the
    // first one outside; the first case leaves out --pixel altogether.
    const std::vector<std::vector<std::string>> cases = {
        {"pick", "--dem", dem},
        {"pick", "--dem", dem, "--size", "64x48", "--pixel", "64,0"},
        {"pick", "--dem", dem, "--size", "64x48", "--pixel", "0,-1"},
        {"pick", "--dem", dem, "--pixel", "1.5,2"},
        {"pick", "--dem", dem, "--pixel", "12"},
        {"pick", "--dem", dem, "--pixel", "3,4", "--pitch", "100"},
        {"pick", "--dem", dem, "--pixel", "3,4", "--center-mode", "1"},
        {"pick", "--dem", dem, "--pixel", "3,4", "--camera", "50,50,100"},
        {"pick", "--dem", folder.file("missing.tif"), "--pixel", "3,4"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(arguments.back());
        const RunResult run = runHost(folder, arguments);
        EXPECT_EQ(run.exitCode, 1);
        // Not even the CSV header may be printed before the refusal.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(splitLines(run.err).size(), 1u) << run.err;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(run.err.rfind("varn-terrain: ", 0), 0u) << run.err;
    }
}

TEST(PickCommand, PixelsAreWholeAndInsideThePicture)
{
    using Varn::Host::PickCommand;
    // Both corners of a 4 by 3 picture are accepted: the largest pixel is 3,2, and "4,0" and "0,3"
    // below are each one step too far.
    EXPECT_EQ(PickCommand::parsePixel("0,0", 4, 3), (std::array<int, 2>{0, 0}));
    EXPECT_EQ(PickCommand::parsePixel("3,2", 4, 3), (std::array<int, 2>{3, 2}));
    for (const char* bad : {"4,0", "0,3", "-1,0", "1", "1,", ",1", "a,1", "1.0,1", "1,2,3", ""})
        EXPECT_THROW(PickCommand::parsePixel(bad, 4, 3), std::runtime_error) << bad;
}
