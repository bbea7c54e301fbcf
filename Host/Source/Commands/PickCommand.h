#pragma once

#include "Command.h"
#include "CommandOptions.h"
#include "Loading/SourceSet.h"
#include "Session/HostCamera.h"

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace Varn::Host
{
/// What `varn-terrain pick` was asked for. The camera options are `render`'s.
struct PickOptions
{
    SourceOptions sources;
    std::string camera; ///< "LON,LAT,HEIGHT"; empty: ViewDefaults::CameraHeight above the terrain's middle
    double heading = 0; ///< degrees clockwise from north
    double pitch = ViewDefaults::Pitch;             ///< degrees above the horizontal
    double fieldOfView = ViewDefaults::FieldOfView; ///< vertical, degrees
    std::string size = ViewDefaults::Size;
    std::vector<std::string> pixels; ///< "X,Y" per pixel: column from the left, row from the top
    std::string pixelsFile;          ///< a file of "X,Y" lines, "-" for standard input; after `pixels`
    double heightScale = 1;          ///< elevations are drawn multiplied by it, as in `render`
    bool json = false;
    int frames = 300;           ///< frames to run at most before picking
    unsigned loaderThreads = 0; ///< 0: one per processor
    uint64_t clipmapSize = 255;
    int centerMode = 0; ///< 0 the ground nearest the camera, 2 the point below the camera
    bool verbose = false;
};

/// `varn-terrain pick`: draws the view as `render` does until every tile of the visible levels
/// has arrived, then draws one more depth pass into a target of the picture's size and asks the
/// terrain for the ground under each pixel's centre. One row per pixel, in the order asked:
/// `pixel_x,pixel_y,longitude,latitude,height,distance,status`, with the distance along the ray
/// from the camera in metres (in the scene drawn with the height scale), `height` the ground's
/// own height in metres (the drawn height divided by the height scale); status `ok`, `no-data`
/// where the ray passes through a hole of no-data posts in the terrain without meeting ground, or
/// `sky` where it meets no ground otherwise, with the other values empty (null in JSON).
class PickCommand final : public Command
{
public:
    /// Adds `pick` and its options to the program's parser.
    explicit PickCommand(CLI::App& program);

    /// Runs with the options parsed: the rows on `out`, progress and log messages on `err`.
    void run(const CommandStreams& streams) override;

    /// Reads "X,Y": whole pixels inside a picture of `width` x `height`. Throws HostError.
    static std::array<int, 2> parsePixel(const std::string& text, int width, int height);

    /// Reads one pixel per line ("X,Y"; empty lines and lines starting with '#' skipped). Throws
    /// HostError naming the line of `name` that is wrong.
    static std::vector<std::array<int, 2>> readPixels(std::istream& in, const std::string& name, int width, int height);

    /// Runs the command: the rows on `out`, progress and log messages on `err`. Throws HostError
    /// for anything the user must fix.
    static void run(const PickOptions& options, std::istream& in, std::ostream& out, std::ostream& err);

private:
    PickOptions parsedOptions;
};
} // namespace Varn::Host
