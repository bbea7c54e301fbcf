#pragma once

#include "Loading/SourceSet.h"
#include "Session/CameraPosition.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Varn::Host
{
/// What `varn-terrain levels` was asked for.
struct LevelsOptions
{
    SourceOptions sources;
    std::string camera; ///< "LON,LAT,HEIGHT"; empty: above the middle of the terrain
    int frames = 300;   ///< frames to run at most
    std::string outputFolder = "out";
    unsigned loaderThreads = 0; ///< 0: one per processor
    uint64_t clipmapSize = 255; ///< posts per side of a level
    bool verbose = false;       ///< also print the information messages of the logs
    /// 0: the clipmap follows the ground nearest the camera, found in the depth the terrain draws
    /// of a small view every frame; 2: the point below the camera, with nothing drawn.
    int centerMode = 0;
    std::string fileFormat = "gtiff"; ///< level files: "gtiff" (tiled GeoTIFF) or "cog" (Cloud Optimized)
};

/// `varn-terrain levels`: drives the terrain's frames with the camera looking down until the
/// active levels' tiles have all arrived, then writes every active level, the base levels, a
/// contact sheet and levels.json into the output folder.
///
/// Output folder:
/// - `elevation-base.tif`, `elevation-NN.tif`: one band of 32-bit floats per elevation level;
/// - `imageryI-base.tif`, `imageryI-NN.tif`: four bands of bytes (RGBA) per level of layer I;
/// - `contact-sheet.png`: the elevation levels hillshaded, then each imagery layer's levels;
/// - `levels.json`: the run (frames, tiles, metrics, memory) and every level with its file.
class LevelsCommand
{
public:
    /// Height of the default camera above the middle of the terrain, metres.
    static constexpr double DefaultCameraHeight = 2000.0;

    /// Reads "LON,LAT,HEIGHT". Throws HostError when the text is not three numbers.
    static CameraPosition parseCamera(const std::string& text);

    /// The camera the options ask for, checked against the elevation source's extent. Throws
    /// HostError when it lies outside the terrain.
    static CameraPosition resolveCamera(const std::string& text, const TileSource& elevation);

    /// A camera under the ground sees the terrain from below, which neither the levels nor a
    /// picture show: the run is still made, with a warning on `progress` saying why it looks
    /// wrong. `heightScale` multiplies the ground's heights as the terrain draws them.
    static void warnIfBelowGround(const CameraPosition& camera, const TileSource& elevation, double heightScale,
                                  std::ostream& progress);

    /// Warns once per source whose texture memory reached its budget in a run that did not settle:
    /// the view needs more tiles than the budget holds.
    static void warnIfBudgetBelowView(const SourceSet& sources, const std::vector<uint64_t>& peakSourceBytes,
                                      bool settled, std::ostream& progress);

    /// The warnings opening the sources gave (imagery that does not overlap the elevation).
    static void printSourceWarnings(const SourceSet& sources, std::ostream& progress);

    /// Creates `folder` if needed and makes sure files can be written into it. Throws HostError
    /// when it cannot.
    static void prepareOutputFolder(const std::string& folder);

    /// Runs the command: a summary on `out`, progress on `progress` (a bar when `terminal`).
    /// Throws HostError for anything the user must fix.
    static void run(const LevelsOptions& options, std::ostream& out, std::ostream& progress, bool terminal);
};
} // namespace Varn::Host
