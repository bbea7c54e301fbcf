/*
 * Registers the options of the view command, then runs a window, a terrain session and a frame
 * loop from them. In each turn the camera comes from either the script or the user's flight and
 * goes to the session, whose picture is presented and swapped. The ground height and terrain
 * bounds read after one frame serve the next. The frame count ties the parts together: it numbers
 * the screenshots, and a script moves on exactly when a frame is counted. Setup order matters,
 * since the session adopts the window's context and must end before the window does.
 */
#include "ViewCommand.h"

#include "CameraScript.h"
#include "Common/HostError.h"
#include "Common/HostLogSink.h"
#include "FlightControl.h"
#include "FrameTimes.h"
#include "GroundQuery.h"
#include "Screenshots.h"
#include "Session/SettledFrames.h"
#include "Session/TerrainSession.h"
#include "ViewSwitches.h"
#include "Window.h"
#include "WindowPresenter.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>

namespace Varn::Host
{
namespace
{
// How the session is set up for the window: drawn on this thread, whose context is the window's.
SessionSettings sessionSettings(const ViewCommandOptions& options, const CameraPosition& position,
                                const CameraOrientation& orientation, const std::array<int, 2>& size,
                                const RenderOptions& shading)
{
    SessionSettings settings;
    settings.clipmapSize = options.clipmapSize;
    settings.loaderThreads = options.loaderThreads;
    settings.camera = position;
    settings.orientation = orientation;
    settings.viewportWidth = size[0];
    settings.viewportHeight = size[1];
    settings.heightScale = static_cast<float>(options.heightScale);
    settings.render = true;
    settings.samples = options.samples;
    settings.hazeVisibility = options.haze * 1000.0;
    settings.wireframe = options.wireframe;
    settings.adoptCurrentContext = true;
    settings.centerMode = options.centerMode;
    // Both budgets are derived from the tile's posts, so they change with the tile size.
    settings.tileBudget = SessionSettings::tileBudgetFor(options.sources.settings.tilePosts);
    settings.maximumTileBudget = SessionSettings::maximumTileBudgetFor(options.sources.settings.tilePosts);
    settings.startWithCoarsestTiles = true;
    settings.ocean = options.ocean;
    settings.renderOptions = shading;
    return settings;
}

TerrainBounds boundsOf(const RasterSourceDescriptor& descriptor)
{
    // Sets the four edges only. The loop passes these bounds to readHeightRange after each frame
    // and to the camera of the next one.
    TerrainBounds bounds;
    bounds.west = descriptor.west;
    bounds.south = descriptor.south;
    bounds.east = descriptor.east;
    bounds.north = descriptor.north;
    return bounds;
}

// Puts the camera at the script's pose; on the pose's first frame its switches are toggled first.
void playPose(const CameraScript& script, ViewSwitches& switches, TerrainSession& session, FrameTimes& times,
              CameraPosition& position, CameraOrientation& orientation)
{
    const ScriptPose& pose = script.getPose();
    // A held pose comes through here again on each of its frames. Toggling each time would flip a
    // switch back on the second frame, and restarting the pose's clock would lose the time already
    // waited.
    if (script.isPoseStarting()) {
        times.startPose();
        for (ViewToggle toggle : pose.toggles)
            switches.toggle(toggle, session);
    }
    // The field of view is not part of a pose and stays as the options set it.
    position = pose.position;
    orientation.heading = pose.heading;
    orientation.pitch = pose.pitch;
}

HostCamera cameraAt(const CameraPosition& position, const CameraOrientation& orientation,
                    const std::array<int, 2>& size, const TerrainBounds& bounds)
{
    // The size is the picture's, as given by the options, and not the framebuffer's; the presenter
    // is handed both.
    HostCamera camera(position, orientation, size[0], size[1]);
    camera.setTerrainBounds(bounds);
    return camera;
}

std::string statusLine(const CameraPosition& position, const FlightControl& flight, uint64_t level,
                       const LoaderPool::Statistics& loading, double milliseconds, bool frozen)
{
    // Failed and cancelled tiles are finished too: 10 accepted with 6 loaded, 1 failed and 1
    // cancelled leaves 2 in flight.
    const uint64_t done = loading.loaded + loading.failed + loading.cancelled;
    // The counts are unsigned, so without the comparison a sum above the accepted count would wrap
    // to a huge number.
    const uint64_t inFlight = loading.accepted > done ? loading.accepted - done : 0;
    char line[256];
    char above[48];
    // At a height of 1500 over ground at 400 this reads "1100 m above ground"; over unknown ground
    // it reads "1500 m", the plain height.
    if (flight.isGroundKnown())
        std::snprintf(above, sizeof(above), "%.0f m above ground", position.height - flight.getGroundHeight());
    else
        std::snprintf(above, sizeof(above), "%.0f m", position.height);
    std::snprintf(line, sizeof(line),
                  "varn-terrain view | %.5f, %.5f | %s | level %llu | %llu tiles in flight | %.1f ms%s",
                  position.longitude, position.latitude, above, static_cast<unsigned long long>(level),
                  static_cast<unsigned long long>(inFlight), milliseconds, frozen ? " | culling frozen" : "");
    return line;
}
} // namespace

ViewCommand::ViewCommand(CLI::App& program)
    : Command(program, "view", "Open a window on the terrain and fly over it, or play a camera script")
{
    // The parser keeps references to these fields and fills them when it parses, after this
    // constructor has returned. They must therefore belong to the command itself and not to a
    // local copy.
    ViewCommandOptions& options = parsedOptions;
    addSourceOptions(parser, options.sources);
    parser.add_option("--camera", options.camera,
                      "LON,LAT,HEIGHT of the camera at the start (degrees, degrees, metres)");
    addOrientationOptions(parser, options.heading, options.pitch, options.fieldOfView);
    addSizeOption(parser, options.size, "window");
    addLightOptions(parser, options.sun, options.heightScale);
    addSamplesOption(parser, options.samples);
    addHazeOption(parser, options.haze);
    parser.add_flag("--wireframe", options.wireframe, "Start with the terrain's triangles drawn as lines (key F)");
    parser.add_flag("--ocean", options.ocean, "Draw the ocean over ground below sea level (key O hides and shows it)");
    parser.add_flag("--level-colors", options.levelColours, "Start with each clipmap level coloured (key L)");
    parser.add_option(
        "--script", options.script,
        "Camera path: one pose a line, LON LAT HEIGHT [HEADING [PITCH]] (spaces or commas between), or a switch word "
        "(wireframe, level-colors, overlay-depth, overlay-elevation, overlay-imagery, normal-maps, "
        "freeze-culling, ocean); the viewer ends after the last pose");
    // Without allow_extra_args(false) a repeatable option would go on taking the arguments after
    // its first value; now each FRAME=FILE needs its own option name.
    parser
        .add_option("--screenshot-at", options.screenshots, "FRAME=FILE: write frame FRAME (from 1) as PNG; repeatable")
        ->allow_extra_args(false);
    parser
        .add_option("--window-screenshot-at", options.windowShots,
                    "FRAME=FILE: write what the window shows at frame FRAME as PNG; repeatable")
        ->allow_extra_args(false);
    parser.add_flag("--wait-tiles", options.waitForTiles,
                    "Hold each scripted pose until its tiles have arrived; each pose is then one frame");
    addOutputFolderOption(parser, options.outputFolder, "Folder the screenshot key (P) writes into");
    addLoaderThreadsOption(parser, options.loaderThreads);
    addClipmapSizeOption(parser, options.clipmapSize);
    addCenterModeOption(parser, options.centerMode);
    addVerboseOption(parser, options.verbose);
    parser.footer("Keys: W/S forward and back, A/D sideways, E/Q up and down, arrows or a left-button drag to look, "
                  "wheel: speed; F wireframe, L level colours, 1/2/3 depth, elevation and imagery overlays, "
                  "N normal maps, C freeze culling, O ocean (with --ocean), P screenshot, Escape close.");
}

void ViewCommand::run(const CommandStreams& streams)
{
    // Uses what the parser has stored, so parsing must come first.
    run(parsedOptions, streams.out, streams.err);
}

void ViewCommand::run(const ViewCommandOptions& options, std::ostream& out, std::ostream& progress)
{
    // The options, the screenshot texts and the script are checked before any source or window is
    // opened, so a mistake in them ends the command early.
    checkCommandViewOptions(options);
    checkSamples(options.samples);
    checkHaze(options.haze);
    const std::array<int, 2> size = parsePictureSize(options.size);
    const std::array<float, 3> sun = parseSunDirection(options.sun);
    const Screenshots screenshots(options.screenshots, options.windowShots);
    CameraScript script =
        options.script.empty() ? CameraScript() : CameraScript::read(options.script, options.heading, options.pitch);
    // A script shows each pose for one frame of the count and then ends: a picture asked for after
    // its last pose would never be written.
    if (script.hasPoses())
        screenshots.checkWithin(int(script.getPoseCount()));

    // Created before the sources and the session, and so destroyed after them; its error count
    // decides at the end whether the run failed.
    HostLogSink logs(progress, options.verbose);
    SourceSet sources = SourceSet::open(options.sources);
    const RasterSourceDescriptor& descriptor = sources.elevation->getDescriptor();
    CameraPosition position = resolveCamera(options.camera, *sources.elevation, ViewDefaults::CameraHeight);
    CameraOrientation orientation{options.heading, options.pitch, options.fieldOfView};
    // Has to come before the first pose is read below. On a terrain from 0 to 360 a pose at -10
    // becomes 350.
    script.takeLongitudesOnto(descriptor.west, descriptor.east);
    // The session is created with this camera, so it starts out at the first pose instead of at
    // --camera.
    if (script.hasPoses()) {
        position = script.getFirstPose().position;
        orientation.heading = script.getFirstPose().heading;
        orientation.pitch = script.getFirstPose().pitch;
    }

    // The window's context is current on this thread, which becomes the device's render thread.
    Window window(size[0], size[1], "varn-terrain view");
    // Built before the session, because the session's settings take their render options from it.
    ViewSwitches switches(sunlitRenderOptions(sun, options.levelColours), options.wireframe, options.ocean);
    // The clock of the whole run starts here, so the frames per second in the summary include
    // setting up the session.
    FrameTimes times;
    {
        // The inner block ends the session while the window, whose context it adopted, still
        // exists.
        TerrainSession session(sources,
                               sessionSettings(options, position, orientation, size, switches.getRenderOptions()));
        // The viewer never reads the depth image: multisampled frames draw the colour alone.
        session.getView()->setDepthImage(false);
        WindowPresenter presenter(*session.getDevice(), window.hasSrgbFramebuffer());
        // Holds the session's terrain pointer; being declared after the session, it is destroyed
        // before it.
        GroundQuery ground(session.getTerrain(), descriptor);
        TerrainBounds bounds = boundsOf(descriptor);
        FlightControl flight;
        // Resets the frame clock, or the first step of the flight would include the time spent on
        // setup.
        times.startFrames();
        while (!window.shouldClose()) {
            window.pollEvents();
            // Comes before playPose, which takes the start of a new pose from this time stamp.
            const double seconds = times.startFrame();
            // Keys work while a script plays as well, and a switch word in the script then flips
            // whatever state they left.
            switches.toggleByKeys(window.pressedKeys(), session);
            if (script.hasPoses()) {
                // nextPose moves past the last pose at the end of a turn, so the script's end is
                // noticed here, before getPose would read beyond the list.
                if (script.isFinished())
                    break;
                playPose(script, switches, session, times, position, orientation);
            } else {
                flight.fly(window, seconds, position, orientation);
            }
            // Picks up what the query heard after the previous frame. The flight above has already
            // moved, so it uses this height from the next turn on.
            flight.followGround(ground);

            session.setCamera(cameraAt(position, orientation, size, bounds));
            // The frame time runs from here until after the swap. It leaves out events and flight,
            // but includes the reading and writing of window screenshots.
            const auto started = std::chrono::steady_clock::now();
            session.runFrame();
            // Asks at the level active after this frame, with the world scales that turn degrees
            // into the terrain's units.
            ground.update(position.longitude, position.latitude, session.getWorldOptions().scaleX,
                          session.getWorldOptions().scaleY, int32_t(session.getActiveLevel()));
            // New bounds reach the camera in the next turn, which is why a waiting pose is not
            // done in the frame that changed them.
            const bool boundsChanged = readHeightRange(session, descriptor, bounds);
            // A scripted pose with --wait-tiles is one frame of the count, shown once every tile it
            // needs has arrived and the near and far planes have followed the terrain's heights.
            const bool poseDone = !script.hasPoses() || !options.waitForTiles ||
                                  (session.isSettled() && !boundsChanged) || script.isPoseHeldTooLong();
            TerrainView& view = *session.getView();
            presenter.present(view.getColourTexture(), view.getWidth(), view.getHeight(), window.framebufferWidth(),
                              window.framebufferHeight());
            // Frames are counted once they are shown: the one being shown is the next of the count.
            if (poseDone)
                screenshots.writeWindowShots(times.getFrameCount() + 1, window);
            window.swapBuffers();
            const double milliseconds =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

            if (poseDone) {
                // Counting comes before the picture shots and after the window shots. During the
                // fifth frame the count is still 4, so the window shots add 1; here it has become
                // 5 and is used as it is.
                times.countFrame(milliseconds);
                screenshots.writePictureShots(times.getFrameCount(), view);
                if (script.hasPoses()) {
                    times.finishPose();
                    script.nextPose();
                }
            } else {
                // A held frame is presented but neither counted nor captured by the scheduled
                // screenshots. The hold ends at the latest with the pose's 2000th frame, even if
                // tiles are still out.
                script.holdPose();
                session.waitForTiles(std::chrono::milliseconds(100));
            }
            // The file is named after the frames counted so far, so a press while the first pose
            // is held writes view-0.png.
            if (window.wasPressed(Window::Key::Screenshot))
                out << "wrote " << Screenshots::writeKeyShot(options.outputFolder, times.getFrameCount(), view) << "\n";
            // The title shows this one frame's time, not the median given in the summary.
            if (times.isTitleDue()) {
                window.setTitle(statusLine(position, flight, session.getActiveLevel(), session.getLoading(),
                                           milliseconds, switches.isCullingFrozen()));
            }
        }
        // The presenter, then the session (terrain, loaders, device) go as the block closes.
    }

    // Matters when the window is closed early; a script played to its end has already passed
    // checkWithin.
    screenshots.warnUnwritten(times.getFrameCount(), progress);
    // Without a script no pose was ever finished, so the line on pose times is left out even with
    // --wait-tiles.
    times.writeSummary(out, options.waitForTiles);
    // Logged errors do not stop the loop; they fail the command here, after the summary has been
    // written.
    if (logs.getErrorCount() > 0)
        throw HostError("the run logged " + std::to_string(logs.getErrorCount()) + " errors (above)");
}
} // namespace Varn::Host
