/*
 * Finds the ground under given pixels of a view and prints it as CSV or JSON. The static run
 * collects the pixels from options and from a file or standard input, then renders the view on a
 * render thread until it settles. One further frame draws a depth target of the picture's size,
 * and each pixel is turned into a ray and picked against it. A ray that hits is converted from
 * render space back to degrees and metres; one that misses is followed through the elevation
 * source to tell a hole in the data from the sky. Results keep the order of the pixels given.
 */
#include "PickCommand.h"

#include "CommandOptions.h"
#include "Common/HostError.h"
#include "Common/HostLogSink.h"
#include "Rasters/GroundHeight.h"
#include "Session/RenderThread.h"
#include "Session/SettledFrames.h"
#include "Session/TerrainSession.h"
#include "ViewWarnings.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace Varn::Host
{
namespace
{
// The host's own depth target of the picture's size: pixel centres are its texel centres.
constexpr int32_t PickTarget = 1;

// The outcome for one pixel, in one of three states: ground is set for a hit, noData is true for a
// hole, and neither holds for the sky. The printing code tests ground first.
struct Picked
{
    std::array<int, 2> pixel{};
    std::optional<std::array<double, 4>> ground; // longitude, latitude, height, distance
    bool noData = false;                         // no ground, and the ray passed through a no-data hole
};

// Steps along a ray that met no ground, from the near to the far plane, for a post without data
// under a point of the ray within the terrain's heights: the ray looked into a hole of the
// terrain, not past it. The steps are a post of the finest level apart (at most 4096).
bool throughNoData(const glm::mat4& inverse, const std::array<float, 2>& position, const HostCamera& camera,
                   const std::array<double, 3>& world, double heightScale, const TileSource& elevation)
{
    const TerrainBounds& bounds = camera.getTerrainBounds();
    const TilePyramid& pyramid = elevation.getPyramid();
    // Without known height bounds no point of the ray can be judged, and without levels there is
    // no finest one to take a spacing from. Both cases are reported as sky.
    if (!bounds.known || pyramid.getLevelCount() == 0)
        return false;
    // Position runs from 0 to 1 across the picture and is stretched to the -1 to 1 of normalised
    // device coordinates, while depth is passed on as it is: 0 for the near plane and 1 for the
    // far plane. Dividing by w undoes the perspective.
    auto unproject = [&](float depth) {
        const glm::vec4 point = inverse * glm::vec4(2.0f * position[0] - 1.0f, 2.0f * position[1] - 1.0f, depth, 1.0f);
        return glm::dvec3(glm::vec3(point) / point.w);
    };
    const glm::dvec3 nearPoint = unproject(0.0f), farPoint = unproject(1.0f);
    const PyramidLevel& finest = pyramid.getLevel(pyramid.getLevelCount() - 1);
    // The spacing in degrees is brought to render units with the camera's scales, and the smaller
    // axis is used so that no post is stepped over along either one.
    const double post =
        std::min(finest.postDeltaLongitude * camera.getScaleX(), finest.postDeltaLatitude * camera.getScaleY());
    // A ray 1000 units long over posts 10 units apart gets 100 steps, hence 101 samples with both
    // ends. The floor of 1e-3 prevents a division by zero, and the lower clamp of 1 does the same
    // for step / steps below. Rays longer than 4096 posts are sampled more coarsely.
    const int steps = std::clamp(int(glm::length(farPoint - nearPoint) / std::max(post, 1e-3)), 1, 4096);
    const RasterSourceDescriptor& descriptor = elevation.getDescriptor();
    GroundHeight ground(elevation);
    for (int step = 0; step <= steps; ++step) {
        const glm::dvec3 point = glm::mix(nearPoint, farPoint, double(step) / steps);
        const double height = point.z / heightScale;
        // Heights in the bounds are unscaled, so the drawn z is divided by the height scale before
        // the comparison. Points above or below the terrain's range say nothing about a hole and
        // are skipped.
        if (height < bounds.minimumHeight || height > bounds.maximumHeight)
            continue;
        // Render space has the camera's world x and y subtracted, so they are added back before
        // scaling to degrees.
        const double longitude = (point.x + world[0]) / camera.getScaleX();
        const double latitude = (point.y + world[1]) / camera.getScaleY();
        if (longitude < descriptor.west || longitude > descriptor.east || latitude < descriptor.south ||
            latitude > descriptor.north)
            continue;
        try {
            if (!ground.at(longitude, latitude))
                return true;
        } catch (const std::exception&) {
            return false; // a tile that does not read says nothing about a hole
        }
    }
    return false;
}

// Accepts the text only if the number uses up all of it: "12" passes, "12a" and "12 " do not.
// Leading blanks and a sign are allowed by strtol. A number too large comes back as the limit of
// long, which the range check in parsePixel then refuses.
bool parseWhole(const std::string& text, long& value)
{
    // Without this test an empty text would pass as 0, since strtol stops at its start, which is
    // also its end.
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() + text.size();
}

// Runs the frames and the picks on a render thread of their own (onRenderThread).
std::vector<Picked> pickOnRenderThread(const SourceSet& sources, const SessionSettings& settings, int maxFrames,
                                       const std::vector<std::array<int, 2>>& pixels)
{
    // Filled by reference from the lambda, so onRenderThread must not return before the lambda is
    // done.
    std::vector<Picked> picked;
    onRenderThread([&] {
        TerrainSession session(sources, settings);
        // The picks read what the frames have drawn, so the tiles are given time to arrive first,
        // within the frame limit.
        settleFrames(session, sources.elevation->getDescriptor(), maxFrames);
        // One more frame whose depth pass draws the picture-sized target; its read-back is
        // what the picks read.
        session.setRayPickId(PickTarget);
        session.runFrame();

        // Taken after the extra frame, so that the matrices and the camera position belong to the
        // depth that the picks read.
        const FrameRecord& record = session.getRecord();
        const glm::mat4 viewProjection = glm::make_mat4(record.projectionMatrix) * glm::make_mat4(record.viewMatrix);
        const glm::mat4 inverse = glm::inverse(viewProjection);
        const HostCamera& camera = session.getCamera();
        const std::array<double, 3> world = camera.getWorldPosition();
        // Held as doubles so that the divisions below are not whole-number ones.
        const double width = settings.viewportWidth, height = settings.viewportHeight;
        for (const std::array<int, 2>& pixel : pixels) {
            Picked row;
            row.pixel = pixel;
            // Rows count from the top; read-backs and normalised device y from the bottom.
            const float position[2] = {float((pixel[0] + 0.5) / width), float(1.0 - (pixel[1] + 0.5) / height)};
            float result[4] = {};
            if (terrainRayPick(session.getTerrain(), position, glm::value_ptr(inverse), result, PickTarget)) {
                // The distance is measured in render space, where heights are already multiplied
                // by the height scale. It is therefore the distance to the ground as drawn, while
                // the height reported is unscaled.
                const double dx = double(result[0]) - record.renderCameraPosition[0];
                const double dy = double(result[1]) - record.renderCameraPosition[1];
                const double dz = double(result[2]) - record.renderCameraPosition[2];
                // Render space is world space less the camera's x and y (HostCamera); heights are
                // drawn times the height scale.
                row.ground = std::array<double, 4>{(double(result[0]) + world[0]) / camera.getScaleX(),
                                                   (double(result[1]) + world[1]) / camera.getScaleY(),
                                                   double(result[2]) / double(settings.heightScale),
                                                   std::sqrt(dx * dx + dy * dy + dz * dz)};
            } else {
                row.noData = throughNoData(inverse, {position[0], position[1]}, camera, world,
                                           double(settings.heightScale), *sources.elevation);
            }

            picked.push_back(row);
        }
        session.shutdown();
    });
    return picked;
}

// The pattern must contain exactly one conversion, and one that takes a double.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}
} // namespace

std::vector<std::array<int, 2>> PickCommand::readPixels(std::istream& in, const std::string& name, int width,
                                                        int height)
{
    std::vector<std::array<int, 2>> pixels;
    std::string line;
    // The counter advances in the loop header, so skipped blank and comment lines count too and an
    // error names the line as an editor shows it.
    for (int number = 1; std::getline(in, line); ++number) {
        // The carriage return is trimmed along with the blanks, so that files with Windows line
        // ends read the same. A # starts a comment only as the first visible character: "3,4 #
        // tree" is refused by parsePixel.
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const size_t last = line.find_last_not_of(" \t\r");
        try {
            pixels.push_back(parsePixel(line.substr(first, last - first + 1), width, height));
        } catch (const HostError& error) {
            // Puts the source and line in front of the message, as in "points.txt:3: ...", since
            // the message alone does not tell which entry was wrong.
            throw HostError(name + ":" + std::to_string(number) + ": " + error.what());
        }
    }
    // getline fails both at the end of the input and on a read error; only the latter sets bad, so
    // a list cut short is not taken for a complete one.
    if (in.bad())
        throw HostError("cannot read the pixels from " + name);
    return pixels;
}

std::array<int, 2> PickCommand::parsePixel(const std::string& text, int width, int height)
{
    // The text is split at the first comma. In "1,2,3" the second part is "2,3", which parseWhole
    // refuses. Columns run from 0 to width - 1 and rows from 0 to height - 1, and this range check
    // is what makes the narrowing to int below lossless.
    const size_t comma = text.find(',');
    long x = 0, y = 0;
    if (comma == std::string::npos || !parseWhole(text.substr(0, comma), x) || !parseWhole(text.substr(comma + 1), y) ||
        x < 0 || y < 0 || x >= width || y >= height) {
        throw HostError("--pixel takes X,Y in whole pixels inside the " + std::to_string(width) + "x" +
                        std::to_string(height) + " picture (column from the left, row from the top), not \"" + text +
                        "\"");
    }
    return {int(x), int(y)};
}

// The options are bound to the fields of parsedOptions by reference, so the object must stay in
// place until the program has parsed its arguments.
PickCommand::PickCommand(CLI::App& program) : Command(program, "pick", "Print the ground under pixels of a view")
{
    PickOptions& options = parsedOptions;
    addSourceOptions(parser, options.sources);
    parser.add_option("--camera", options.camera, "LON,LAT,HEIGHT of the camera (degrees, degrees, metres)");
    addOrientationOptions(parser, options.heading, options.pitch, options.fieldOfView);
    addSizeOption(parser, options.size, "view");
    // The option collects into a vector, which by default would take several values after one
    // flag. Turning that off makes each --pixel take a single value and leaves the arguments after
    // it to the parser.
    parser
        .add_option("--pixel", options.pixels,
                    "X,Y of a pixel, column from the left and row from the top; repeat for more pixels")
        ->allow_extra_args(false);
    parser.add_option("--pixels", options.pixelsFile, "File of X,Y lines, - for standard input");
    parser.add_option("--height-scale", options.heightScale, "Elevations are multiplied by it")->capture_default_str();
    addJsonOption(parser, options.json, "CSV");
    addCenterModeOption(parser, options.centerMode);
    parser.add_option("--frames", options.frames, "Frames to run at most")->capture_default_str();
    addLoaderThreadsOption(parser, options.loaderThreads);
    addClipmapSizeOption(parser, options.clipmapSize);
    addVerboseOption(parser, options.verbose);
}

void PickCommand::run(const CommandStreams& streams)
{
    run(parsedOptions, streams.in, streams.out, streams.err);
}

// Reads and checks every pixel before opening a source, so a mistyped one fails before the frames
// are run. Nothing goes to out until the picks are complete.
void PickCommand::run(const PickOptions& options, std::istream& in, std::ostream& out, std::ostream& err)
{
    if (options.pixels.empty() && options.pixelsFile.empty())
        throw HostError("pick needs at least one --pixel X,Y or a --pixels FILE");
    if (options.frames < 1)
        throw HostError("--frames must be at least 1, not " + std::to_string(options.frames));
    checkCommandViewOptions(options);
    const std::array<int, 2> size = parsePictureSize(options.size);
    std::vector<std::array<int, 2>> pixels;
    for (const std::string& text : options.pixels)
        pixels.push_back(parsePixel(text, size[0], size[1]));
    if (!options.pixelsFile.empty()) {
        std::vector<std::array<int, 2>> listed;
        if (options.pixelsFile == "-") {
            listed = readPixels(in, "standard input", size[0], size[1]);
        } else {
            std::ifstream file(options.pixelsFile);
            if (!file)
                throw HostError("cannot open the pixels file " + options.pixelsFile);
            listed = readPixels(file, options.pixelsFile, size[0], size[1]);
        }
        // Pixels from the options come first, then those of the file, and the output follows that
        // order. Repeated pixels are kept and give a row each.
        pixels.insert(pixels.end(), listed.begin(), listed.end());
    }
    // Reached when the file held only blank lines and comments and no --pixel was given.
    if (pixels.empty())
        throw HostError("pick needs at least one pixel: " + options.pixelsFile + " lists none");

    HostLogSink logs(err, options.verbose);
    SourceSet sources = SourceSet::open(options.sources);
    const CameraPosition position = resolveCamera(options.camera, *sources.elevation, ViewDefaults::CameraHeight);
    printSourceWarnings(sources, err);
    warnIfBelowGround(position, *sources.elevation, options.heightScale, err);

    SessionSettings settings;
    settings.clipmapSize = options.clipmapSize;
    settings.loaderThreads = options.loaderThreads;
    settings.camera = position;
    settings.orientation = CameraOrientation{options.heading, options.pitch, options.fieldOfView};
    settings.viewportWidth = size[0];
    settings.viewportHeight = size[1];
    settings.render = true;
    settings.centerMode = options.centerMode;
    settings.heightScale = static_cast<float>(options.heightScale);
    const std::vector<Picked> picked = pickOnRenderThread(sources, settings, options.frames, pixels);
    // Tested before anything is printed, so that a script reading the output never receives rows
    // from a run that logged errors.
    if (logs.getErrorCount() > 0) {
        throw std::runtime_error("the run logged " + std::to_string(logs.getErrorCount()) +
                                 " errors (above); the picks may be wrong");
    }

    if (options.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Picked& row : picked) {
            nlohmann::ordered_json item;
            item["pixel_x"] = row.pixel[0];
            item["pixel_y"] = row.pixel[1];
            const char* keys[4] = {"longitude", "latitude", "height", "distance"};
            // The four keys are present in every item, with null where there is no ground, so that
            // a reader need not test whether they exist.
            for (int i = 0; i < 4; ++i)
                item[keys[i]] =
                    row.ground ? nlohmann::ordered_json((*row.ground)[size_t(i)]) : nlohmann::ordered_json();
            item["status"] = row.ground ? "ok" : row.noData ? "no-data" : "sky";
            list.push_back(item);
        }
        out << list.dump(2) << "\n";
        return;
    }
    // Seven columns in every row. Without ground the four middle ones are empty: the comma after
    // the row number and the four in the literal leave four empty fields before the status.
    out << "pixel_x,pixel_y,longitude,latitude,height,distance,status\n";
    for (const Picked& row : picked) {
        out << row.pixel[0] << "," << row.pixel[1] << ",";
        if (row.ground) {
            const std::array<double, 4>& g = *row.ground;
            // Nine decimals of a degree are about a tenth of a millimetre on the ground, and three
            // decimals of a metre are a millimetre.
            out << format("%.9f", g[0]) << "," << format("%.9f", g[1]) << "," << format("%.3f", g[2]) << ","
                << format("%.3f", g[3]) << ",ok\n";
        } else {
            out << (row.noData ? ",,,,no-data\n" : ",,,,sky\n");
        }
    }
}
} // namespace Varn::Host
