/*
 * Registers the options that commands share and turns their values into checked settings. The add
 * functions bind an option to a variable of the caller, so that variable must outlive the parsing,
 * and its value at registration is the default the help shows where one is captured. Some limits
 * are enforced by validators while the command line is parsed; the others are left to the check
 * and parse functions, which work on the stored values afterwards. Those functions report a bad
 * value by throwing HostError, with the offending text or number in many of the messages.
 */
#include "CommandOptions.h"

#include "Common/HostError.h"
#include "Common/Longitudes.h"

#include <CLI/CLI.hpp>
#include <TerrainInspection.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace Varn::Host
{
namespace
{
// Describes the same two values that the option's validator and checkViewOptions accept; keep the
// three in step.
constexpr const char* CenterModeHelp =
    "0: the clipmap follows the ground nearest the camera, read back from the depth drawn; 2: the point below it";

// Rounds to the nearest byte, so fractions work: 0.5 MiB gives 524288. The result fits 32 bits
// because the option stops at 4095 MiB, which is 4293918720 bytes; 4096 MiB would be one more than
// the type holds.
uint32_t budgetBytes(double mebibytes)
{
    return static_cast<uint32_t>(std::lround(mebibytes * 1024.0 * 1024.0));
}
} // namespace

// An empty result tells the parser that the value is accepted; other text is the error message.
// Signs, blanks and decimal points are refused, so `+5` fails as `-5` does. Whether the digits fit
// the variable is left to the parser's conversion.
const CLI::Validator WholeNumber(
    [](std::string& value) {
        const bool digits =
            !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        return digits ? std::string() : "must be a whole number, not \"" + value + "\"";
    },
    "N");

const CLI::Validator NonEmptyPath(
    [](std::string& value) { return value.empty() ? std::string("an empty path names no file") : std::string(); },
    "FILE");

bool parseNumber(const std::string& text, double& value)
{
    // Without this test an empty text would pass as 0: strtod converts nothing and leaves `end` at
    // the start, which is also the end of the text.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old error would
    // make a good number fail.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // `end` must have reached the last character, so `12abc` is refused. The isfinite test is for
    // `inf` and `nan`, which strtod reads without an error. `value` has been overwritten even when
    // the result is false.
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// The ranges are written as negated conditions, `!(x > 0 && ...)`, because every comparison with
// NaN is false: NaN then fails the test instead of slipping through.
void checkViewOptions(const ViewOptionValues& values)
{
    if (!TerrainInspection::isClipmapSizeSupported(values.clipmapSize)) {
        throw HostError("--clipmap-size must be one less than a multiple of 4 (7, 11, ..., 255, ..., 1023), not " +
                        std::to_string(values.clipmapSize));
    }
    // The terrain effects bind at most four imagery layers.
    const size_t maxLayers = std::min<uint64_t>(4, TerrainInspection::getMaxImageryLayers());
    // The limit is the smaller of four and the module's own maximum, so a module that allows two
    // layers gives a limit of two.
    if (values.imageryLayers > maxLayers) {
        throw HostError("the terrain draws at most " + std::to_string(maxLayers) + " imagery layers, not " +
                        std::to_string(values.imageryLayers));
    }
    if (!(values.fieldOfView > 0 && values.fieldOfView < 180))
        throw HostError("--fov must lie between 0 and 180 degrees");
    // An unset height scale is skipped, for commands without that option. Infinity is greater than
    // 0, hence the separate isfinite test.
    if (values.heightScale && (!(*values.heightScale > 0) || !std::isfinite(*values.heightScale)))
        throw HostError("--height-scale must be a positive number");
    // The heading may be any finite angle, with no limit to one turn; the pitch includes both
    // ends, straight down and straight up.
    if (!(values.pitch >= -90 && values.pitch <= 90) || !std::isfinite(values.heading))
        throw HostError("--pitch must lie between -90 and 90 degrees and --heading must be a number");
    if (values.centerMode != 0 && values.centerMode != 2)
        throw HostError("--center-mode takes 0 (the ground nearest the camera) or 2 (below the camera)");
}

// Cuts the text at the commas in three passes. `10,20,300` gives 10, 20 and 300, while `10,20`
// fails in the second pass and `1,2,3,4` in the third.
CameraPosition parseCameraPosition(const std::string& text, const std::string& option)
{
    double values[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t comma = text.find(',', start);
        bool last = i == 2;
        // A comma must follow the first two numbers and none may follow the third, so finding one
        // has to be the opposite of `last`. Without a comma the length passed to substr is huge,
        // and substr stops at the end of the text.
        if (last != (comma == std::string::npos) || !parseNumber(text.substr(start, comma - start), values[i])) {
            std::string message = option;
            message += " takes LON,LAT,HEIGHT (degrees, degrees, metres), not \"" + text + "\"";
            throw HostError(message);
        }
        // After the third number `comma` is npos and this wraps to 0, but the loop ends before
        // `start` is used again.
        start = comma + 1;
    }
    return {values[0], values[1], values[2]};
}

// An empty text gives the middle of the extent and skips the check below, as the middle lies
// inside it.
CameraPosition resolveCamera(const std::string& text, const TileSource& elevation, double defaultHeight)
{
    const RasterSourceDescriptor& descriptor = elevation.getDescriptor();
    if (text.empty()) {
        return {0.5 * (descriptor.west + descriptor.east), 0.5 * (descriptor.south + descriptor.north), defaultHeight};
    }
    CameraPosition camera = parseCameraPosition(text);
    // Any longitude names the same meridian a whole turn away: -179.5 over a terrain that spans
    // 179 to 181 degrees is 180.5.
    camera.longitude = intoLongitudeSpan(camera.longitude, descriptor.west, descriptor.east);
    // Must follow the shift by whole turns, or a camera named from the other side of the 180
    // degree meridian would be refused. Positions on the border count as inside.
    if (camera.longitude < descriptor.west || camera.longitude > descriptor.east ||
        camera.latitude < descriptor.south || camera.latitude > descriptor.north) {
        char message[256];
        std::snprintf(message, sizeof(message),
                      "the camera at longitude %.9g, latitude %.9g lies outside the terrain (longitudes %.9g to %.9g, "
                      "latitudes %.9g to %.9g)",
                      camera.longitude, camera.latitude, descriptor.west, descriptor.east, descriptor.south,
                      descriptor.north);
        throw HostError(message);
    }
    return camera;
}

// The sides are read as doubles so that a fraction such as `1280.5x720` is refused and not cut
// off. The range is tested before the conversion to int, which is undefined for values an int
// cannot hold. A second `x` stays in the height's text and makes it fail.
std::array<int, 2> parsePictureSize(const std::string& text)
{
    const size_t cross = text.find('x');
    double width = 0, height = 0;
    if (cross == std::string::npos || !parseNumber(text.substr(0, cross), width) ||
        !parseNumber(text.substr(cross + 1), height) || width != std::floor(width) || height != std::floor(height) ||
        width < 1 || height < 1 || width > MaxPictureSize || height > MaxPictureSize) {
        throw HostError("--size takes WIDTHxHEIGHT in pixels, 1 to " + std::to_string(MaxPictureSize) +
                        " each, not \"" + text + "\"");
    }
    return {int(width), int(height)};
}

// Elevations from -90 up to 0 pass the first check so that they get the message about the horizon,
// which explains more than the one about the format.
std::array<float, 3> parseSunDirection(const std::string& text)
{
    const size_t comma = text.find(',');
    double azimuth = 0, elevation = 0;
    if (comma == std::string::npos || !parseNumber(text.substr(0, comma), azimuth) ||
        !parseNumber(text.substr(comma + 1), elevation) || elevation < -90 || elevation > 90) {
        throw HostError("--sun takes AZIMUTH,ELEVATION in degrees (elevation 0 to 90), not \"" + text + "\"");
    }
    // The shading has no night: a sun below the horizon would still light the slopes that face it.
    if (elevation < 0) {
        throw HostError("--sun " + text +
                        " puts the sun below the horizon, which the terrain's shading cannot "
                        "show; give an elevation of 0 to 90 degrees");
    }
    // The azimuth runs clockwise from north, so sine gives east and cosine gives north, the
    // reverse of the usual mathematical angle. `120,25` gives about (0.785, -0.453, 0.423): south
    // of east and above the horizon. The length is 1 by construction.
    const double a = azimuth * M_PI / 180.0;
    const double e = elevation * M_PI / 180.0;
    return {float(std::sin(a) * std::cos(e)), float(std::cos(a) * std::cos(e)), float(std::sin(e))};
}

// The first three shading values hold the direction to the sun and the fourth the share of
// sunlight. Fields not set here keep the defaults of RenderOptions.
RenderOptions sunlitRenderOptions(const std::array<float, 3>& sun, bool levelColours)
{
    RenderOptions options;
    options.shadingFlag0 = 1;
    options.levelColoring = levelColours ? 1 : 0;
    options.shadingValues[0] = sun[0];
    options.shadingValues[1] = sun[1];
    options.shadingValues[2] = sun[2];
    options.shadingValues[3] = ViewDefaults::SunShare;
    return options;
}

void prepareOutputFolder(const std::string& folder)
{
    namespace fs = std::filesystem;
    // With an error code the filesystem calls report failures here instead of throwing their own
    // exception, so the user gets a HostError that names the folder.
    std::error_code error;
    fs::path path(folder);
    if (fs::exists(path, error) && !fs::is_directory(path, error)) {
        throw HostError("cannot write into " + folder + ": it is not a folder");
    }
    // Also makes missing parent folders, and reports no error when the folder exists already.
    fs::create_directories(path, error);
    if (error) {
        throw HostError("cannot create the output folder " + folder + ": " + error.message());
    }
    // Permissions alone do not tell (a read-only file system, another user's folder): try it.
    fs::path probe = path / ".varn-terrain-write-test";
    {
        std::ofstream file(probe, std::ios::binary | std::ios::trunc);
        // The flush pushes the byte out of the stream's buffer; without it a failed write might
        // not show until the file is closed, when nobody looks.
        if (!file || !(file << 'x') || !file.flush()) {
            throw HostError("cannot write into the output folder " + folder);
        }
    }
    // The block above has closed the file, which some systems require before it can be removed. A
    // failure to remove it is ignored.
    fs::remove(probe, error);
}

void addSourceOptions(CLI::App& command, SourceOptions& sources)
{
    command
        .add_option("--dem", sources.elevationPath,
                    "Elevation raster (single band, any format or virtual path GDAL reads); the built-in terrain "
                    "without it")
        ->check(NonEmptyPath);
    // Each `--imagery` takes one path, so a word after it is not swallowed as a second layer. The
    // paths are collected in the order given.
    command.add_option("--imagery", sources.imageryPaths, "RGB or RGBA imagery raster; repeat for more layers")
        ->allow_extra_args(false)
        ->check(NonEmptyPath);
    command.add_option("--tile-size", sources.settings.tilePosts, "Posts per tile side (2 to 4096)")
        ->capture_default_str()
        ->check(WholeNumber);
    // The budget is given in MiB (fractions allowed) and held in bytes.
    SourceSettings& settings = sources.settings;
    // The function runs when the option is given, so without it the budget in `settings` stays as
    // it was. The lambda refers to the caller's SourceOptions, not to a local copy, and so remains
    // valid after this function returns. The lower limit of 1/1024 MiB is 1024 bytes.
    command
        .add_option_function<double>(
            "--memory-budget", [&settings](const double& mebibytes) { settings.memoryBudget = budgetBytes(mebibytes); },
            "Texture memory each source may hold, in MiB (fractions allowed)")
        ->default_str(CLI::detail::to_string(double(settings.memoryBudget) / (1024.0 * 1024.0)))
        ->check(CLI::Range(1.0 / 1024.0, 4095.0));
    command.add_flag("--compress", sources.settings.compressImagery, "Block-compress imagery tiles");
    command
        .add_option("--imagery-detail", sources.settings.imageryDetail,
                    "Imagery posts per elevation post, a power of two; without it each layer's own detail within the "
                    "largest texture and the memory budget")
        ->check(WholeNumber);
    // The upper limit, 1048576 MiB, is 1 TiB.
    command
        .add_option("--gdal-cache", sources.settings.gdalCacheMiB,
                    "GDAL's block cache in MiB; without it GDAL_CACHEMAX, else 32")
        ->check(CLI::Range(1.0, 1048576.0));
}

void addLoaderThreadsOption(CLI::App& command, unsigned& loaderThreads)
{
    command.add_option("--threads", loaderThreads, "Loader threads; 0: one per processor")
        ->capture_default_str()
        ->check(WholeNumber);
}

void addClipmapSizeOption(CLI::App& command, uint64_t& clipmapSize)
{
    command
        .add_option("--clipmap-size", clipmapSize,
                    "Posts per side of a level: one less than a multiple of 4, from 7 to 1023")
        ->capture_default_str()
        ->check(WholeNumber);
}

void addCenterModeOption(CLI::App& command, int& centerMode)
{
    // The parser refuses other values already; checkViewOptions repeats the test for values that
    // did not come through this option.
    command.add_option("--center-mode", centerMode, CenterModeHelp)
        ->capture_default_str()
        ->check(CLI::IsMember({0, 2}));
}

void addVerboseOption(CLI::App& command, bool& verbose)
{
    command.add_flag("--verbose", verbose, "Also print the information messages of the logs");
}

void addOutputFolderOption(CLI::App& command, std::string& outputFolder, const std::string& help)
{
    command.add_option("--out", outputFolder, help)->capture_default_str()->check(NonEmptyPath);
}

// No ranges are attached here: checkViewOptions tests all three values after parsing.
std::array<CLI::Option*, 2> addOrientationOptions(CLI::App& command, double& heading, double& pitch,
                                                  double& fieldOfView)
{
    CLI::Option* headingOption =
        command.add_option("--heading", heading, "Degrees clockwise from north")->capture_default_str();
    CLI::Option* pitchOption =
        command.add_option("--pitch", pitch, "Degrees above the horizontal; -90 looks straight down")
            ->capture_default_str();
    command.add_option("--fov", fieldOfView, "Vertical field of view, degrees")->capture_default_str();
    return {headingOption, pitchOption};
}

// Stores the text as typed; parsePictureSize reads it and checks its limits.
void addSizeOption(CLI::App& command, std::string& size, const std::string& what)
{
    command.add_option("--size", size, "WIDTHxHEIGHT of the " + what + " in pixels")->capture_default_str();
}

// The sun is kept as text for parseSunDirection, and the scale is tested by checkViewOptions.
void addLightOptions(CLI::App& command, std::string& sun, double& heightScale)
{
    command.add_option("--sun", sun, "AZIMUTH,ELEVATION of the sun, degrees")->capture_default_str();
    command.add_option("--height-scale", heightScale, "Elevations are multiplied by it")->capture_default_str();
}

void addJsonOption(CLI::App& command, bool& json, const std::string& instead)
{
    command.add_flag("--json", json, "Print JSON instead of " + instead);
}
// The parser accepts any integer here; checkSamples narrows it to the four allowed counts.
void addSamplesOption(CLI::App& command, int& samples)
{
    command
        .add_option("--samples", samples,
                    "Samples per pixel: 1, 2, 4 or 8; above 1 the colour is multisampled (the depth outputs stay "
                    "single-sample)")
        ->capture_default_str();
}

void checkSamples(int samples)
{
    if (samples != 1 && samples != 2 && samples != 4 && samples != 8) {
        throw HostError("--samples takes 1, 2, 4 or 8, not " + std::to_string(samples));
    }
}

void addHazeOption(CLI::App& command, double& visibilityKm)
{
    command
        .add_option("--haze", visibilityKm, "KM of visibility: distant ground fades into the sky's colour (0: no haze)")
        ->capture_default_str();
}

void checkHaze(double visibilityKm)
{
    // NaN fails `>= 0` and is refused by the negation; infinity passes it and needs the second
    // test. For no haze the value is 0.
    if (!(visibilityKm >= 0) || !std::isfinite(visibilityKm)) {
        throw HostError("--haze takes the visibility in kilometres, 0 or more");
    }
}
} // namespace Varn::Host
