#pragma once

#include "Command.h"
#include "CommandOptions.h"
#include "Loading/SourceSet.h"
#include "Session/Atmosphere.h"
#include "Session/HostCamera.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace Varn::Host
{
/// What `varn-terrain render` was asked for.
struct RenderCommandOptions
{
    SourceOptions sources;
    std::string camera; ///< "LON,LAT,HEIGHT"; empty: ViewDefaults::CameraHeight above the terrain's middle
                        ///< (the built-in terrain: BuiltInCamera)
    std::string lookAt; ///< "LON,LAT,HEIGHT" the camera turns to; empty: heading and pitch
    double heading = 0; ///< degrees clockwise from north
    double pitch = ViewDefaults::Pitch;             ///< degrees above the horizontal
    double fieldOfView = ViewDefaults::FieldOfView; ///< vertical, degrees
    std::string size = ViewDefaults::Size;
    std::string sun = ViewDefaults::Sun; ///< azimuth (clockwise from north) and elevation, degrees
    double heightScale = 1;
    bool wireframe = false;
    bool levelColours = false;
    int samples = DefaultSamples;                  ///< per pixel; 1 draws without multisampling
    double haze = Atmosphere::DefaultVisibilityKm; ///< kilometres of visibility; 0 no haze
    std::string outputFolder = "out";
    int frames = 300;           ///< frames to run at most
    unsigned loaderThreads = 0; ///< 0: one per processor
    uint64_t clipmapSize = 255;
    bool verbose = false;
    int centerMode = 0;      ///< 0 the ground nearest the camera (depth read-back), 2 the point below it
    int invalidateEvery = 0; ///< SessionSettings::invalidateEvery
    // The ocean: drawn over ground below sea level at `time` seconds, with a sea raised by `wind`
    // ("SPEED,DIR"; empty: the ocean options' defaults); with framesOut > 0 also that many
    // pictures `frame_0000.png`, ... at `fps` from `time` on.
    bool ocean = false;
    double time = 0;
    std::string wind;
    int framesOut = 0;
    double fps = 25;

    /// A picture is drawn once: four samples cost its frames about twice the time on llvmpipe
    /// (1280 x 720 frames of the default view, median 172 ms single-sample, 337 ms with four
    /// samples and the single-sample pass for the depth outputs; bench-host-pictures), a second or
    /// two of the whole run, and they bring its difference to a supersampled picture to a third.
    static constexpr int DefaultSamples = 4;
    /// The built-in terrain's view when neither camera, look-at, heading nor pitch is given: above
    /// its southern foothills, looking north across the central mountains to the sea, with the
    /// default sun from the side and behind.
    static constexpr double BuiltInCamera[3] = {14.5, 31.95, 18000.0};
    static constexpr double BuiltInPitch = -22.0;
};

/// `varn-terrain render`: drives the terrain's frames with the full frame order (update,
/// pre-render, depth and colour passes, post-render) until every tile of the visible levels has
/// arrived, then writes the picture.
///
/// Output folder:
/// - `view.png`: the colour picture (sRGB);
/// - `depth.tif`: one band of 32-bit floats, the distance along the view axis in metres, NaN
///   (the band's no-data value) where no terrain is seen; row 0 at the top;
/// - `depth.png`: the distances as grey for people (near light, far dark, sky black);
/// - `render.json`: the camera, the world scale, the near and far planes and the view and
///   projection matrices, with which every pixel's ray can be formed again.
class RenderCommand final : public Command
{
public:
    /// Adds `render` and its options to the program's parser.
    explicit RenderCommand(CLI::App& program);

    /// Runs with the options parsed: the summary on `out`, progress on `err`.
    void run(const CommandStreams& streams) override;

    /// Runs the command: a summary on `out`, progress on `progress` (a bar when `terminal`).
    /// Throws HostError for anything the user must fix.
    static void run(const RenderCommandOptions& options, std::ostream& out, std::ostream& progress, bool terminal);

private:
    RenderCommandOptions parsedOptions;
};
} // namespace Varn::Host
