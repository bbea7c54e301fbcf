#pragma once

#include "SourceSet.h"

#include <ostream>
#include <string>

namespace Varn::Host
{
/// Where the camera of `varn-terrain levels` looks down from.
struct CameraPosition
{
    double longitude = 0; ///< degrees
    double latitude = 0;  ///< degrees
    double height = 0;    ///< metres above sea level
};

/// What `varn-terrain levels` was asked for.
struct LevelsOptions
{
    SourceOptions sources;
    std::string camera; ///< "LON,LAT,HEIGHT"; empty: above the middle of the terrain
    int frames = 300;   ///< frames to run at most
    std::string outputFolder = "out";
    unsigned loaderThreads = 0; ///< 0: one per processor
};

/// `varn-terrain levels`: drives the terrain's frames with the camera looking down and writes the
/// level textures it produced into the output folder.
class LevelsCommand
{
public:
    /// Height of the default camera above the middle of the terrain, metres.
    static constexpr double DefaultCameraHeight = 12000.0;

    /// Reads "LON,LAT,HEIGHT". Throws HostError when the text is not three numbers.
    static CameraPosition parseCamera(const std::string& text);

    /// The camera the options ask for, checked against the elevation source's extent. Throws
    /// HostError when it lies outside the terrain.
    static CameraPosition resolveCamera(const std::string& text, const TileSource& elevation);

    /// Creates `folder` if needed and makes sure files can be written into it. Throws HostError
    /// when it cannot.
    static void prepareOutputFolder(const std::string& folder);

    /// Runs the command. Throws HostError for anything the user must fix.
    static void run(const LevelsOptions& options, std::ostream& out, std::ostream& progress);
};
} // namespace Varn::Host
