#pragma once

#include "Command.h"
#include "Loading/SourceSet.h"

#include <cstdint>
#include <ostream>
#include <string>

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
class LevelsCommand final : public Command
{
public:
    /// Height of the default camera above the middle of the terrain, metres.
    static constexpr double DefaultCameraHeight = 2000.0;

    /// Adds `levels` and its options to the program's parser.
    explicit LevelsCommand(CLI::App& program);

    /// Runs with the options parsed: the summary on `out`, progress on `err`.
    void run(const CommandStreams& streams) override;

    /// Runs the command: a summary on `out`, progress on `progress` (a bar when `terminal`).
    /// Throws HostError for anything the user must fix.
    static void run(const LevelsOptions& options, std::ostream& out, std::ostream& progress, bool terminal);

private:
    LevelsOptions parsedOptions;
};
} // namespace Varn::Host
