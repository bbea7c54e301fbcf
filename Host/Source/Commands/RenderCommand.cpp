/*
 * Turns the options of `render` into a view, runs terrain frames until the tiles have settled or
 * the frame limit is reached, and writes a colour picture, two depth files and a JSON summary. The
 * static run() checks the options, opens the sources and fills a SessionSettings, then hands them
 * to runOnRenderThread, which owns the session and fills a RenderRun. As soon as the pixels are
 * read back, a callback queues the encoding in ConcurrentWrites while the session shuts down. The
 * summary and the printed report follow once those writes have finished, since they describe the
 * finished files.
 */
#include "RenderCommand.h"

#include "CommandOptions.h"
#include "Common/HostError.h"
#include "Common/HostLog.h"
#include "Common/HostLogSink.h"
#include "Common/Longitudes.h"
#include "Output/ConcurrentWrites.h"
#include "Output/FrameProgress.h"
#include "Output/LevelColourLegend.h"
#include "Output/RenderOutput.h"
#include "Session/OceanAnimation.h"
#include "Session/RenderThread.h"
#include "Session/SettledFrames.h"
#include "Session/TerrainSession.h"
#include "ViewWarnings.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace Varn::Host
{
namespace
{
// These names serve the writes, the summary's `files` entry and the printed report alike, so a
// change here keeps the three in step. They also label the timing lines.
constexpr const char* ViewFile = "view.png";
constexpr const char* DepthTiffFile = "depth.tif";
constexpr const char* DepthPngFile = "depth.png";
constexpr const char* SummaryFile = "render.json";
// Loaded-tile notices a frame takes: all there are.
constexpr uint64_t EveryTileBudget = uint64_t(1) << 20;

// The parts of a run's time, each reported with --verbose as "render timing: NAME S s" (the
// host benchmark reads them): the time since the part before, or for the files written side by
// side, since their writes began.
class RunTimer
{
public:
    using Clock = std::chrono::steady_clock;

    // The clock is read before the line is logged, so the time spent logging counts towards the
    // next part and no time falls between two laps.
    void lap(const char* part)
    {
        const Clock::time_point now = Clock::now();
        report(part, last);
        last = now;
    }
    // Static, so that the file writes can report from their own tasks without touching `last`,
    // which belongs to the sequence of laps.
    static void report(const char* part, Clock::time_point since)
    {
        VARN_LOG(logHost, Log::Information, "render timing: %s %.4f s", part,
                 std::chrono::duration<double>(Clock::now() - since).count());
    }

private:
    Clock::time_point last = Clock::now();
};

// What the render thread hands back.
struct RenderRun
{
    // Read from the session after the ocean's pictures are drawn, not straight after settling.
    int frames = 0;
    bool settled = false;
    uint64_t activeLevel = 0;
    uint64_t levelCount = 0;
    // Runs from just after the session is built to the end of the frames, the ocean's included;
    // building the session and shutting it down are left out.
    double seconds = 0;
    // Filled after the session's shutdown, so it still holds its initial values while
    // `pictureRead` runs.
    LoaderPool::Statistics loading;
    std::vector<uint64_t> peakSourceBytes;
    // Empty until a picture is read back; runOnRenderThread takes an empty vector to mean that the
    // ocean branch has not read one.
    std::vector<uint8_t> colour;
    std::vector<float> depth; // (window depth, distance) pairs
    // The arguments only give the member a value to start from; the session's camera replaces it
    // before `pictureRead` is called.
    HostCamera camera{{}, {}, 1, 1};
    std::array<float, 16> viewMatrix{};
    std::array<float, 16> projectionMatrix{};
    std::vector<ImageryDetailChoice> imageryDetails;
};

// The GL work runs on a thread of its own, as in `levels`, so that the driver's per-thread state
// is gone before the process exits.
// The ocean's pictures once the tiles have arrived: the sea at the requested time, and the frames
// of the animation from then on.
struct OceanPictures
{
    // Borrowed: the caller's unique_ptr owns the animation and must keep it alive until the render
    // thread is done.
    OceanAnimation* animation = nullptr; // null: no ocean
    double time = 0;
    // With 0 the sea is still drawn once, for the main picture, but no numbered files are written.
    int frames = 0;
    // Divides the frame number, so it must be positive; RenderCommand::run checks that before it
    // fills this struct.
    double fps = 25;
    std::string folder;
};

// Pads the number to at least four digits, so names sort in order up to frame 9999: 7 gives
// frame_0007.png, while 10000 gives frame_10000.png. The longest int still fits the buffer. An
// empty folder yields the bare name, which the summary relies on.
std::string framePath(const std::string& folder, int frame)
{
    char name[32];
    std::snprintf(name, sizeof(name), "frame_%04d.png", frame);
    return (std::filesystem::path(folder) / name).string();
}

// `pictureRead` is called on the render thread once the picture and its depth are read back,
// before the session shuts down, so that their files are written meanwhile; the ocean's frames
// go to `writes` as they are drawn.
void runOnRenderThread(const SourceSet& sources, const SessionSettings& settings, int maxFrames, std::ostream& progress,
                       bool terminal, RunTimer& timer, ConcurrentWrites& writes,
                       const std::function<void(const RenderRun&)>& pictureRead, const OceanPictures& ocean,
                       RenderRun& run)
{
    // The session is built, used and destroyed inside this lambda. What the caller needs later
    // must therefore be copied into `run`, which is borrowed by reference like the other
    // arguments.
    onRenderThread([&] {
        TerrainSession session(sources, settings);
        timer.lap("session");
        // Only the settled frame's picture is written: the frames before it draw the depth the
        // centre search reads and no picture.
        session.setPictureOnlySettled(true);
        FrameProgress bar(progress, terminal, maxFrames);
        // Started after the session is built, so `seconds` measures frames and not the setup.
        const auto started = std::chrono::steady_clock::now();
        settleFrames(session, sources.elevation->getDescriptor(), maxFrames, &bar, true);
        timer.lap("frames");
        if (ocean.animation) {
            // The sea at the requested time, then each further picture one more frame with the
            // clock at its time; the outputs beside the frames are those of the first.
            const int width = session.getView()->getWidth();
            const int height = session.getView()->getHeight();
            // The clock is set before runFrame, since the frame draws the sea at the time it finds
            // there.
            ocean.animation->setTime(ocean.time);
            // From here on each frame is wanted as a picture, so the restriction to the settled
            // one is lifted before the next frame runs.
            session.setPictureOnlySettled(false);
            session.runFrame();
            // Kept in `run` as the main picture, so view.png and frame_0000.png hold the same
            // pixels and the depth files belong to that same moment.
            run.colour = session.getView()->readColour();
            run.depth = session.getView()->readDepth();
            for (int frame = 0; frame < ocean.frames; ++frame) {
                // Frame 0 was already drawn above and is not run again.
                if (frame > 0) {
                    // The time is computed from the frame number rather than by adding steps, so
                    // rounding errors do not build up: from 10 s at 25 pictures per second, frame
                    // 5 shows 10 + 5 / 25 = 10.2 s.
                    ocean.animation->setTime(ocean.time + frame / ocean.fps);
                    session.runFrame();
                }
                // The view's bytes are drawn over by the next frame: the write takes a copy.
                writes.add([path = framePath(ocean.folder, frame),
                            colour = frame == 0 ? run.colour : session.getView()->readColour(), width,
                            height] { RenderOutput::writeColourPng(path, colour, width, height); });
            }
        }
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        run.frames = session.getFrameCount();
        run.settled = session.isSettled();
        run.peakSourceBytes = session.getPeakSourceBytes();
        run.activeLevel = session.getActiveLevel();
        run.levelCount = session.getLevelCount();
        run.camera = session.getCamera();
        run.imageryDetails = session.getImageryDetails();
        // The record is a reference obtained from the session, so the matrices are copied out
        // before the session goes away.
        const FrameRecord& record = session.getRecord();
        std::copy(std::begin(record.viewMatrix), std::end(record.viewMatrix), run.viewMatrix.begin());
        std::copy(std::begin(record.projectionMatrix), std::end(record.projectionMatrix), run.projectionMatrix.begin());
        // Without an ocean nothing has been read yet; with one, the first sea picture is already
        // here, and reading again would replace it with the last frame of the animation.
        if (run.colour.empty()) {
            run.colour = session.getView()->readColour();
            run.depth = session.getView()->readDepth();
        }
        timer.lap("readBack");
        // All that the callback's tasks read must be in place by now: they may start at once, and
        // `colour` and `depth` are not changed after this call.
        pictureRead(run);
        session.shutdown();
        timer.lap("shutdown");
        // Taken after shutdown, so that the counts include whatever the shutdown itself does to
        // requests still open. Writing this member does not disturb the file tasks, which do not
        // read it.
        run.loading = session.getLoading();
        bar.finish(run.frames, run.loading.accepted, run.loading.loaded, run.settled);
    });
}

// Keeps the order of the array, so element [column * 4 + row] of the JSON is that of the matrix:
// column 3, row 0 is element 12. Each float widens to double exactly and reads back as the same
// float.
nlohmann::ordered_json matrixJson(const std::array<float, 16>& matrix)
{
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (float value : matrix) {
        values.push_back(value);
    }
    return values;
}

// Builds the document in the order its keys are to appear, which ordered_json preserves. In the
// braces below, a list of pairs that each start with a string becomes a JSON object, and other
// lists, such as the size, become arrays. Throws HostError when the file cannot be written.
void writeSummary(const std::string& path, const RenderCommandOptions& options, const RenderRun& run,
                  const std::array<float, 3>& sun, int width, int height)
{
    const HostCamera& camera = run.camera;
    const CameraPosition& position = camera.getPosition();
    const CameraOrientation& orientation = camera.getOrientation();
    const std::array<double, 3> world = camera.getWorldPosition();
    nlohmann::ordered_json document;
    document["camera"] = {{"longitude", position.longitude}, {"latitude", position.latitude},
                          {"height", position.height},       {"heading", orientation.heading},
                          {"pitch", orientation.pitch},      {"fieldOfView", orientation.fieldOfView}};
    document["size"] = {width, height};
    document["worldScale"] = {
        {"x", camera.getScaleX()}, {"y", camera.getScaleY()}, {"heightScale", options.heightScale}};
    // The origin takes the camera's world x and y but leaves z at 0, so heights in render space
    // remain heights above sea level: a point at 500 m has z = 500 wherever the camera stands.
    document["renderSpace"] = {
        {"origin", {world[0], world[1], 0.0}},
        {"note", "render = world - origin; world x = longitude * worldScale.x, y = latitude * worldScale.y, z = "
                 "height; the camera stands at (0, 0, height)"}};
    document["nearPlane"] = camera.getNearPlane();
    document["farPlane"] = camera.getFarPlane();
    document["viewMatrix"] = matrixJson(run.viewMatrix);
    document["projectionMatrix"] = matrixJson(run.projectionMatrix);
    document["matrixLayout"] =
        "column-major, element [column * 4 + row]; depth 0 at the near plane, 1 at the far plane";
    // The half moves the ray to the pixel's centre: in a picture 4 wide and 2 high, pixel (0, 0)
    // gives x = 2 * 0.5 / 4 - 1 = -0.75 and y = 1 - 2 * 0.5 / 2 = 0.5.
    document["pixels"] = "row 0 at the top; the ray of pixel (column, row) passes through normalised device "
                         "x = 2 (column + 0.5) / width - 1, y = 1 - 2 (row + 0.5) / height";
    document["sun"] = {sun[0], sun[1], sun[2]};
    document["samples"] = options.samples;
    document["haze"] = {{"visibilityKm", options.haze}, {"scaleHeight", Atmosphere::ScaleHeight}};
    document["frames"] = run.frames;
    document["settled"] = run.settled;
    document["activeLevel"] = run.activeLevel;
    document["levelCount"] = run.levelCount;
    document["seconds"] = run.seconds;
    document["tiles"] = {{"requested", run.loading.accepted},
                         {"loaded", run.loading.loaded},
                         {"failed", run.loading.failed},
                         {"cancelled", run.loading.cancelled}};
    document["imageryDetail"] = ImageryDetail::toJson(run.imageryDetails);
    if (options.levelColours) {
        document["levelColours"] = LevelColourLegend::toJson(run.levelCount);
    }
    document["files"] = {{"view", ViewFile}, {"depth", DepthTiffFile}, {"depthPicture", DepthPngFile}};
    if (options.ocean && options.framesOut > 0) {
        nlohmann::ordered_json frames = nlohmann::ordered_json::array();
        for (int frame = 0; frame < options.framesOut; ++frame)
            frames.push_back(std::filesystem::path(framePath("", frame)).filename().string());
        // Adds to the object assigned to `files` above, so it has to come after that assignment,
        // which would otherwise discard it.
        document["files"]["frames"] = frames;
    }
    if (options.ocean) {
        // A wind that was not given is written as null, which tells it apart from one that was.
        document["ocean"] = {
            {"time", options.time},
            {"wind", options.wind.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(options.wind)},
            {"framesOut", options.framesOut},
            {"fps", options.fps}};
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // A failed open also ends up here, since writing to an unopened stream fails. The explicit
    // flush brings out errors such as a full disk, which the stream's destructor would swallow.
    if (!(file << document.dump(2) << "\n") || !file.flush()) {
        throw HostError("cannot write " + path);
    }
}
} // namespace

RenderCommand::RenderCommand(CLI::App& program)
    : Command(program, "render", "Run frames and write a perspective picture of the terrain")
{
    // CLI11 keeps references to these fields and fills them while parsing, so the command object
    // must stay where it is from here until run() reads them.
    RenderCommandOptions& options = parsedOptions;
    addSourceOptions(parser, options.sources);
    parser.add_option("--camera", options.camera,
                      "LON,LAT,HEIGHT of the camera (degrees, degrees, metres above sea level)");
    CLI::Option* lookAt = parser.add_option("--look-at", options.lookAt, "LON,LAT,HEIGHT the camera turns to");
    // --look-at computes the orientation from two points, so giving it together with one of these
    // options is a parse error instead of one silently winning.
    for (CLI::Option* aim : addOrientationOptions(parser, options.heading, options.pitch, options.fieldOfView))
        aim->excludes(lookAt);
    addSizeOption(parser, options.size, "picture");
    addLightOptions(parser, options.sun, options.heightScale);
    addSamplesOption(parser, options.samples);
    addHazeOption(parser, options.haze);
    parser.add_flag("--wireframe", options.wireframe, "Draw the terrain's triangles as lines");
    parser.add_flag("--level-colors", options.levelColours, "Colour each clipmap level differently");
    addOutputFolderOption(parser, options.outputFolder, "Folder the pictures are written to");
    parser.add_option("--frames", options.frames, "Frames to run at most")->capture_default_str();
    addLoaderThreadsOption(parser, options.loaderThreads);
    addClipmapSizeOption(parser, options.clipmapSize);
    addVerboseOption(parser, options.verbose);
    addCenterModeOption(parser, options.centerMode);
    parser
        .add_option("--invalidate-every", options.invalidateEvery,
                    "Every N frames invalidate the tile under the camera of each source, every fourth time the "
                    "sources whole (0: never), as a host whose data changes")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    parser.add_flag("--ocean", options.ocean, "Draw the ocean over ground below sea level");
    parser.add_option("--time", options.time, "Seconds of the sea's animation the picture shows (with --ocean)")
        ->capture_default_str();
    parser.add_option("--wind", options.wind,
                      "SPEED,DIR of the wind raising the sea: m/s and degrees clockwise from north it blows from");
    parser
        .add_option("--frames-out", options.framesOut,
                    "Also write N pictures frame_0000.png, ... of the animation from --time on (with --ocean)")
        ->capture_default_str()
        ->check(WholeNumber);
    // Has no check at parse time; run() rejects zero, negative and non-finite rates when --ocean
    // is given.
    parser.add_option("--fps", options.fps, "Pictures per second of --frames-out")->capture_default_str();
}

void RenderCommand::run(const CommandStreams& streams)
{
    run(parsedOptions, streams.out, streams.err, streams.terminal);
}

// Checks the plain options before it opens a source, so a mistyped size or sun direction fails
// without waiting for rasters to load. Throws HostError for options it cannot use, and RunError at
// the end if errors were logged.
void RenderCommand::run(const RenderCommandOptions& options, std::ostream& out, std::ostream& progress, bool terminal)
{
    if (options.frames < 1) {
        throw HostError("--frames must be at least 1, not " + std::to_string(options.frames));
    }
    checkCommandViewOptions(options);
    checkSamples(options.samples);
    checkHaze(options.haze);
    const std::array<int, 2> size = parsePictureSize(options.size);
    const std::array<float, 3> sun = parseSunDirection(options.sun);

    // Created before the sources are opened and kept to the end of the run, so that
    // getErrorCount() below covers loading as well as rendering.
    HostLogSink logs(progress, options.verbose);
    RunTimer timer;
    SourceSet sources = SourceSet::open(options.sources);
    timer.lap("open");
    CameraPosition position;
    double pitch = options.pitch;
    // The built-in view applies when neither a terrain nor a view was asked for. The test compares
    // values, so passing the default pitch explicitly still counts as not asking, while a heading
    // of 10 switches to resolveCamera.
    const bool builtInView = options.sources.elevationPath.empty() && options.camera.empty() &&
                             options.lookAt.empty() && options.heading == 0 && options.pitch == ViewDefaults::Pitch;
    if (builtInView) {
        position = {RenderCommandOptions::BuiltInCamera[0], RenderCommandOptions::BuiltInCamera[1],
                    RenderCommandOptions::BuiltInCamera[2]};
        pitch = RenderCommandOptions::BuiltInPitch;
    } else {
        position = resolveCamera(options.camera, *sources.elevation, ViewDefaults::CameraHeight);
    }
    CameraOrientation orientation{options.heading, pitch, options.fieldOfView};
    if (!options.lookAt.empty()) {
        CameraPosition target = parseCameraPosition(options.lookAt, "--look-at");
        // The target's meridian the short way round from the camera's, whatever turn it was given in.
        target.longitude = intoLongitudeSpan(target.longitude, position.longitude - 180.0, position.longitude + 180.0);
        orientation = HostCamera::lookAt(position, target, options.fieldOfView);
    }
    prepareOutputFolder(options.outputFolder);
    printSourceWarnings(sources, progress);
    warnIfBelowGround(position, *sources.elevation, options.heightScale, progress);

    SessionSettings settings;
    settings.clipmapSize = options.clipmapSize;
    settings.loaderThreads = options.loaderThreads;
    // No frame before the settled one is shown (TerrainSession::setPictureOnlySettled): each
    // frame takes every tile that has arrived, as in `levels`, and the frames wait for every tile
    // asked for (settleFrames). The settled picture is the same whatever order the tiles came in;
    // an 8192 x 8192 DEM settles in 5-6 frames, against 7 with the viewer's budget that follows
    // the frame times and 15 with a fixed two tiles a frame.
    settings.tileBudget = EveryTileBudget;
    settings.camera = position;
    settings.orientation = orientation;
    settings.viewportWidth = size[0];
    settings.viewportHeight = size[1];
    settings.heightScale = static_cast<float>(options.heightScale);
    settings.render = true;
    settings.samples = options.samples;
    // The option is in kilometres and the session takes metres: 40 becomes 40000.
    settings.hazeVisibility = options.haze * 1000.0;
    settings.centerMode = options.centerMode;
    settings.invalidateEvery = options.invalidateEvery;
    settings.wireframe = options.wireframe;
    settings.renderOptions = sunlitRenderOptions(sun, options.levelColours);
    // Declared outside the `if` because the render thread uses it through a raw pointer long after
    // that block has ended.
    std::unique_ptr<OceanAnimation> animation;
    OceanPictures oceanPictures;
    if (options.ocean) {
        // Written as a negated comparison so that NaN, which compares false with everything, is
        // rejected too; isfinite then catches infinity.
        if (!(options.time >= 0) || !std::isfinite(options.time)) {
            throw HostError("--time must be a number of seconds, 0 or more");
        }
        if (options.framesOut < 0 || !(options.fps > 0) || !std::isfinite(options.fps)) {
            throw HostError("--frames-out must be 0 or more and --fps a positive number");
        }
        settings.ocean = true;
        if (!options.wind.empty()) {
            double speed = 0, direction = 0;
            OceanAnimation::parseWind(options.wind, speed, direction);
            // Replaces the ocean options whole, so bindImagery has to be set after this.
            settings.oceanOptions = OceanAnimation::optionsForWind(speed, direction);
        }
        // Imagery shows through shallow water when there is imagery.
        settings.oceanOptions.bindImagery = options.sources.imageryPaths.empty() ? 0 : 1;
        // The clock is installed before the terrain exists, so that the sea's timer reads it.
        animation = std::make_unique<OceanAnimation>();
        oceanPictures = {animation.get(), options.time, options.framesOut, options.fps, options.outputFolder};
    } else if (options.framesOut > 0) {
        throw HostError("--frames-out needs --ocean: nothing else in the picture moves");
    } else if (options.time != 0 || !options.wind.empty()) {
        // Names --time when both were given. The test is on the value, so an explicit --time 0
        // passes without --ocean.
        throw HostError(std::string(options.time != 0 ? "--time" : "--wind") +
                        " needs --ocean: it sets the sea, which is drawn only with --ocean");
    }
    const int width = size[0];
    const int height = size[1];
    const std::filesystem::path folder(options.outputFolder);
    // The picture's three files are encoded side by side while the session shuts down; the
    // summary, which names them, is written once they are.
    // The writes read the run and the distances: both outlive them.
    RenderRun run;
    // Both factors are widened before multiplying, so a large picture does not overflow int.
    std::vector<float> distances(size_t(width) * size_t(height));
    // Declared after `run` and `distances`, so it is destroyed before them, also when an exception
    // leaves this function.
    ConcurrentWrites writes;
    // Runs on the render thread, between read-back and shutdown. The distances are filled here
    // before any write is queued, because two of the tasks read them at the same time.
    const auto writePicture = [&](const RenderRun& read) {
        const RunTimer::Clock::time_point started = RunTimer::Clock::now();
        for (size_t i = 0; i < distances.size(); ++i) {
            // Depth comes as pairs, so the distance of pixel 3 is element 7. A distance of 0 or
            // less means no terrain there and becomes NaN, which the coverage count below relies
            // on.
            const float distance = read.depth[i * 2 + 1];
            distances[i] = distance > 0 ? distance : std::numeric_limits<float>::quiet_NaN();
        }
        // `started` is copied because it dies with this call, while the task may run later; `read`
        // may be held by reference since it refers to the `run` declared above.
        writes.add([&, started] {
            RenderOutput::writeColourPng((folder / ViewFile).string(), read.colour, width, height);
            RunTimer::report(ViewFile, started);
        });
        writes.add([&, started] {
            RenderOutput::writeDepthTiff((folder / DepthTiffFile).string(), distances, width, height);
            RunTimer::report(DepthTiffFile, started);
        });
        writes.add([&, started] {
            RenderOutput::writeDepthPng((folder / DepthPngFile).string(), distances, width, height);
            RunTimer::report(DepthPngFile, started);
        });
    };
    runOnRenderThread(sources, settings, options.frames, progress, terminal, timer, writes, writePicture, oceanPictures,
                      run);
    // The summary and the report name these files, so neither is written before the encoding has
    // finished.
    writes.wait();
    timer.lap("writes");
    warnIfBudgetBelowView(sources, run.peakSourceBytes, run.settled, progress);
    writeSummary((folder / SummaryFile).string(), options, run, sun, width, height);
    timer.lap(SummaryFile);

    // Counts the pixels that show terrain, those whose distance is not NaN: 460800 of the 921600
    // in a 1280 x 720 picture print as 50.0%.
    size_t covered = 0;
    for (float distance : distances) {
        covered += std::isfinite(distance) ? 1 : 0;
    }
    out << "frames: " << run.frames
        << (run.settled ? ", every tile of the visible levels arrived" : ", stopped before every tile arrived") << "\n";
    out << "active levels: 0 to " << run.activeLevel << " of " << run.levelCount << " elevation levels\n";
    char line[160];
    std::snprintf(line, sizeof(line), "terrain covers %.1f%% of the picture; near plane %.3g m, far plane %.4g m\n",
                  100.0 * double(covered) / double(distances.size()), run.camera.getNearPlane(),
                  run.camera.getFarPlane());
    out << line;
    out << ImageryDetail::describe(run.imageryDetails);
    out << "wrote " << (folder / ViewFile).string() << ", " << (folder / DepthTiffFile).string() << ", "
        << (folder / DepthPngFile).string();
    // A single picture is named alone; with 25 the line runs from frame_0000.png to
    // frame_0024.png.
    if (options.ocean && options.framesOut > 0) {
        out << ", " << framePath(options.outputFolder, 0);
        if (options.framesOut > 1)
            out << " to " << framePath(options.outputFolder, options.framesOut - 1);
    }
    out << " and " << (folder / SummaryFile).string() << "\n";
    // Comes last, so the files and the report are already out when the run is declared failed, and
    // the user can still look at what was drawn.
    if (logs.getErrorCount() > 0) {
        throw RunError("the run logged " + std::to_string(logs.getErrorCount()) +
                       " errors (above); the files written may be incomplete");
    }
}
} // namespace Varn::Host
