// varn-terrain: the host program of the terrain module. It reads elevation and imagery through
// GDAL (or computes the built-in fractal terrain), answers the module's tile requests on loader
// threads and drives the terrain's frames.
#include "Commands/InfoCommand.h"
#include "Commands/LevelsCommand.h"
#include "Commands/PickCommand.h"
#include "Commands/QueryCommand.h"
#include "Commands/RenderCommand.h"
#include "Common/HostError.h"
#include "Common/ProcessMemory.h"
#include "Viewer/ViewCommand.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace Varn::Host;

// The command run when the first argument names none.
constexpr const char* DefaultCommand = "levels";

constexpr const char* CenterModeHelp =
    "0: the clipmap follows the ground nearest the camera, read back from the depth drawn; 2: the point below it";

// A path the user gave must name something: an empty one is a mistake, not "use the default".
const CLI::Validator NonEmptyPath(
    [](std::string& value) { return value.empty() ? std::string("an empty path names no file") : std::string(); },
    "FILE");

// Counts are whole numbers; without this a negative one would wrap around to a huge unsigned value.
const CLI::Validator WholeNumber(
    [](std::string& value) {
        const bool digits =
            !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        return digits ? std::string() : "must be a whole number, not \"" + value + "\"";
    },
    "N");

void addSourceOptions(CLI::App& command, SourceOptions& sources, double& memoryBudgetMiB)
{
    command
        .add_option("--dem", sources.elevationPath,
                    "Elevation raster (single band, any format or virtual path GDAL reads); the built-in terrain "
                    "without it")
        ->check(NonEmptyPath);
    command.add_option("--imagery", sources.imageryPaths, "RGB or RGBA imagery raster; repeat for more layers")
        ->allow_extra_args(false)
        ->check(NonEmptyPath);
    command.add_option("--tile-size", sources.settings.tilePosts, "Posts per tile side (2 to 4096)")
        ->capture_default_str()
        ->check(WholeNumber);
    command
        .add_option("--memory-budget", memoryBudgetMiB,
                    "Texture memory each source may hold, in MiB (fractions allowed)")
        ->capture_default_str()
        ->check(CLI::Range(1.0 / 1024.0, 4095.0));
    command.add_flag("--compress", sources.settings.compressImagery, "Block-compress imagery tiles");
    command
        .add_option("--gdal-cache", sources.settings.gdalCacheMiB,
                    "GDAL's block cache in MiB; without it GDAL_CACHEMAX, else 32")
        ->check(CLI::Range(1.0, 1048576.0));
}

uint32_t budgetBytes(double mebibytes)
{
    return static_cast<uint32_t>(std::lround(mebibytes * 1024.0 * 1024.0));
}

// A registered command and what runs it once its options are parsed.
struct Command
{
    CLI::App* app;
    std::function<void()> run;
};

// The arguments without the program's name, with the default command put in front when the first
// one names no command (`varn-terrain --dem x` is `varn-terrain levels --dem x`). Help and version
// stay the program's own.
std::vector<std::string> argumentsOf(int argc, char** argv, const std::vector<Command>& commands)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool namesCommand =
        !arguments.empty() && std::any_of(commands.begin(), commands.end(), [&](const Command& command) {
            return command.app->check_name(arguments.front());
        });
    const bool programOption = !arguments.empty() && (arguments.front() == "--help" || arguments.front() == "-h" ||
                                                      arguments.front() == "--version");
    if (!namesCommand && !programOption) {
        arguments.insert(arguments.begin(), DefaultCommand);
    }
    return arguments;
}

// One line, whatever the parser's message looked like.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}
} // namespace

int main(int argc, char** argv)
{
    ProcessMemory::limitAllocatorArenas();
    CLI::App app{"varn-terrain: draws geographic terrain with the terrain module and inspects its levels.\n"
                 "Without a command it runs `levels` (options without a command go to it), on the built-in\n"
                 "terrain into out/ unless --dem says otherwise."};
    app.name("varn-terrain");
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", std::string("varn-terrain ") + VARN_TERRAIN_VERSION);

    double memoryBudgetMiB = 256;
    std::vector<Command> commands;

    // levels: frames with the camera looking down, then every active level written out.
    LevelsOptions levelsOptions;
    CLI::App* levels = app.add_subcommand("levels", "Run frames and write the terrain's level textures (default)");
    addSourceOptions(*levels, levelsOptions.sources, memoryBudgetMiB);
    levels->add_option("--camera", levelsOptions.camera,
                       "LON,LAT,HEIGHT the camera looks down from (degrees, degrees, metres above sea level)");
    levels->add_option("--frames", levelsOptions.frames, "Frames to run at most")->capture_default_str();
    levels->add_option("--out", levelsOptions.outputFolder, "Folder the level files are written to")
        ->capture_default_str()
        ->check(NonEmptyPath);
    levels->add_option("--threads", levelsOptions.loaderThreads, "Loader threads; 0: one per processor")
        ->capture_default_str()
        ->check(WholeNumber);
    levels
        ->add_option("--clipmap-size", levelsOptions.clipmapSize,
                     "Posts per side of a level: one less than a multiple of 4, from 7 to 1023")
        ->capture_default_str()
        ->check(WholeNumber);
    levels->add_option("--format", levelsOptions.fileFormat, "Level files: gtiff (tiled GeoTIFF) or cog")
        ->capture_default_str()
        ->check(CLI::IsMember({"gtiff", "cog"}));
    levels->add_flag("--verbose", levelsOptions.verbose, "Also print the information messages of the logs");
    levels->add_option("--center-mode", levelsOptions.centerMode, CenterModeHelp)
        ->capture_default_str()
        ->check(CLI::IsMember({0, 2}));
    commands.push_back({levels, [&] {
                            levelsOptions.sources.settings.memoryBudget = budgetBytes(memoryBudgetMiB);
                            LevelsCommand::run(levelsOptions, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
                        }});

    // info: the level pyramid of each source.
    SourceOptions infoSources;
    bool json = false;
    CLI::App* info = app.add_subcommand("info", "Print the level pyramid of each source");
    addSourceOptions(*info, infoSources, memoryBudgetMiB);
    info->add_flag("--json", json, "Print JSON instead of text");
    commands.push_back({info, [&] {
                            infoSources.settings.memoryBudget = budgetBytes(memoryBudgetMiB);
                            InfoCommand::run(infoSources, json, std::cout, std::cerr);
                        }});

    // query: the height and imagery colours at points.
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
        ->capture_default_str()
        ->check(WholeNumber);
    query->add_flag("--verbose", queryOptions.verbose, "Also print the information messages of the logs");
    commands.push_back({query, [&] {
                            queryOptions.sources.settings.memoryBudget = budgetBytes(memoryBudgetMiB);
                            QueryCommand::run(queryOptions, std::cin, std::cout, std::cerr);
                        }});

    // view: a window to fly over the terrain in, or to play a camera script in.
    ViewCommandOptions viewOptions;
    CLI::App* view =
        app.add_subcommand("view", "Open a window on the terrain and fly over it, or play a camera script");
    addSourceOptions(*view, viewOptions.sources, memoryBudgetMiB);
    ViewCommand::addOptions(*view, viewOptions);
    commands.push_back({view, [&] {
                            viewOptions.sources.settings.memoryBudget = budgetBytes(memoryBudgetMiB);
                            ViewCommand::run(viewOptions, std::cout, std::cerr);
                        }});

    // render: frames with the depth and colour passes, then the picture, its depth and the view.
    RenderCommandOptions renderOptions;
    CLI::App* render = app.add_subcommand("render", "Run frames and write a perspective picture of the terrain");
    addSourceOptions(*render, renderOptions.sources, memoryBudgetMiB);
    render->add_option("--camera", renderOptions.camera,
                       "LON,LAT,HEIGHT of the camera (degrees, degrees, metres above sea level)");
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
        ->capture_default_str()
        ->check(NonEmptyPath);
    render->add_option("--frames", renderOptions.frames, "Frames to run at most")->capture_default_str();
    render->add_option("--threads", renderOptions.loaderThreads, "Loader threads; 0: one per processor")
        ->capture_default_str()
        ->check(WholeNumber);
    render
        ->add_option("--clipmap-size", renderOptions.clipmapSize,
                     "Posts per side of a level: one less than a multiple of 4, from 7 to 1023")
        ->capture_default_str()
        ->check(WholeNumber);
    render->add_flag("--verbose", renderOptions.verbose, "Also print the information messages of the logs");
    render->add_option("--center-mode", renderOptions.centerMode, CenterModeHelp)
        ->capture_default_str()
        ->check(CLI::IsMember({0, 2}));
    render
        ->add_option("--invalidate-every", renderOptions.invalidateEvery,
                     "Every N frames invalidate the tile under the camera of each source, every fourth time the "
                     "sources whole (0: never), as a host whose data changes")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    render->add_flag("--ocean", renderOptions.ocean, "Draw the ocean over ground below sea level");
    render->add_option("--time", renderOptions.time, "Seconds of the sea's animation the picture shows (with --ocean)")
        ->capture_default_str();
    render->add_option("--wind", renderOptions.wind,
                       "SPEED,DIR of the wind raising the sea: m/s and degrees clockwise from north it blows from");
    render
        ->add_option("--frames-out", renderOptions.framesOut,
                     "Also write N pictures frame_0000.png, ... of the animation from --time on (with --ocean)")
        ->capture_default_str()
        ->check(WholeNumber);
    render->add_option("--fps", renderOptions.fps, "Pictures per second of --frames-out")->capture_default_str();
    commands.push_back({render, [&] {
                            renderOptions.sources.settings.memoryBudget = budgetBytes(memoryBudgetMiB);
                            RenderCommand::run(renderOptions, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
                        }});

    // pick: the ground under pixels of a view, with render's camera.
    PickOptions pickOptions;
    CLI::App* pick = app.add_subcommand("pick", "Print the ground under pixels of a view");
    addSourceOptions(*pick, pickOptions.sources, memoryBudgetMiB);
    pick->add_option("--camera", pickOptions.camera, "LON,LAT,HEIGHT of the camera (degrees, degrees, metres)");
    pick->add_option("--heading", pickOptions.heading, "Degrees clockwise from north")->capture_default_str();
    pick->add_option("--pitch", pickOptions.pitch, "Degrees above the horizontal; -90 looks straight down")
        ->capture_default_str();
    pick->add_option("--fov", pickOptions.fieldOfView, "Vertical field of view, degrees")->capture_default_str();
    pick->add_option("--size", pickOptions.size, "WIDTHxHEIGHT of the view in pixels")->capture_default_str();
    pick->add_option("--pixel", pickOptions.pixels,
                     "X,Y of a pixel, column from the left and row from the top; repeat for more pixels")
        ->allow_extra_args(false);
    pick->add_flag("--json", pickOptions.json, "Print JSON instead of CSV");
    pick->add_option("--center-mode", pickOptions.centerMode, CenterModeHelp)
        ->capture_default_str()
        ->check(CLI::IsMember({0, 2}));
    pick->add_option("--frames", pickOptions.frames, "Frames to run at most")->capture_default_str();
    pick->add_option("--threads", pickOptions.loaderThreads, "Loader threads; 0: one per processor")
        ->capture_default_str()
        ->check(WholeNumber);
    pick->add_option("--clipmap-size", pickOptions.clipmapSize,
                     "Posts per side of a level: one less than a multiple of 4, from 7 to 1023")
        ->capture_default_str()
        ->check(WholeNumber);
    pick->add_flag("--verbose", pickOptions.verbose, "Also print the information messages of the logs");
    commands.push_back({pick, [&] {
                            pickOptions.sources.settings.memoryBudget = budgetBytes(memoryBudgetMiB);
                            PickCommand::run(pickOptions, std::cout, std::cerr);
                        }});

    std::vector<std::string> arguments = argumentsOf(argc, argv, commands);
    try {
        // The parser takes the arguments last first.
        std::reverse(arguments.begin(), arguments.end());
        app.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        if (app.get_subcommands().empty()) {
            // The top level also shows what the default command takes.
            std::cout << "\nWithout a command, `" << DefaultCommand << "` runs with these options:\n\n"
                      << levels->help();
        }
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << "\n";
        return 0;
    } catch (const CLI::ParseError& error) {
        // Every mistake on the command line is one line and status 1, like any other the user fixes.
        std::cerr << "varn-terrain: " << oneLine(error.what()) << " (see varn-terrain --help)\n";
        return 1;
    }

    try {
        for (const Command& command : commands) {
            if (command.app->parsed()) {
                command.run();
            }
        }
    } catch (const HostError& error) {
        std::cerr << "varn-terrain: " << error.what() << "\n";
        return 1;
    } catch (const RunError& error) {
        std::cerr << "varn-terrain: " << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "varn-terrain: unexpected failure: " << error.what() << "\n";
        return 2;
    }
    return 0;
}
