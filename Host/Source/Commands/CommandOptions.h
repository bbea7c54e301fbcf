#pragma once

#include "Loading/SourceSet.h"
#include "Session/CameraPosition.h"

#include <Varn/Terrain.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace CLI
{
class App;
class Option;
class Validator;
} // namespace CLI

namespace Varn::Host
{
/// Reads the whole of `text` as a finite number in range; false for an empty text, trailing
/// characters, infinities, NaN, and values beyond what a double holds (over- or underflow).
bool parseNumber(const std::string& text, double& value);

/// The view options that `render`, `pick` and `view` share.
struct ViewOptionValues
{
    uint64_t clipmapSize = 0;
    size_t imageryLayers = 0; ///< imagery rasters given
    double fieldOfView = 0;   ///< degrees
    double heading = 0;       ///< degrees
    double pitch = 0;         ///< degrees
    int centerMode = 0;
    std::optional<double> heightScale; ///< for the commands that take one
};

/// Throws HostError, naming the option, for the first of the shared view options that is out of
/// range: the clipmap size, the imagery layer count, the field of view, the height scale, the
/// pitch and heading, the centre mode.
void checkViewOptions(const ViewOptionValues& values);

/// checkViewOptions on the options of a command (`render`, `pick`, `view`): the height scale is
/// checked where the command has one.
template <typename CommandOptions> void checkCommandViewOptions(const CommandOptions& options)
{
    ViewOptionValues values;
    values.clipmapSize = options.clipmapSize;
    values.imageryLayers = options.sources.imageryPaths.size();
    values.fieldOfView = options.fieldOfView;
    values.heading = options.heading;
    values.pitch = options.pitch;
    values.centerMode = options.centerMode;
    if constexpr (requires { options.heightScale; })
        values.heightScale = options.heightScale;
    checkViewOptions(values);
}

/// What `render`, `pick` and `view` start from when the command line says nothing else, so that
/// the three show the same picture of the same place.
struct ViewDefaults
{
    static constexpr double Pitch = -15.0;       ///< degrees above the horizontal
    static constexpr double FieldOfView = 60.0;  ///< vertical, degrees
    static constexpr double CameraHeight = 3000; ///< metres above sea level, over the terrain's middle
    static constexpr const char* Size = "1280x720";
    static constexpr const char* Sun = "120,25"; ///< azimuth (clockwise from north) and elevation, degrees
    static constexpr float SunShare = 0.8f;      ///< share of sunlight in the shading; the rest is sky light
};

/// The largest picture side `--size` takes, in pixels.
constexpr int MaxPictureSize = 8192;

/// Reads "LON,LAT,HEIGHT" (degrees, degrees, metres above sea level). Throws HostError naming
/// `option` when the text is not three numbers.
CameraPosition parseCameraPosition(const std::string& text, const std::string& option = "--camera");

/// The camera `text` (of `--camera`) asks for, checked against the elevation source's extent;
/// `defaultHeight` metres above the middle of the terrain when the text is empty. Throws HostError
/// when it lies outside the terrain.
CameraPosition resolveCamera(const std::string& text, const TileSource& elevation, double defaultHeight);

/// Reads "WxH" (1 to MaxPictureSize each). Throws HostError.
std::array<int, 2> parsePictureSize(const std::string& text);

/// Reads "AZ,EL" into a unit vector towards the sun (x east, y north, z up). Throws HostError.
std::array<float, 3> parseSunDirection(const std::string& text);

/// The terrain's shading for a picture: sunlight from `sun` (a unit vector, parseSunDirection),
/// each level in its own colour when `levelColours`.
RenderOptions sunlitRenderOptions(const std::array<float, 3>& sun, bool levelColours);

/// Creates `folder` if needed and makes sure files can be written into it. Throws HostError
/// when it cannot.
void prepareOutputFolder(const std::string& folder);

// The options several commands take, registered on a command's parser with one help text and
// one check each.

/// The options that name and shape the sources, which every command takes: --dem, --imagery,
/// --tile-size, --memory-budget (MiB on the command line, bytes in `sources.settings`),
/// --compress, --imagery-detail, --gdal-cache.
void addSourceOptions(CLI::App& command, SourceOptions& sources);

/// --threads: loader threads, 0 for one per processor.
void addLoaderThreadsOption(CLI::App& command, unsigned& loaderThreads);

/// --clipmap-size: posts per side of a level.
void addClipmapSizeOption(CLI::App& command, uint64_t& clipmapSize);

/// --center-mode: how the clipmap's centre is found (0 or 2).
void addCenterModeOption(CLI::App& command, int& centerMode);

/// --verbose: the logs' information messages are printed too.
void addVerboseOption(CLI::App& command, bool& verbose);

/// --out: the folder a command writes into; `help` says what goes there.
void addOutputFolderOption(CLI::App& command, std::string& outputFolder, const std::string& help);

/// --heading, --pitch and --fov of a camera (degrees). Returns the heading and pitch options, which
/// a command that can aim the camera otherwise excludes.
std::array<CLI::Option*, 2> addOrientationOptions(CLI::App& command, double& heading, double& pitch,
                                                  double& fieldOfView);

/// --size: "WIDTHxHEIGHT of the `what` in pixels".
void addSizeOption(CLI::App& command, std::string& size, const std::string& what);

/// --sun and --height-scale: the light and the elevations' scale of a picture.
void addLightOptions(CLI::App& command, std::string& sun, double& heightScale);

/// --haze: the visibility in the haze in kilometres, 0 for none (checkHaze says which values).
void addHazeOption(CLI::App& command, double& visibilityKm);

/// Throws HostError unless `visibilityKm` is 0 or a positive finite number.
void checkHaze(double visibilityKm);

/// --samples: samples per pixel of a picture (checkSamples says which).
void addSamplesOption(CLI::App& command, int& samples);

/// Throws HostError unless `samples` is 1, 2, 4 or 8.
void checkSamples(int samples);

/// --json: "Print JSON instead of `instead`".
void addJsonOption(CLI::App& command, bool& json, const std::string& instead);

/// Counts are whole numbers, checked before the parser converts the text: without the check a
/// negative count would wrap around to a huge unsigned value.
extern const CLI::Validator WholeNumber;

/// A path the user gave must name something: an empty one is a mistake, not "use the default".
extern const CLI::Validator NonEmptyPath;
} // namespace Varn::Host
