#include "ViewCommand.h"

#include "Commands/CommandOptions.h"
#include "Commands/LevelsCommand.h"
#include "Commands/RenderCommand.h"
#include "Common/HostError.h"
#include "Common/HostLogSink.h"
#include "FrameTimeWindow.h"
#include "Output/RenderOutput.h"
#include "Rasters/GroundHeight.h"
#include "Rasters/TileReader.h"
#include "Session/SettledFrames.h"
#include "Session/TerrainSession.h"
#include "Window.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace Varn::Host
{
namespace
{
// Share of sunlight in the shading, as `render` lights its pictures.
constexpr float SunShare = 0.8f;
// Frames a scripted pose is held at most while its tiles arrive.
constexpr int MaxFramesPerPose = 2000;
constexpr double TurnDegreesPerSecond = 60.0;
constexpr double DragDegreesPerPixel = 0.2;
constexpr double MinimumSpeed = 20.0; // metres per second near the ground

double wrapDegrees(double value)
{
    value = std::fmod(value, 360.0);
    return value < 0 ? value + 360.0 : value;
}

// Draws the host's picture into the window's default framebuffer.
class Presenter
{
public:
    Presenter(IGraphicsDevice& device, bool srgbWindow) : device(device), srgbWindow(srgbWindow)
    {
        effect = device.getEffects()->loadEffect("Effects/PresentVS.glsl", "Effects/PresentPS.glsl", {}, 0);
        if (!HandleIsValid(effect))
            throw HostError("the viewer's effect (Effects/PresentVS.glsl, Effects/PresentPS.glsl) does not load");
    }
    ~Presenter() { device.getEffects()->releaseEffect(effect); }
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    void present(TextureHandle picture, int pictureWidth, int pictureHeight, int windowWidth, int windowHeight)
    {
        IContext& context = *device.getImmediateContext();
        context.setRenderTargets(NoHandle, NoHandle);
        context.setViewport(0, 0, float(windowWidth), float(windowHeight));
        context.setRasterizerState(NoHandle);
        context.setDepthStencilState(NoHandle);
        context.setBlendState(NoHandle, 0xFFFFFFFFu);
        context.setEffect(effect);
        context.setInputLayout(NoHandle);
        const float scale[4] = {float(pictureWidth) / float(std::max(1, windowWidth)),
                                float(pictureHeight) / float(std::max(1, windowHeight)), srgbWindow ? 0.0f : 1.0f,
                                0.0f};
        context.setVector4("presentScale", scale);
        context.setTextureByName("picture", 0, picture);
        context.setSamplerStateByName("", 0, NoHandle);
        context.draw(PrimitiveTriangleList, 0, 3);
        // The picture is drawn into again by the next frame.
        context.setTextureByName("picture", 0, NoHandle);
        context.setEffect(NoHandle);
    }

private:
    IGraphicsDevice& device;
    bool srgbWindow;
    EffectHandle effect = InvalidHandle;
};

// The switches the keys and the script toggle, and what each does to the terrain.
struct ViewSwitches
{
    bool wireframe = false;
    bool oceanSetUp = false; ///< the session was made with the ocean
    bool ocean = false;
    RenderOptions render;
    DebugOptions debug;
    UpdateOptions update;
    ClipmapParameters parameters;

    void toggle(ViewToggle toggle, TerrainSession& session)
    {
        Terrain* terrain = session.getTerrain();
        switch (toggle) {
        case ViewToggle::Wireframe:
            wireframe = !wireframe;
            session.setWireframe(wireframe);
            break;
        case ViewToggle::LevelColours:
            render.levelColoring = render.levelColoring ? 0 : 1;
            terrainSetRenderOptions(terrain, &render);
            break;
        case ViewToggle::DepthOverlay:
            debug.showDepthTargets = debug.showDepthTargets ? 0 : 1;
            terrainSetDebugOptions(terrain, &debug);
            break;
        case ViewToggle::ElevationOverlay:
            debug.showElevationLevels = debug.showElevationLevels ? 0 : 1;
            terrainSetDebugOptions(terrain, &debug);
            break;
        case ViewToggle::ImageryOverlay:
            debug.showImageryLevels = debug.showImageryLevels ? 0 : 1;
            terrainSetDebugOptions(terrain, &debug);
            break;
        case ViewToggle::NormalMaps:
            parameters.normalMaps = parameters.normalMaps ? 0 : 1;
            terrainSetParameters(terrain, &parameters);
            break;
        case ViewToggle::FreezeCulling:
            update.followCamera = update.followCamera ? 0 : 1;
            terrainSetUpdateOptions(terrain, &update);
            break;
        case ViewToggle::Ocean:
            // The ocean's waves are computed in every frame once the terrain has them: only a
            // session made with the ocean has them, and the switch shows or hides its pass.
            if (oceanSetUp) {
                ocean = !ocean;
                session.getView()->setOcean(ocean, false);
            }
            break;
        }
    }
};

std::optional<ViewToggle> toggleOfKey(Window::Key key)
{
    switch (key) {
    case Window::Key::Wireframe:
        return ViewToggle::Wireframe;
    case Window::Key::LevelColours:
        return ViewToggle::LevelColours;
    case Window::Key::DepthOverlay:
        return ViewToggle::DepthOverlay;
    case Window::Key::ElevationOverlay:
        return ViewToggle::ElevationOverlay;
    case Window::Key::ImageryOverlay:
        return ViewToggle::ImageryOverlay;
    case Window::Key::NormalMaps:
        return ViewToggle::NormalMaps;
    case Window::Key::FreezeCulling:
        return ViewToggle::FreezeCulling;
    default:
        return std::nullopt;
    }
}

// Moves the camera by the held keys, the drag and the wheel over `seconds`.
void fly(const Window& window, double seconds, double groundHeight, double& speedFactor, CameraPosition& position,
         CameraOrientation& orientation)
{
    speedFactor *= std::pow(1.25, window.wheel());
    speedFactor = std::clamp(speedFactor, 1e-3, 1e3);
    auto axis = [&](Window::Key plus, Window::Key minus) {
        return (window.isHeld(plus) ? 1.0 : 0.0) - (window.isHeld(minus) ? 1.0 : 0.0);
    };
    orientation.heading =
        wrapDegrees(orientation.heading + window.dragX() * DragDegreesPerPixel +
                    axis(Window::Key::TurnRight, Window::Key::TurnLeft) * TurnDegreesPerSecond * seconds);
    orientation.pitch =
        std::clamp(orientation.pitch - window.dragY() * DragDegreesPerPixel +
                       axis(Window::Key::TurnUp, Window::Key::TurnDown) * TurnDegreesPerSecond * seconds,
                   -90.0, 90.0);
    const double speed = std::max(MinimumSpeed, std::abs(position.height - groundHeight)) * speedFactor;
    const double forward = axis(Window::Key::Forward, Window::Key::Back) * speed * seconds;
    const double sideways = axis(Window::Key::Right, Window::Key::Left) * speed * seconds;
    const double up = axis(Window::Key::Up, Window::Key::Down) * speed * seconds;
    const double heading = orientation.heading * M_PI / 180.0;
    const double east = forward * std::sin(heading) + sideways * std::cos(heading);
    const double north = forward * std::cos(heading) - sideways * std::sin(heading);
    position.latitude = std::clamp(position.latitude + north / HostCamera::MetresPerDegree, -89.0, 89.0);
    position.longitude += east / (HostCamera::MetresPerDegree * std::cos(position.latitude * M_PI / 180.0));
    position.height += up;
}

std::string statusLine(const CameraPosition& position, bool groundKnown, double ground, uint64_t level,
                       const LoaderPool::Statistics& loading, double milliseconds, bool frozen)
{
    const uint64_t done = loading.loaded + loading.failed + loading.cancelled;
    const uint64_t inFlight = loading.accepted > done ? loading.accepted - done : 0;
    char line[256];
    char above[48];
    if (groundKnown)
        std::snprintf(above, sizeof(above), "%.0f m above ground", position.height - ground);
    else
        std::snprintf(above, sizeof(above), "%.0f m", position.height);
    std::snprintf(line, sizeof(line),
                  "varn-terrain view | %.5f, %.5f | %s | level %llu | %llu tiles in flight | %.1f ms%s",
                  position.longitude, position.latitude, above, static_cast<unsigned long long>(level),
                  static_cast<unsigned long long>(inFlight), milliseconds, frozen ? " | culling frozen" : "");
    return line;
}
} // namespace

std::vector<ScriptPose> ViewCommand::parseScript(std::istream& script, double heading, double pitch)
{
    static const std::map<std::string, ViewToggle> words = {
        {"wireframe", ViewToggle::Wireframe},
        {"level-colors", ViewToggle::LevelColours},
        {"overlay-depth", ViewToggle::DepthOverlay},
        {"overlay-elevation", ViewToggle::ElevationOverlay},
        {"overlay-imagery", ViewToggle::ImageryOverlay},
        {"normal-maps", ViewToggle::NormalMaps},
        {"freeze-culling", ViewToggle::FreezeCulling},
        {"ocean", ViewToggle::Ocean},
    };
    std::vector<ScriptPose> poses;
    std::vector<ViewToggle> toggles;
    std::string line;
    for (int number = 1; std::getline(script, line); ++number) {
        const size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        std::istringstream fields(line);
        std::vector<std::string> items;
        for (std::string item; fields >> item;)
            items.push_back(item);
        if (items.empty())
            continue;
        if (items.size() == 1 && words.count(items[0])) {
            toggles.push_back(words.at(items[0]));
            continue;
        }
        double values[5] = {0, 0, 0, heading, pitch};
        bool valid = items.size() >= 3 && items.size() <= 5;
        for (size_t i = 0; valid && i < items.size(); ++i)
            valid = parseNumber(items[i], values[i]);
        if (!valid || values[4] < -90 || values[4] > 90 || values[1] < -90 || values[1] > 90) {
            throw HostError("script line " + std::to_string(number) +
                            ": expected LON LAT HEIGHT [HEADING [PITCH]] (pitch and latitude -90 to 90) or a "
                            "switch (wireframe, level-colors, overlay-depth, overlay-elevation, overlay-imagery, "
                            "normal-maps, freeze-culling, ocean), not \"" +
                            line + "\"");
        }
        ScriptPose pose;
        pose.position = {values[0], values[1], values[2]};
        pose.heading = values[3];
        pose.pitch = values[4];
        pose.toggles.swap(toggles);
        poses.push_back(std::move(pose));
    }
    if (poses.empty())
        throw HostError("the script holds no pose");
    return poses;
}

ScheduledScreenshot ViewCommand::parseScreenshot(const std::string& text)
{
    const size_t equals = text.find('=');
    double frame = 0;
    if (equals == std::string::npos || equals + 1 >= text.size() || !parseNumber(text.substr(0, equals), frame) ||
        frame < 1 || frame != std::floor(frame) || frame > 1e9) {
        throw HostError("--screenshot-at takes FRAME=FILE with FRAME from 1, not \"" + text + "\"");
    }
    return {int(frame), text.substr(equals + 1)};
}

void ViewCommand::addOptions(CLI::App& view, ViewCommandOptions& options)
{
    view.add_option("--camera", options.camera, "LON,LAT,HEIGHT of the camera at the start (degrees, degrees, metres)");
    view.add_option("--heading", options.heading, "Degrees clockwise from north")->capture_default_str();
    view.add_option("--pitch", options.pitch, "Degrees above the horizontal; -90 looks straight down")
        ->capture_default_str();
    view.add_option("--fov", options.fieldOfView, "Vertical field of view, degrees")->capture_default_str();
    view.add_option("--size", options.size, "WIDTHxHEIGHT of the window in pixels")->capture_default_str();
    view.add_option("--sun", options.sun, "AZIMUTH,ELEVATION of the sun, degrees")->capture_default_str();
    view.add_option("--height-scale", options.heightScale, "Elevations are multiplied by it")->capture_default_str();
    view.add_option("--samples", options.samples, RenderCommandOptions::SamplesHelp)->capture_default_str();
    view.add_flag("--wireframe", options.wireframe, "Start with the terrain's triangles drawn as lines (key F)");
    view.add_flag("--ocean", options.ocean, "Draw the ocean over ground below sea level (key O hides and shows it)");
    view.add_flag("--level-colors", options.levelColours, "Start with each clipmap level coloured (key L)");
    view.add_option("--script", options.script,
                    "Camera path: one pose a line, LON LAT HEIGHT [HEADING [PITCH]], or a switch word "
                    "(wireframe, level-colors, overlay-depth, overlay-elevation, overlay-imagery, normal-maps, "
                    "freeze-culling, ocean); the viewer ends after the last pose");
    view.add_option("--screenshot-at", options.screenshots, "FRAME=FILE: write frame FRAME (from 1) as PNG; repeatable")
        ->allow_extra_args(false);
    view.add_option("--window-screenshot-at", options.windowShots,
                    "FRAME=FILE: write what the window shows at frame FRAME as PNG; repeatable")
        ->allow_extra_args(false);
    view.add_flag("--wait-tiles", options.waitForTiles,
                  "Hold each scripted pose until its tiles have arrived; each pose is then one frame");
    view.add_option("--out", options.outputFolder, "Folder the screenshot key (P) writes into")->capture_default_str();
    view.add_option("--threads", options.loaderThreads, "Loader threads; 0: one per processor")->capture_default_str();
    view.add_option("--clipmap-size", options.clipmapSize, "Posts per side of a level (4k - 1)")->capture_default_str();
    view.add_option("--center-mode", options.centerMode,
                    "How the clipmap's centre is found: 0 the ground nearest the camera, 2 below the camera")
        ->capture_default_str();
    view.add_flag("--verbose", options.verbose, "Also print the information messages of the logs");
    view.footer("Keys: W/S forward and back, A/D sideways, E/Q up and down, arrows or a left-button drag to look, "
                "wheel: speed; F wireframe, L level colours, 1/2/3 depth, elevation and imagery overlays, "
                "N normal maps, C freeze culling, O ocean (with --ocean), P screenshot, Escape close.");
}

void ViewCommand::run(const ViewCommandOptions& options, std::ostream& out, std::ostream& progress)
{
    checkCommandViewOptions(options);
    RenderCommandOptions::checkSamples(options.samples);
    const std::array<int, 2> size = RenderCommand::parseSize(options.size);
    const std::array<float, 3> sun = RenderCommand::parseSun(options.sun);
    std::vector<ScheduledScreenshot> screenshots;
    for (const std::string& text : options.screenshots)
        screenshots.push_back(parseScreenshot(text));
    std::vector<ScheduledScreenshot> windowShots;
    for (const std::string& text : options.windowShots)
        windowShots.push_back(parseScreenshot(text));
    std::vector<ScriptPose> poses;
    if (!options.script.empty()) {
        std::ifstream file(options.script);
        if (!file)
            throw HostError("cannot read the script " + options.script);
        poses = parseScript(file, options.heading, options.pitch);
    }

    HostLogSink logs(progress, options.verbose);
    SourceSet sources = SourceSet::open(options.sources);
    const RasterSourceDescriptor& descriptor = sources.elevation->getDescriptor();
    CameraPosition position = options.camera.empty() ? CameraPosition{0.5 * (descriptor.west + descriptor.east),
                                                                      0.5 * (descriptor.south + descriptor.north),
                                                                      RenderCommandOptions::DefaultCameraHeight}
                                                     : LevelsCommand::resolveCamera(options.camera, *sources.elevation);
    CameraOrientation orientation{options.heading, options.pitch, options.fieldOfView};
    if (!poses.empty()) {
        position = poses.front().position;
        orientation.heading = poses.front().heading;
        orientation.pitch = poses.front().pitch;
    }

    // The window's context is current on this thread, which becomes the device's render thread.
    Window window(size[0], size[1], "varn-terrain view");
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
    settings.wireframe = options.wireframe;
    settings.adoptCurrentContext = true;
    settings.centerMode = options.centerMode;
    settings.tileBudget = SessionSettings::tileBudgetFor(options.sources.settings.tilePosts);
    ViewSwitches switches;
    switches.wireframe = options.wireframe;
    switches.oceanSetUp = switches.ocean = options.ocean;
    settings.ocean = options.ocean;
    switches.render.shadingFlag0 = 1;
    switches.render.levelColoring = options.levelColours ? 1 : 0;
    switches.render.shadingValues[0] = sun[0];
    switches.render.shadingValues[1] = sun[1];
    switches.render.shadingValues[2] = sun[2];
    switches.render.shadingValues[3] = SunShare;
    settings.renderOptions = switches.render;

    int frame = 0;
    FrameTimeWindow frameMilliseconds;
    std::vector<double> poseSeconds; // with --wait-tiles: from a pose's first frame until its tiles were in
    const auto runStarted = std::chrono::steady_clock::now();
    auto poseStarted = runStarted;
    {
        TerrainSession session(sources, settings);
        // The parameters the session set (the imagery details among them), kept here so that the
        // normal-map switch changes only itself.
        switches.parameters = session.getParameters();
        // The viewer never reads the depth image: multisampled frames draw the colour alone.
        session.getView()->setDepthImage(false);
        Presenter presenter(*session.getDevice(), window.hasSrgbFramebuffer());
        GroundHeight ground(*sources.elevation);
        TerrainBounds bounds;
        bounds.west = descriptor.west;
        bounds.south = descriptor.south;
        bounds.east = descriptor.east;
        bounds.north = descriptor.north;
        double speedFactor = 0.5;
        size_t poseIndex = 0;
        int framesOnPose = 0;
        auto last = std::chrono::steady_clock::now();
        auto lastTitle = last - std::chrono::seconds(1);
        double groundHeight = 0;
        bool groundKnown = false;
        while (!window.shouldClose()) {
            window.pollEvents();
            const auto now = std::chrono::steady_clock::now();
            const double seconds = std::min(0.25, std::chrono::duration<double>(now - last).count());
            last = now;
            bool screenshotKey = false;
            for (Window::Key key : window.pressedKeys()) {
                if (std::optional<ViewToggle> toggle = toggleOfKey(key))
                    switches.toggle(*toggle, session);
                screenshotKey = screenshotKey || key == Window::Key::Screenshot;
            }
            if (!poses.empty()) {
                if (poseIndex >= poses.size())
                    break;
                const ScriptPose& pose = poses[poseIndex];
                if (framesOnPose == 0) {
                    poseStarted = now;
                    for (ViewToggle toggle : pose.toggles)
                        switches.toggle(toggle, session);
                }
                position = pose.position;
                orientation.heading = pose.heading;
                orientation.pitch = pose.pitch;
            } else {
                fly(window, seconds, groundKnown ? groundHeight : 0.0, speedFactor, position, orientation);
            }
            // The height is for the status line only: a tile that does not read leaves it unknown.
            std::optional<double> groundAt;
            try {
                groundAt = ground.at(position.longitude, position.latitude);
            } catch (const HostError&) {
            }
            groundKnown = groundAt.has_value();
            groundHeight = groundAt.value_or(groundHeight);

            HostCamera camera(position, orientation, size[0], size[1]);
            camera.setTerrainBounds(bounds);
            session.setCamera(camera);
            const auto started = std::chrono::steady_clock::now();
            session.runFrame();
            const bool boundsChanged = readHeightRange(session.getTerrain(), descriptor, bounds);
            // A scripted pose with --wait-tiles is one frame of the count, shown once every tile it
            // needs has arrived and the near and far planes have followed the terrain's heights.
            const bool poseDone = poses.empty() || !options.waitForTiles || (session.isSettled() && !boundsChanged) ||
                                  framesOnPose + 1 >= MaxFramesPerPose;
            TerrainView& view = *session.getView();
            presenter.present(view.getColourTexture(), view.getWidth(), view.getHeight(), window.framebufferWidth(),
                              window.framebufferHeight());
            // Frames are counted once they are shown: the one being shown is frame + 1.
            for (const ScheduledScreenshot& shot : windowShots) {
                if (poseDone && shot.frame == frame + 1)
                    RenderOutput::writeColourPng(shot.path, window.readPixels(), window.framebufferWidth(),
                                                 window.framebufferHeight());
            }
            window.swapBuffers();
            const double milliseconds =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

            if (poseDone) {
                ++frame;
                frameMilliseconds.add(milliseconds);
                for (const ScheduledScreenshot& shot : screenshots) {
                    if (shot.frame == frame)
                        RenderOutput::writeColourPng(shot.path, view.readColour(), view.getWidth(), view.getHeight());
                }
                if (!poses.empty()) {
                    poseSeconds.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - poseStarted).count());
                    ++poseIndex;
                    framesOnPose = 0;
                }
            } else {
                ++framesOnPose;
                session.waitForTiles(std::chrono::milliseconds(100));
            }
            if (screenshotKey) {
                std::filesystem::create_directories(options.outputFolder);
                const std::string path =
                    (std::filesystem::path(options.outputFolder) / ("view-" + std::to_string(frame) + ".png")).string();
                RenderOutput::writeColourPng(path, view.readColour(), view.getWidth(), view.getHeight());
                out << "wrote " << path << "\n";
            }
            if (now - lastTitle > std::chrono::milliseconds(250)) {
                window.setTitle(statusLine(position, groundKnown, groundHeight, session.getActiveLevel(),
                                           session.getLoading(), milliseconds, !switches.update.followCamera));
                lastTitle = now;
            }
        }
        // The presenter, then the session (terrain, loaders, device) go as the block closes.
    }

    const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStarted).count();
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    char line[200];
    std::snprintf(line, sizeof(line), "frames: %d, median frame %.2f ms, %.2f frames per second\n", frame,
                  frameMilliseconds.median(), runSeconds > 0 ? frame / runSeconds : 0.0);
    out << line;
    if (options.waitForTiles && !poseSeconds.empty()) {
        std::snprintf(line, sizeof(line), "tiles of a pose all arrived after: median %.2f s, longest %.2f s\n",
                      median(poseSeconds), *std::max_element(poseSeconds.begin(), poseSeconds.end()));
        out << line;
    }
    if (logs.getErrorCount() > 0)
        throw HostError("the run logged " + std::to_string(logs.getErrorCount()) + " errors (above)");
}
} // namespace Varn::Host
