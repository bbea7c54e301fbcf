/*
 * Opens the sources named on the command line and prints their descriptors and pyramid levels, as
 * text or as JSON. The parsed options feed a second `run`, which takes plain values and streams,
 * opens the sources, passes on their warnings and hands everything to one of two writers. When
 * there is imagery, a graphics device is made briefly to learn the largest texture, because the
 * detail chosen for each imagery layer depends on it. Both writers walk the same sources and
 * levels, so a new value usually belongs in both.
 */
#include "InfoCommand.h"

#include "CommandOptions.h"
#include "Loading/ImageryDetail.h"
#include "Session/RenderThread.h"

#include <CLI/CLI.hpp>
#include <Varn/Rendering/Format.h>
#include <Varn/Rendering/OpenGLDevice.h>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace Varn::Host
{
namespace
{
const char* roleName(SourceRole role)
{
    return role == SourceRole::Elevation ? "elevation" : "imagery";
}

// A code that findFormat does not know gives "unknown" instead of a null pointer, which must not
// reach the output stream.
const char* formatName(uint16_t code)
{
    const FormatInfo* info = findFormat(static_cast<Format>(code));
    return info ? info->name : "unknown";
}

// The attribute lets the compiler check the arguments against the format string, where 1 is the
// position of the format and 2 that of the first argument.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatText(const char* format, ...)
{
    // Longer results are cut to 255 characters, so keep table rows and other formatted pieces
    // below that.
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return text;
}

// One choice per imagery layer, in the order of the layers; without imagery the list is empty and
// the elevation source is not touched.
std::vector<ImageryDetailChoice> detailsOf(const SourceSet& sources, int largestTexture)
{
    std::vector<ImageryDetailChoice> choices;
    for (const std::shared_ptr<TileSource>& imagery : sources.imagery) {
        choices.push_back(ImageryDetail::choose(*sources.elevation, *imagery, InfoCommand::StatedClipmapSize,
                                                largestTexture, sources.imageryDetail));
    }
    return choices;
}

// The ordered type keeps the keys in the order written here; the plain json type would sort them
// by name.
nlohmann::ordered_json extentJson(double west, double south, double east, double north)
{
    return {{"west", west}, {"south", south}, {"east", east}, {"north", north}};
}
} // namespace

// The base class is constructed first, so `parser` already refers to the new subcommand when the
// options are added. They are bound to members, so this object must still exist when the command
// line is parsed.
InfoCommand::InfoCommand(CLI::App& program) : Command(program, "info", "Print the level pyramid of each source")
{
    addSourceOptions(parser, parsedSources);
    addJsonOption(parser, printJson, "text");
}

void InfoCommand::run(const CommandStreams& streams)
{
    run(parsedSources, printJson, streams.out, streams.err);
}

void InfoCommand::run(const SourceOptions& options, bool json, std::ostream& out, std::ostream& warnings)
{
    SourceSet sources = SourceSet::open(options);
    for (const std::string& warning : sources.warnings) {
        // Warnings go to the error stream, which keeps the JSON on `out` readable by other
        // programs.
        warnings << "varn-terrain: warning: " << warning << "\n";
    }
    // Without imagery no layer needs the limit, so no graphics device is created and the command
    // does not depend on one.
    const int largestTexture = sources.imagery.empty() ? 0 : findLargestTexture();
    if (json) {
        writeJson(sources, out, largestTexture);
    } else {
        writeText(sources, out, largestTexture);
    }
}

// The lambda writes to the local `largest` by reference, so its work must be finished when
// onRenderThread returns. The device is created, asked and destroyed within the lambda, on the
// same thread. If none can be created the result is 0.
int InfoCommand::findLargestTexture()
{
    int largest = 0;
    onRenderThread([&] {
        OpenGLDeviceOptions options;
        const std::unique_ptr<IGraphicsDevice> device = createOpenGLDevice(options);
        largest = device ? device->getMaxTextureSize() : 0;
    });
    return largest;
}

void InfoCommand::writeText(const SourceSet& sources, std::ostream& out, int largestTexture)
{
    for (const std::shared_ptr<TileSource>& source : sources.all()) {
        const RasterSourceDescriptor& descriptor = source->getDescriptor();
        out << roleName(source->getRole()) << " " << source->getName() << "\n";
        out << "  " << source->describe() << "\n";
        // NaN marks a source without a no-data value and is tested with isnan, since NaN is not
        // equal even to itself. The budget is turned from bytes back into MiB: 33554432 prints as
        // 32.
        out << "  format " << formatName(descriptor.format) << ", no-data "
            << (std::isnan(descriptor.noData) ? std::string("none (NaN)") : formatText("%.9g", descriptor.noData))
            << ", tiles of " << descriptor.longitudePostsPerTile << " x " << descriptor.latitudePostsPerTile
            << " posts, memory budget " << formatText("%.6g", descriptor.memoryBudget / (1024.0 * 1024.0)) << " MiB"
            << ((descriptor.flags & SourceCompressTiles) ? ", block-compressed" : "") << "\n";
        out << formatText("  extent west %.9f south %.9f east %.9f north %.9f (degrees)\n", descriptor.west,
                          descriptor.south, descriptor.east, descriptor.north);
        // The column titles are spaced by hand to fit the widths in the row format below; change
        // both together.
        out << "  level               posts            tiles  spacing (degrees)          last post (lon, lat)\n";
        for (const PyramidLevel& level : source->getPyramid().getLevels()) {
            out << formatText("  %5d %9d x %-9d %6d x %-6d %-26s %.9f, %.9f\n", level.level, level.longitudePosts,
                              level.latitudePosts, level.tilesX, level.tilesY,
                              formatText("%.6g x %.6g", level.postDeltaLongitude, level.postDeltaLatitude).c_str(),
                              level.lastLongitude(), level.lastLatitude());
        }
    }
    // The text leaves this part out without imagery, whereas the JSON has its detail keys in
    // either case.
    if (!sources.imagery.empty()) {
        out << "drawn with clipmap size " << StatedClipmapSize << ":\n"
            << ImageryDetail::describe(detailsOf(sources, largestTexture));
    }
}

// Collects everything in one document and prints it at the end, so a failure while the sources are
// read leaves no half-written JSON.
void InfoCommand::writeJson(const SourceSet& sources, std::ostream& out, int largestTexture)
{
    nlohmann::ordered_json document;
    document["sources"] = nlohmann::ordered_json::array();
    for (const std::shared_ptr<TileSource>& source : sources.all()) {
        const RasterSourceDescriptor& descriptor = source->getDescriptor();
        nlohmann::ordered_json entry;
        entry["role"] = roleName(source->getRole());
        entry["name"] = source->getName();
        entry["description"] = source->describe();
        // The numeric code is written beside the name, so a format whose name is "unknown" can
        // still be told apart.
        entry["format"] = descriptor.format;
        entry["formatName"] = formatName(descriptor.format);
        // JSON has no NaN: a source without a no-data value says null.
        entry["noData"] =
            std::isnan(descriptor.noData) ? nlohmann::ordered_json() : nlohmann::ordered_json(descriptor.noData);
        // A list of two numbers becomes a JSON array, with longitude or width first.
        entry["tilePosts"] = {descriptor.longitudePostsPerTile, descriptor.latitudePostsPerTile};
        entry["tileSize"] = {descriptor.tileWidth, descriptor.tileHeight};
        entry["memoryBudget"] = descriptor.memoryBudget;
        entry["compressed"] = (descriptor.flags & SourceCompressTiles) != 0;
        entry["extent"] = extentJson(descriptor.west, descriptor.south, descriptor.east, descriptor.north);
        entry["levels"] = nlohmann::ordered_json::array();
        for (const PyramidLevel& level : source->getPyramid().getLevels()) {
            // The library reads a list whose items are all pairs starting with a string as an
            // object, and other lists as arrays. So `posts` and `tiles` become arrays of two
            // numbers, and `spacing` and the two posts become objects with named keys.
            entry["levels"].push_back({
                {"rasterLevel", level.level},
                {"posts", {level.longitudePosts, level.latitudePosts}},
                {"tiles", {level.tilesX, level.tilesY}},
                {"spacing", {{"longitude", level.postDeltaLongitude}, {"latitude", level.postDeltaLatitude}}},
                {"firstPost", {{"longitude", level.west}, {"latitude", level.south}}},
                {"lastPost", {{"longitude", level.lastLongitude()}, {"latitude", level.lastLatitude()}}},
            });
        }
        // The entry can be moved because each pass of the loop builds a new one.
        document["sources"].push_back(std::move(entry));
    }
    document["imageryDetail"] = ImageryDetail::toJson(detailsOf(sources, largestTexture));
    // The detail choices hold for this clipmap size, so it is stated next to them.
    document["imageryDetailClipmapSize"] = StatedClipmapSize;
    out << document.dump(2) << "\n";
}
} // namespace Varn::Host
