#pragma once

#include "Commands/Command.h"
#include "Commands/CommandOptions.h"
#include "Loading/SourceSet.h"
#include "Session/Atmosphere.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Varn::Host
{
/// What `varn-terrain view` was asked for.
struct ViewCommandOptions
{
    SourceOptions sources;
    std::string camera; ///< "LON,LAT,HEIGHT"; empty: ViewDefaults::CameraHeight above the terrain's middle
    // The view and the light default to render's, so that both draw the same picture.
    double heading = 0;
    double pitch = ViewDefaults::Pitch;
    double fieldOfView = ViewDefaults::FieldOfView;
    std::string size = ViewDefaults::Size;
    std::string sun = ViewDefaults::Sun;
    double heightScale = 1;
    bool wireframe = false;
    bool levelColours = false;
    /// Per pixel; 1 draws without multisampling. The viewer keeps its frame rate: four samples
    /// cost its frames 15 to 67 % on llvmpipe (bench-host-pictures, two runs: 172 against 198 ms,
    /// 93 against 155 ms).
    int samples = 1;
    double haze = Atmosphere::DefaultVisibilityKm; ///< kilometres of visibility; 0 no haze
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
class ViewCommand final : public Command
{
public:
    /// Adds `view` and its options, with the key list, to the program's parser.
    explicit ViewCommand(CLI::App& program);

    /// Runs with the options parsed: the summary on `out`, log messages on `err`.
    void run(const CommandStreams& streams) override;

    /// Runs the viewer until the window closes or the script ends. Throws HostError for anything
    /// the user must fix, a missing display included.
    static void run(const ViewCommandOptions& options, std::ostream& out, std::ostream& progress);

private:
    ViewCommandOptions parsedOptions;
};
} // namespace Varn::Host
