#pragma once

#include "Commands/RenderCommand.h"
#include "Loading/SourceSet.h"
#include "Session/HostCamera.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace CLI
{
class App;
}

namespace Varn::Host
{
/// What `varn-terrain view` was asked for.
struct ViewCommandOptions
{
    SourceOptions sources;
    std::string camera; ///< "LON,LAT,HEIGHT"; empty: render's default view
    // The view and the light default to render's, so that both draw the same picture.
    double heading = 0;
    double pitch = RenderCommandOptions::DefaultPitch;
    double fieldOfView = RenderCommandOptions{}.fieldOfView;
    std::string size = "1280x720";
    std::string sun = RenderCommandOptions{}.sun;
    double heightScale = 1;
    bool wireframe = false;
    bool levelColours = false;
    /// Per pixel; 1 draws without multisampling. The viewer keeps its frame rate: four samples
    /// cost its frames about 13 % on llvmpipe (bench-host-pictures).
    int samples = 1;
    bool ocean = false;                   ///< set up the ocean (over ground below sea level); key O shows or hides it
    std::string script;                   ///< camera path file; empty: the user flies
    std::vector<std::string> screenshots; ///< "FRAME=FILE"
    std::vector<std::string> windowShots; ///< "FRAME=FILE": the window's own pixels
    bool waitForTiles = false;            ///< hold every scripted pose until its tiles have arrived
    std::string outputFolder = ".";       ///< where the screenshot key writes
    unsigned loaderThreads = 0;
    uint64_t clipmapSize = 255;
    int centerMode = 0; ///< as render's: 0 the ground nearest the camera (depth read-back), 2 below it
    bool verbose = false;
};

/// Something a camera script asks for besides poses: the switches the viewer's keys toggle.
enum class ViewToggle
{
    Wireframe,
    LevelColours,
    DepthOverlay,
    ElevationOverlay,
    ImageryOverlay,
    NormalMaps,
    FreezeCulling,
    Ocean,
};

/// One frame of a camera script: where the camera is, and the switches toggled before it.
struct ScriptPose
{
    CameraPosition position;
    double heading = 0;
    double pitch = -15;
    std::vector<ViewToggle> toggles;
};

/// A screenshot a run writes: the picture of frame `frame` (counted from 1) into `path`.
struct ScheduledScreenshot
{
    int frame = 0;
    std::string path;
};

/// `varn-terrain view`: a window on the terrain that a user flies through, or that plays a camera
/// script and ends by itself after its last pose.
///
/// Keys: W/S forward and back, A/D sideways, E/Q up and down (speed follows the height above the
/// ground; the wheel changes it), arrows or a drag with the left button to look around; F
/// wireframe, L level colours, 1/2/3 the depth, elevation and imagery overlays, N normal maps,
/// C freezes culling (the clipmap stays while the camera flies on), O the ocean (with --ocean),
/// P writes a screenshot,
/// Escape closes. The title shows the position, the height above the ground, the finest active
/// level, the tiles in flight and the frame time.
class ViewCommand
{
public:
    /// Reads a camera script: one pose per line, "LON LAT HEIGHT [HEADING [PITCH]]" (degrees,
    /// degrees, metres, degrees clockwise from north, degrees above the horizontal; missing values
    /// take `heading` and `pitch`), or one of the words "wireframe", "level-colors",
    /// "overlay-depth", "overlay-elevation", "overlay-imagery", "normal-maps", "freeze-culling", "ocean",
    /// toggled before the next pose. Blank lines and lines from '#' are skipped. Throws HostError
    /// naming the line.
    static std::vector<ScriptPose> parseScript(std::istream& script, double heading, double pitch);

    /// Reads "FRAME=FILE" (FRAME from 1). Throws HostError.
    static ScheduledScreenshot parseScreenshot(const std::string& text);

    /// Adds the viewer's own options (all but the sources') and its key list to the command.
    static void addOptions(CLI::App& view, ViewCommandOptions& options);

    /// Runs the viewer until the window closes or the script ends. Throws HostError for anything
    /// the user must fix, a missing display included.
    static void run(const ViewCommandOptions& options, std::ostream& out, std::ostream& progress);
};
} // namespace Varn::Host
