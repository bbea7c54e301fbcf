/*
 * Runs the terrain's frames until their tiles have arrived, reads the level textures back and
 * writes them as GeoTIFF files with a contact sheet and a JSON manifest. The static run checks the
 * options, opens the sources and passes the session settings to a render thread, which hands its
 * figures and levels back in one LevelsRun. The calling thread then crops the levels, marks failed
 * tiles, and writes the level files, the sheet, the manifest and the summary, in that order. The
 * sources are shared by both halves and outlive the session. Errors that were only logged turn
 * into an exception at the very end, after the files are written.
 */
#include "LevelsCommand.h"

#include "CommandOptions.h"
#include "Common/HostError.h"
#include "Common/HostLogSink.h"
#include "Common/ProcessMemory.h"
#include "Output/ContactSheet.h"
#include "Output/FrameProgress.h"
#include "Output/GeoTiffWriter.h"
#include "Rasters/GroundHeight.h"
#include "Session/RenderThread.h"
#include "Session/TerrainSession.h"
#include "ViewWarnings.h"

#include <CLI/CLI.hpp>
#include <TerrainInspection.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace Varn::Host
{
namespace
{
// What a level file says about itself: where its posts come from and how far apart they are.
GeoTiffWriter::FileOptions levelFileOptions(const LevelSnapshot& level, const SourceSet& sources,
                                            GeoTiffWriter::Layout layout)
{
    // The stack decides which source the level came from: the elevation source, or the imagery
    // source at the index of the level's layer. The layer must therefore be a valid index into
    // sources.imagery for an imagery level.
    const bool elevation = level.stack == LevelSnapshot::Stack::Elevation;
    const TileSource& source = elevation ? *sources.elevation : *sources.imagery[size_t(level.layer)];
    char spacing[2][32];
    // Seventeen significant digits are enough to get the same double back when the text is parsed,
    // so the spacing in the metadata loses nothing to rounding.
    std::snprintf(spacing[0], sizeof(spacing[0]), "%.17g", level.image.postDeltaLongitude);
    std::snprintf(spacing[1], sizeof(spacing[1]), "%.17g", level.image.postDeltaLatitude);
    GeoTiffWriter::FileOptions options;
    options.layout = layout;
    // The metadata values are text throughout. VARN_LEVEL holds either the word base or the
    // level's number, so a reader has to accept both forms, while VARN_RASTER_LEVEL is a number
    // for either kind of level.
    options.metadata = {{"VARN_SOURCE", source.getName()},
                        {"VARN_STACK", level.stackName()},
                        {"VARN_LAYER", std::to_string(level.layer)},
                        {"VARN_LEVEL", level.base ? std::string("base") : std::to_string(level.index)},
                        {"VARN_RASTER_LEVEL", std::to_string(level.rasterLevel)},
                        {"VARN_POST_SPACING_LONGITUDE", spacing[0]},
                        {"VARN_POST_SPACING_LATITUDE", spacing[1]},
                        {"VARN_PRODUCER", "varn-terrain levels"}};
    return options;
}

// Flags the posts of a level whose tile failed to load, so that the contact sheet shows them
// apart from no-data. Texel i of a level holds post floor(i x posts / texels) of its extent.
void markFailedTiles(LevelSnapshot& level, const std::vector<TerrainSession::FailedTile>& failed,
                     const SourceSet& sources)
{
    // Failed tiles name their source by its place in sources.all(), where this code takes
    // elevation to be 0 and imagery layer n to be n + 1. Changing the order of that list would put
    // the marks on the wrong levels.
    const size_t source = level.stack == LevelSnapshot::Stack::Elevation ? 0 : size_t(level.layer) + 1;
    const std::vector<std::shared_ptr<TileSource>> all = sources.all();
    LevelImage& image = level.image;
    for (const TerrainSession::FailedTile& tile : failed) {
        // A tile matters here only when it comes from this level's source and from the same raster
        // level. The bounds test on source also guards the all[source] access that follows.
        if (tile.source != source || tile.level != level.rasterLevel || source >= all.size()) {
            continue;
        }
        const RasterSourceDescriptor& descriptor = all[source]->getDescriptor();
        // The tile's first post, in the same global post indices as the level's extent. With 256
        // posts per tile, tile 3 covers posts 768 to 1023. The widening to 64 bits comes before
        // the multiplication, so large tile numbers do not overflow.
        const int64_t firstX = int64_t(tile.x) * descriptor.longitudePostsPerTile;
        const int64_t firstY = int64_t(tile.y) * descriptor.latitudePostsPerTile;
        // The extent includes both its ends, hence the + 1: posts 700 to 954 are 255 posts.
        const int64_t postsX = int64_t(level.extent.maxX) - level.extent.minX + 1;
        const int64_t postsY = int64_t(level.extent.maxY) - level.extent.minY + 1;
        // The mask gets its size only when a failed tile of this level turns up, so a level
        // without failures keeps the mask it came with. Resizing again for a second tile changes
        // nothing and keeps the marks already made.
        image.failed.resize(size_t(image.width) * size_t(image.height), 0);
        for (int row = 0; row < image.height; ++row) {
            // Multiplying before dividing gives the floor without rounding the ratio first. With
            // 255 posts from 700 on 255 texels, texel 68 holds post 768, the first one of tile 3
            // at 256 posts per tile.
            const int64_t postY = level.extent.minY + int64_t(row) * postsY / image.height;
            if (postY < firstY || postY >= firstY + descriptor.latitudePostsPerTile) {
                continue;
            }
            for (int column = 0; column < image.width; ++column) {
                const int64_t postX = level.extent.minX + int64_t(column) * postsX / image.width;
                if (postX >= firstX && postX < firstX + descriptor.longitudePostsPerTile) {
                    image.failed[size_t(row) * size_t(image.width) + size_t(column)] = 1;
                }
            }
        }
    }
}

// "L3 0.00195°" or "base 0.0039°": the level and its post spacing in degrees, for the sheet.
std::string sheetLabel(const LevelSnapshot& level)
{
    // The sheet's text takes the degree sign as the single byte B0, its Latin-1 code, not as the
    // two bytes of UTF-8. snprintf cuts a label that would not fit rather than writing past the
    // buffer.
    char text[48];
    std::snprintf(text, sizeof(text), "%s%s %.3g\xb0", level.base ? "base" : "L",
                  level.base ? "" : std::to_string(level.index).c_str(), level.image.postDeltaLongitude);
    return text;
}

// Both names are relative to the output folder. The manifest also records the sheet's name, so the
// two files are expected to stay side by side.
constexpr const char* ContactSheetFile = "contact-sheet.png";
constexpr const char* ManifestFile = "levels.json";

// What the render thread hands back: the run's figures and the levels it read.
struct LevelsRun
{
    std::vector<LevelSnapshot> levels;
    int frames = 0;
    // False when the frame limit ended the run first; the levels are read back and written either
    // way.
    bool settled = false;
    // The summary prints the active levels as the range 0 to this number, so it is an index and
    // not a count.
    uint64_t activeLevel = 0;
    uint64_t levelCount = 0;
    // Wall time of the frame loop alone, without setting up the session or reading the levels
    // back. The tiles-per-second figures divide by it.
    double seconds = 0;
    unsigned loaderThreads = 0;
    LoaderPool::Statistics loading;
    std::vector<TerrainSession::FailedTile> failedTiles;
    TerrainMetrics metrics;
    // In the order of sources.all(). It may be shorter than that list, so its users check the
    // index first.
    std::vector<uint64_t> peakSourceBytes;
    std::vector<ImageryDetailChoice> imageryDetails;
};

// Frames with nothing applied wait this long at most for a tile before the next frame.
constexpr std::chrono::milliseconds TileWait(100);

// Runs the frames and reads the levels back on a render thread of their own (onRenderThread).
LevelsRun runOnRenderThread(const SourceSet& sources, const SessionSettings& settings, int maxFrames,
                            std::ostream& progress, bool terminal)
{
    // The lambda fills this local by reference, so the function relies on onRenderThread returning
    // only after the lambda has finished. The session is created, used and destroyed inside the
    // lambda and thus stays on one thread.
    LevelsRun run;
    onRenderThread([&] {
        TerrainSession session(sources, settings);
        FrameProgress bar(progress, terminal, maxFrames);
        const auto started = std::chrono::steady_clock::now();
        for (int frame = 1; frame <= maxFrames; ++frame) {
            session.runFrame();
            LoaderPool::Statistics loading = session.getLoading();
            bar.update(frame, loading.accepted, loading.loaded);
            // Tested after each frame, so at least one frame runs even if nothing is left to load,
            // and a run that settles on its last permitted frame still counts as settled.
            if (session.isSettled()) {
                break;
            }
            // No frame follows the last one, so waiting for more tiles there would only delay the
            // end of the run.
            if (frame < maxFrames) {
                session.waitForTiles(TileWait);
            }
        }
        // The clock is read before the levels are, so that the read-back does not lower the
        // loading rate.
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        run.frames = session.getFrameCount();
        run.settled = session.isSettled();
        run.activeLevel = session.getActiveLevel();
        run.levelCount = session.getLevelCount();
        run.loaderThreads = session.getLoaderThreadCount();
        run.metrics = session.getMetrics();
        run.peakSourceBytes = session.getPeakSourceBytes();
        run.imageryDetails = session.getImageryDetails();
        // The levels are read while the session is still up; after shutdown() only the loading
        // figures and the failed tiles are asked for.
        run.levels = session.readLevels();
        session.shutdown();
        // Taken after the shutdown, so that the cancelled requests are counted too.
        run.loading = session.getLoading();
        run.failedTiles = session.getFailedTiles();
        bar.finish(run.frames, run.loading.accepted, run.loading.loaded, run.settled);
    });
    return run;
}

// Four significant digits with the unit: 1572864 bytes become "1.5 MiB".
std::string mebibytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.4g MiB", double(bytes) / (1024.0 * 1024.0));
    return text;
}

// One entry of the manifest's level list. The ordered JSON type keeps the keys in the order they
// are assigned here, so moving a line changes the layout of the file. The extent and size are
// those after the crop to the globe, matching the level file that the entry names.
nlohmann::ordered_json levelJson(const LevelSnapshot& level)
{
    const LevelImage& image = level.image;
    nlohmann::ordered_json entry;
    entry["file"] = level.fileName();
    entry["stack"] = level.stackName();
    entry["layer"] = level.layer;
    entry["base"] = level.base;
    entry["index"] = level.index;
    entry["rasterLevel"] = level.rasterLevel;
    entry["postIndices"] = {{"minX", level.extent.minX},
                            {"minY", level.extent.minY},
                            {"maxX", level.extent.maxX},
                            {"maxY", level.extent.maxY}};
    entry["size"] = {image.width, image.height};
    entry["textureOrigin"] = {level.originX, level.originY};
    entry["firstPost"] = {{"longitude", image.firstLongitude}, {"latitude", image.firstLatitude}};
    entry["spacing"] = {{"longitude", image.postDeltaLongitude}, {"latitude", image.postDeltaLatitude}};
    if (level.stack == LevelSnapshot::Stack::Elevation) {
        // JSON has no NaN: a level without a no-data value says null.
        entry["noData"] = std::isnan(image.noData) ? nlohmann::ordered_json() : nlohmann::ordered_json(image.noData);
    } else {
        // Imagery marks a missing post with texels of 0 in every channel (transparent black).
        entry["noData"] = 0;
    }
    return entry;
}

// Gathers the run into one JSON document and writes it in a single step at the end, so nothing is
// put on disk until the whole document has been built. Throws HostError when the file cannot be
// opened or written.
void writeManifest(const std::string& path, const LevelsOptions& options, const CameraPosition& camera,
                   const SourceSet& sources, const LevelsRun& run, uint64_t peakResident)
{
    nlohmann::ordered_json document;
    document["camera"] = {{"longitude", camera.longitude}, {"latitude", camera.latitude}, {"height", camera.height}};
    document["clipmapSize"] = options.clipmapSize;
    document["fileFormat"] = options.fileFormat;
    document["frames"] = run.frames;
    document["settled"] = run.settled;
    document["activeLevel"] = run.activeLevel;
    document["levelCount"] = run.levelCount;
    document["loaderThreads"] = run.loaderThreads;
    document["seconds"] = run.seconds;
    // Requested counts the tiles the loader accepted. The rate is 0 when no time was measured,
    // which avoids dividing by zero.
    document["tiles"] = {{"requested", run.loading.accepted},
                         {"loaded", run.loading.loaded},
                         {"failed", run.loading.failed},
                         {"cancelled", run.loading.cancelled},
                         {"perSecond", run.seconds > 0 ? double(run.loading.loaded) / run.seconds : 0.0}};
    nlohmann::ordered_json sourceList = nlohmann::ordered_json::array();
    std::vector<std::shared_ptr<TileSource>> all = sources.all();
    for (size_t i = 0; i < all.size(); ++i) {
        const RasterSourceDescriptor& descriptor = all[i]->getDescriptor();
        // Each factor is widened to 64 bits before the product is formed. A tile of 256 by 256
        // posts in a format for which getBpp gives 4 comes to 262144.
        const uint64_t tileBytes = uint64_t(descriptor.longitudePostsPerTile) *
                                   uint64_t(descriptor.latitudePostsPerTile) *
                                   getBpp(static_cast<Format>(descriptor.format));
        // The lookup may find nothing. The entry then says "unknown" for the name but still
        // carries the format's number.
        const FormatInfo* format = findFormat(static_cast<Format>(descriptor.format));
        sourceList.push_back({{"name", all[i]->getName()},
                              {"role", all[i]->getRole() == SourceRole::Elevation ? "elevation" : "imagery"},
                              {"format", descriptor.format},
                              {"formatName", format ? format->name : "unknown"},
                              {"memoryBudget", descriptor.memoryBudget},
                              {"tileBytes", tileBytes},
                              {"peakBytes", i < run.peakSourceBytes.size() ? run.peakSourceBytes[i] : 0}});
    }
    document["sources"] = std::move(sourceList);
    document["imageryDetail"] = ImageryDetail::toJson(run.imageryDetails);
    const TerrainMetrics& metrics = run.metrics;
    nlohmann::ordered_json imageryBytes = nlohmann::ordered_json::array();
    // The metrics hold a fixed array of imagery slots, so the loop ends at whichever is smaller,
    // the sources in use or the slots.
    for (size_t i = 0; i < sources.imagery.size() && i < TerrainMetrics::MaxImagerySources; ++i) {
        imageryBytes.push_back(metrics.imagerySourceBytes[i]);
    }
    document["metrics"] = {{"frames", metrics.frames},
                           {"levelTextureBytes", metrics.levelTextureBytes},
                           {"elevationSourceBytes", metrics.elevationSourceBytes},
                           {"imagerySourceBytes", std::move(imageryBytes)}};
    document["peakResidentBytes"] = peakResident;
    document["contactSheet"] = ContactSheetFile;
    document["levels"] = nlohmann::ordered_json::array();
    for (const LevelSnapshot& level : run.levels) {
        document["levels"].push_back(levelJson(level));
    }
    // An open that fails leaves the stream in a failed state, so the one test below covers opening
    // as well as writing. The explicit flush brings out errors of buffered data, which would
    // otherwise pass unnoticed in the destructor.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!(file << document.dump(2) << "\n") || !file.flush()) {
        throw HostError("cannot write " + path);
    }
}

// Prints the same run as the manifest, in words. The caller writes the manifest first, so the
// closing line names files that already exist.
void printSummary(std::ostream& out, const LevelsRun& run, const SourceSet& sources, uint64_t peakResident,
                  const std::string& folder)
{
    const LoaderPool::Statistics& loading = run.loading;
    out << "frames: " << run.frames
        << (run.settled ? ", every tile of the active levels arrived"
                        : ", stopped before every tile arrived and was written (the --frames limit)")
        << "\n";
    out << "active levels: 0 to " << run.activeLevel << " of " << run.levelCount << " elevation levels\n";
    char rate[64];
    std::snprintf(rate, sizeof(rate), "%.1f", run.seconds > 0 ? double(loading.loaded) / run.seconds : 0.0);
    out << "tiles: " << loading.accepted << " requested, " << loading.loaded << " loaded, " << loading.failed
        << " failed, " << loading.cancelled << " cancelled; " << rate << " loaded per second on " << run.loaderThreads
        << (run.loaderThreads == 1 ? " loader thread" : " loader threads") << "\n";
    out << ImageryDetail::describe(run.imageryDetails);
    const TerrainMetrics& metrics = run.metrics;
    out << "metrics: frames " << metrics.frames << ", level textures " << metrics.levelTextureBytes
        << " bytes, elevation source " << metrics.elevationSourceBytes << " bytes";
    for (size_t i = 0; i < sources.imagery.size() && i < TerrainMetrics::MaxImagerySources; ++i) {
        out << ", imagery " << i << " source " << metrics.imagerySourceBytes[i] << " bytes";
    }
    out << "\n";
    std::vector<std::shared_ptr<TileSource>> all = sources.all();
    out << "source memory at its peak:";
    // The sources and their peaks are matched by index, and the shorter of the two lists ends the
    // loop.
    for (size_t i = 0; i < all.size() && i < run.peakSourceBytes.size(); ++i) {
        out << (i ? "," : "") << " " << all[i]->getName() << " " << mebibytes(run.peakSourceBytes[i]) << " of "
            << mebibytes(all[i]->getDescriptor().memoryBudget);
    }
    out << "\n";
    // A budget smaller than the active levels' tiles evicts tiles that are still needed, which are
    // then asked for again: the frames never settle.
    for (size_t i = 0; i < all.size() && i < run.peakSourceBytes.size() && !run.settled; ++i) {
        // Only an unsettled run gets this note: a source that filled its budget and still
        // delivered what the levels needed gives no reason to raise it.
        if (run.peakSourceBytes[i] >= all[i]->getDescriptor().memoryBudget) {
            out << "note: " << all[i]->getName()
                << " reached its memory budget; the active levels may need more tiles than it holds "
                   "(--memory-budget)\n";
        }
    }
    out << "peak memory: " << mebibytes(peakResident) << "\n";
    const std::filesystem::path base(folder);
    out << "wrote " << run.levels.size() << " levels, " << (base / ContactSheetFile).string() << " and "
        << (base / ManifestFile).string() << "\n";
}
} // namespace

namespace
{
// Pixels per side of the view `levels` draws for the read-back centre.
constexpr int LevelsViewSize = 256;
// Loaded-tile notices a frame of `levels` takes per source: all of them.
constexpr uint64_t LevelsTileBudget = uint64_t(1) << 20;
} // namespace

// The parser binds each option to a field of parsedOptions by reference, so this object has to
// stay where it is until parsing is done. The defaults shown in the help are the values the fields
// have at this moment, which keeps LevelsOptions the one place to change them.
LevelsCommand::LevelsCommand(CLI::App& program)
    : Command(program, "levels", "Run frames and write the terrain's level textures (default)")
{
    LevelsOptions& options = parsedOptions;
    addSourceOptions(parser, options.sources);
    parser.add_option("--camera", options.camera,
                      "LON,LAT,HEIGHT the camera looks down from (degrees, degrees, metres above sea level)");
    parser.add_option("--frames", options.frames, "Frames to run at most")->capture_default_str();
    addOutputFolderOption(parser, options.outputFolder, "Folder the level files are written to");
    addLoaderThreadsOption(parser, options.loaderThreads);
    addClipmapSizeOption(parser, options.clipmapSize);
    parser.add_option("--format", options.fileFormat, "Level files: gtiff (tiled GeoTIFF) or cog")
        ->capture_default_str()
        ->check(CLI::IsMember({"gtiff", "cog"}));
    addVerboseOption(parser, options.verbose);
    addCenterModeOption(parser, options.centerMode);
}

void LevelsCommand::run(const CommandStreams& streams)
{
    run(parsedOptions, streams.out, streams.err, streams.terminal);
}

// Checks everything that can be judged from the options alone before it opens a source or touches
// the output folder. The checks repeat some of the parser's, since this overload can also be
// called with options that never went through the parser.
void LevelsCommand::run(const LevelsOptions& options, std::ostream& out, std::ostream& progress, bool terminal)
{
    GeoTiffWriter::Layout layout = GeoTiffWriter::Layout::Tiled;
    if (!GeoTiffWriter::parseLayout(options.fileFormat, layout)) {
        throw HostError("--format must be gtiff or cog, not \"" + options.fileFormat + "\"");
    }
    if (options.frames < 1) {
        throw HostError("--frames must be at least 1, not " + std::to_string(options.frames));
    }
    // Accepted sizes have the form 4n - 1: 255 is 256 less one and passes, while 256 is refused.
    if (!TerrainInspection::isClipmapSizeSupported(options.clipmapSize)) {
        throw HostError("--clipmap-size must be one less than a multiple of 4 from 7 to 1023 (7, 11, ..., 255, ..., "
                        "1023), not " +
                        std::to_string(options.clipmapSize));
    }
    if (options.sources.imageryPaths.size() > TerrainInspection::getMaxImageryLayers()) {
        throw HostError("the terrain takes at most " + std::to_string(TerrainInspection::getMaxImageryLayers()) +
                        " imagery layers, not " + std::to_string(options.sources.imageryPaths.size()));
    }
    if (options.centerMode != 0 && options.centerMode != 2) {
        throw HostError("--center-mode takes 0 (the ground nearest the camera) or 2 (below the camera)");
    }
    // Created before the sources are opened and kept to the end of the function, so that its error
    // count takes in the opening, the frames and the writing of the files.
    HostLogSink logs(progress, options.verbose);
    SourceSet sources = SourceSet::open(options.sources);
    // Resolving the camera needs the elevation source, so it follows the opening. The output
    // folder is prepared only after both, so a source or camera that is refused leaves the folder
    // alone.
    const CameraPosition camera = resolveCamera(options.camera, *sources.elevation, DefaultCameraHeight);
    prepareOutputFolder(options.outputFolder);
    printSourceWarnings(sources, progress);
    // The 1.0 is the height scale: this command has no option for it, so the ground is compared at
    // its true height.
    warnIfBelowGround(camera, *sources.elevation, 1.0, progress);

    SessionSettings settings;
    settings.clipmapSize = options.clipmapSize;
    settings.loaderThreads = options.loaderThreads;
    // The run writes the levels once they settle and shows no frame: each frame takes every tile
    // that has arrived rather than an engine's per-frame share, so the levels settle in fewer
    // frames. The tiles read and the levels written are the same.
    settings.tileBudget = LevelsTileBudget;
    settings.camera = camera;
    settings.centerMode = options.centerMode;
    if (options.centerMode == 0) {
        // The centre search reads the depth the terrain drew of the view in the frame before: the
        // view is drawn, small, since its picture is not kept.
        settings.render = true;
        settings.viewportWidth = LevelsViewSize;
        settings.viewportHeight = LevelsViewSize;
    }
    LevelsRun run = runOnRenderThread(sources, settings, options.frames, progress, terminal);

    const RasterSourceDescriptor& terrain = sources.elevation->getDescriptor();
    // The failed marks are laid out by the level's extent and image size, so the crop comes first.
    // The globe is centred on the middle longitude of the elevation: a terrain from 10 to 20
    // degrees gives 15.
    for (LevelSnapshot& level : run.levels) {
        level.cropToGlobe(0.5 * (terrain.west + terrain.east));
        markFailedTiles(level, run.failedTiles, sources);
    }
    const std::filesystem::path folder(options.outputFolder);
    ContactSheet sheet;
    // The rows hold pointers into run.levels. That vector must not grow, shrink or be reordered
    // until the sheet has been written, or the pointers dangle.
    std::vector<const LevelImage*> elevationRow;
    std::vector<std::vector<const LevelImage*>> imageryRows(sources.imagery.size());
    for (const LevelSnapshot& level : run.levels) {
        const std::string path = (folder / level.fileName()).string();
        const GeoTiffWriter::FileOptions fileOptions = levelFileOptions(level, sources, layout);
        if (level.stack == LevelSnapshot::Stack::Elevation) {
            GeoTiffWriter::writeElevation(path, level.image, fileOptions);
            elevationRow.push_back(&level.image);
        } else {
            GeoTiffWriter::writeImagery(path, level.image, fileOptions);
            imageryRows[size_t(level.layer)].push_back(&level.image);
        }
    }
    std::vector<std::string> elevationLabels;
    std::vector<std::vector<std::string>> imageryLabels(sources.imagery.size());
    // Walks the levels in the same order as the loop above, so that the label at a given place in
    // a row belongs to the image at that place.
    for (const LevelSnapshot& level : run.levels) {
        (level.stack == LevelSnapshot::Stack::Elevation ? elevationLabels : imageryLabels[size_t(level.layer)])
            .push_back(sheetLabel(level));
    }
    // The flag sets the elevation row apart from the imagery rows. There is one imagery row per
    // source, in layer order, even if no level was read for it.
    sheet.addRow(elevationRow, true, elevationLabels);
    for (size_t layer = 0; layer < imageryRows.size(); ++layer) {
        sheet.addRow(imageryRows[layer], false, imageryLabels[layer]);
    }
    sheet.writePng((folder / ContactSheetFile).string());

    // Read after the level files and the sheet are written, so that the peak includes the memory
    // used for them, and read once so that the manifest and the summary agree.
    const uint64_t peakResident = ProcessMemory::peakResidentBytes();
    writeManifest((folder / ManifestFile).string(), options, camera, sources, run, peakResident);
    printSummary(out, run, sources, peakResident, options.outputFolder);
    // Comes last on purpose: the files and the summary are there to look at even when the run ends
    // with an error.
    if (logs.getErrorCount() > 0) {
        throw RunError("the run logged " + std::to_string(logs.getErrorCount()) +
                       " errors (above); the files written may be incomplete");
    }
}
} // namespace Varn::Host
