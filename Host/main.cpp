// varn-terrain: the host program of the terrain module. It reads elevation and imagery through
// GDAL (or computes the built-in fractal terrain), answers the module's tile requests on loader
// threads and drives the terrain's frames.
#include "HostError.h"
#include "InfoCommand.h"
#include "LevelsCommand.h"
#include "QueryCommand.h"
#include "RenderCommand.h"
#include "ViewCommand.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <unistd.h>

namespace
{
using namespace Varn::Host;

void addSourceOptions(CLI::App& command, SourceOptions& sources, double& memoryBudgetMiB)
{
    command.add_option("--dem", sources.elevationPath,
                       "Elevation raster (single band, any format GDAL reads); the built-in terrain without it");
    command.add_option("--imagery", sources.imageryPaths, "RGB or RGBA imagery raster; repeat for more layers")
        ->allow_extra_args(false);
    command.add_option("--tile-size", sources.settings.tilePosts, "Posts per tile side")->capture_default_str();
    command
        .add_option("--memory-budget", memoryBudgetMiB,
                    "Texture memory each source may hold, in MiB (fractions allowed)")
        ->capture_default_str()
        ->check(CLI::Range(1.0 / 1024.0, 4095.0));
    command.add_flag("--compress", sources.settings.compressImagery, "Block-compress imagery tiles");
}
uint32_t budgetBytes(double mebibytes)
{
    return static_cast<uint32_t>(std::lround(mebibytes * 1024.0 * 1024.0));
}
} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"varn-terrain: draws geographic terrain with the terrain module and inspects its levels.\n"
                 "Without a command it runs `levels` on the built-in terrain into out/."};
    app.require_subcommand(0, 1);

    double memoryBudgetMiB = 256;
    SourceOptions infoSources;
    bool json = false;
    CLI::App* info = app.add_subcommand("info", "Print the level pyramid of each source");
    addSourceOptions(*info, infoSources, memoryBudgetMiB);
    info->add_flag("--json", json, "Print JSON instead of text");

    LevelsOptions levelsOptions;
    CLI::App* levels = app.add_subcommand("levels", "Run frames and write the terrain's level textures");
    addSourceOptions(*levels, levelsOptions.sources, memoryBudgetMiB);
    levels->add_option("--camera", levelsOptions.camera,
                       "LON,LAT,HEIGHT the camera looks down from (degrees, degrees, metres)");
    levels->add_option("--frames", levelsOptions.frames, "Frames to run at most")->capture_default_str();
    levels->add_option("--out", levelsOptions.outputFolder, "Folder the level files are written to")
        ->capture_default_str();
    levels->add_option("--threads", levelsOptions.loaderThreads, "Loader threads; 0: one per processor")
        ->capture_default_str();
    levels->add_option("--clipmap-size", levelsOptions.clipmapSize, "Posts per side of a level (4k - 1)")
        ->capture_default_str();
    levels->add_flag("--verbose", levelsOptions.verbose, "Also print the information messages of the logs");

    RenderCommandOptions renderOptions;
    CLI::App* render = app.add_subcommand("render", "Run frames and write a perspective picture of the terrain");
    addSourceOptions(*render, renderOptions.sources, memoryBudgetMiB);
    render->add_option("--camera", renderOptions.camera, "LON,LAT,HEIGHT of the camera (degrees, degrees, metres)");
    CLI::Option* lookAt = render->add_option("--look-at", renderOptions.lookAt, "LON,LAT,HEIGHT the camera turns to");
    render->add_option("--heading", renderOptions.heading, "Degrees clockwise from north")
        ->capture_default_str()
        ->excludes(lookAt);
    render->add_option("--pitch", renderOptions.pitch, "Degrees above the horizontal; -90 looks straight down")
        ->capture_default_str()
        ->excludes(lookAt);
    render->add_option("--fov", renderOptions.fieldOfView, "Vertical field of view, degrees")->capture_default_str();
    render->add_option("--size", renderOptions.size, "WIDTHxHEIGHT of the picture in pixels")->capture_default_str();
    render->add_option("--sun", renderOptions.sun, "AZIMUTH,ELEVATION of the sun, degrees")->capture_default_str();
    render->add_option("--height-scale", renderOptions.heightScale, "Elevations are multiplied by it")
        ->capture_default_str();
    render->add_flag("--wireframe", renderOptions.wireframe, "Draw the terrain's triangles as lines");
    render->add_flag("--level-colors", renderOptions.levelColours, "Colour each clipmap level differently");
    render->add_option("--out", renderOptions.outputFolder, "Folder the pictures are written to")
        ->capture_default_str();
    render->add_option("--frames", renderOptions.frames, "Frames to run at most")->capture_default_str();
    render->add_option("--threads", renderOptions.loaderThreads, "Loader threads; 0: one per processor")
        ->capture_default_str();
    render->add_option("--clipmap-size", renderOptions.clipmapSize, "Posts per side of a level (4k - 1)")
        ->capture_default_str();
    render->add_flag("--verbose", renderOptions.verbose, "Also print the information messages of the logs");
    QueryOptions queryOptions;
    CLI::App* query = app.add_subcommand("query", "Print the height and imagery colours at points");
    addSourceOptions(*query, queryOptions.sources, memoryBudgetMiB);
    query->add_option("--at", queryOptions.at, "LON,LAT of a point in degrees; repeat for more points")
        ->allow_extra_args(false);
    query->add_option("--points", queryOptions.pointsFile, "File of LON,LAT lines, - for standard input");
    query->add_option("--level", queryOptions.level, "Clipmap level to answer at; the finest without it");
    query->add_flag("--json", queryOptions.json, "Print JSON instead of CSV");
    query->add_option("--frames", queryOptions.frames, "Frames to run at most per layer")->capture_default_str();
    query->add_option("--threads", queryOptions.loaderThreads, "Loader threads; 0: one per processor")
        ->capture_default_str();
    query->add_flag("--verbose", queryOptions.verbose, "Also print the information messages of the logs");

    ViewCommandOptions viewOptions;
    CLI::App* view = app.add_subcommand("view", "Open a window on the terrain and fly over it, or play a camera script");
    addSourceOptions(*view, viewOptions.sources, memoryBudgetMiB);
    ViewCommand::addOptions(*view, viewOptions);

    CLI11_PARSE(app, argc, argv);

    try {
        if (info->parsed()) {
            infoSources.settings.memoryBudget = budgetBytes(memoryBudgetMiB);
            InfoCommand::run(infoSources, json, std::cout);
        } else if (render->parsed()) {
            renderOptions.sources.settings.memoryBudget = budgetBytes(memoryBudgetMiB);
            RenderCommand::run(renderOptions, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
        } else if (view->parsed()) {
            viewOptions.sources.settings.memoryBudget = budgetBytes(memoryBudgetMiB);
            ViewCommand::run(viewOptions, std::cout, std::cerr);
        } else if (query->parsed()) {
            queryOptions.sources.settings.memoryBudget = budgetBytes(memoryBudgetMiB);
            QueryCommand::run(queryOptions, std::cin, std::cout, std::cerr);
        } else {
            // `levels` itself, or no command at all: the main job on the built-in default.
            levelsOptions.sources.settings.memoryBudget = budgetBytes(memoryBudgetMiB);
            LevelsCommand::run(levelsOptions, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
        }
    } catch (const HostError& error) {
        std::cerr << "varn-terrain: " << error.what() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "varn-terrain: unexpected failure: " << error.what() << "\n";
        return 2;
    }
    return 0;
}
