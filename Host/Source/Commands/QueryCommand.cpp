#include "QueryCommand.h"

#include "CommandOptions.h"
#include "Common/HostError.h"
#include "Session/RenderThread.h"
#include "Session/TerrainSession.h"

#include <CLI/CLI.hpp>
#include <TerrainInspection.h>
#include <Varn/Foundation/Log.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace Varn::Host
{
namespace
{
std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

enum class Status
{
    Ok,
    NoData,
    Outside,
    Failed, // the most telling: it wins when layers disagree
};

const char* statusName(Status status)
{
    switch (status) {
    case Status::Ok:
        return "ok";
    case Status::NoData:
        return "no-data";
    case Status::Outside:
        return "outside";
    case Status::Failed:
        return "failed";
    }
    return "failed";
}

// A tile (raster level, column, row) of the source being queried.
using TileKey = std::array<int, 3>;

// What one layer's query brought back.
struct LayerAnswer
{
    int target = 0;       ///< the clipmap level asked for
    int level = -1;       ///< the last level reported, -1 while none
    int rasterLevel = -1; ///< the source's level behind clipmap level `level`
    std::vector<double> heights;
    std::vector<uint8_t> colours;
    std::set<TileKey> failedTiles; ///< tiles the terrain said it could not read
};

// The terrain calls back through plain functions and logs through one process-wide sink: the
// command runs one query at a time and points both at its answer.
std::mutex listeningLock;
LayerAnswer* listening = nullptr;

void hearAnswer(const QueryResult* result)
{
    std::lock_guard<std::mutex> guard(listeningLock);
    if (!listening)
        return;
    listening->level = result->level;
    if (!listening->heights.empty()) {
        const double* values = static_cast<const double*>(result->results);
        std::copy(values, values + std::min<size_t>(size_t(result->count), listening->heights.size()),
                  listening->heights.begin());
    } else {
        const uint8_t* values = static_cast<const uint8_t*>(result->results);
        std::copy(values, values + std::min<size_t>(size_t(result->count), listening->colours.size()),
                  listening->colours.begin());
    }
}

// The query handler names the tile of every point it could not read; those points are failed.
// Its other messages (points outside, the size check that precedes a failed read) become statuses
// as well, so they are not printed.
bool hearQueryMessage(const LogMessage& message)
{
    if (std::string(message.logName.data(), message.logName.size()) != "ClipmapQueryHandler")
        return false;
    const std::string text(message.text.data(), message.text.size());
    static const char* const tileMessages[] = {"Empty tile data for tile at %d, %d, %d.",
                                               "Failed reading data from tile at %d, %d, %d.",
                                               "Error reading tile %d, %d, %d from source."};
    TileKey tile{};
    for (const char* format : tileMessages) {
        if (std::sscanf(text.c_str(), format, &tile[0], &tile[1], &tile[2]) == 3) {
            std::lock_guard<std::mutex> guard(listeningLock);
            if (listening)
                listening->failedTiles.insert(tile);
            return true;
        }
    }
    return message.category < Log::Error || text.rfind("Tile data insufficient size", 0) == 0;
}

// Prints the messages of every log as the other commands do ("varn-terrain: [log] level: text"),
// except those of the query handler that the statuses say.
class QueryLogSink
{
public:
    QueryLogSink(std::ostream& out, bool information)
    {
        Log::setSink([this, &out, information](const LogMessage& message) {
            if (hearQueryMessage(message))
                return;
            if (message.category >= Log::Error)
                errors.fetch_add(1);
            if (message.category < Log::Warning && !information)
                return;
            const char* level = message.category >= Log::Error     ? "error"
                                : message.category >= Log::Warning ? "warning"
                                                                   : "information";
            out << "varn-terrain: [" << std::string(message.logName.data(), message.logName.size()) << "] " << level
                << ": " << std::string(message.text.data(), message.text.size()) << "\n"
                << std::flush;
        });
    }
    ~QueryLogSink() { Log::resetSink(); }
    QueryLogSink(const QueryLogSink&) = delete;
    QueryLogSink& operator=(const QueryLogSink&) = delete;

    /// Errors printed since the sink was installed.
    uint64_t getErrorCount() const { return errors.load(); }

private:
    std::atomic<uint64_t> errors{0};
};

// Frames with nothing arriving wait this long at most for a tile before the next frame.
constexpr std::chrono::milliseconds TileWait(100);

// Posts one layer's query and runs frames until it is answered at its target or `maxFrames` pass.
void askLayer(TerrainSession& session, const std::vector<double>& positions, int layer, int maxFrames,
              LayerAnswer& answer)
{
    {
        std::lock_guard<std::mutex> guard(listeningLock);
        listening = &answer;
    }
    TerrainQuery query;
    query.id = uint64_t(layer);
    query.positions = positions.data();
    query.valueCount = int32_t(positions.size());
    query.layer = layer;
    query.level = answer.target;
    terrainPostQuery(session.getTerrain(), &query, &hearAnswer);
    for (int frame = 0; frame < maxFrames; ++frame) {
        terrainProcessQueries(session.getTerrain());
        {
            std::lock_guard<std::mutex> guard(listeningLock);
            if (answer.level == answer.target)
                break;
        }
        session.waitForTiles(TileWait);
        session.runQuietFrame();
    }
    std::lock_guard<std::mutex> guard(listeningLock);
    listening = nullptr;
}

// Runs the session on a render thread of its own (onRenderThread).
void askTerrain(const SourceSet& sources, const QueryOptions& options, const std::vector<double>& positions,
                std::vector<LayerAnswer>& answers)
{
    onRenderThread([&] {
        SessionSettings settings;
        settings.loaderThreads = options.loaderThreads;
        const RasterSourceDescriptor& elevation = sources.elevation->getDescriptor();
        settings.camera = {0.5 * (elevation.west + elevation.east), 0.5 * (elevation.south + elevation.north), 2000.0};
        TerrainSession session(sources, settings);
        // Points are posted in degrees: with a world scale of 1 the terrain's division by the
        // scale gives back exactly the coordinates asked for, so a point on a post stays on it.
        WorldOptions world;
        world.scaleX = 1.0;
        world.scaleY = 1.0;
        terrainSetWorldOptions(session.getTerrain(), &world);
        session.runQuietFrame();
        const int levelCount = int(session.getLevelCount());
        if (options.level >= levelCount) {
            throw HostError("--level " + std::to_string(options.level) + ": the terrain has levels 0 to " +
                            std::to_string(levelCount - 1));
        }
        for (size_t layer = 0; layer < answers.size(); ++layer) {
            LayerAnswer& answer = answers[layer];
            answer.target = options.level < 0 ? levelCount - 1 : options.level;
            askLayer(session, positions, int(layer), options.frames, answer);
            if (answer.level >= 0) {
                TerrainInspection inspection(*session.getTerrain());
                const std::vector<ClipmapLevel>& stack =
                    layer == 0 ? inspection.getElevationLevels() : inspection.getImageryLevels()[layer - 1];
                const ClipmapLevel& level = stack[size_t(answer.level)];
                answer.rasterLevel = level.rasterLevel ? level.rasterLevel->getLevel() : -1;
            }
        }
        session.shutdown();
    });
}

// The status of one point in one layer.
Status layerStatus(const QueryCommand::Point& point, size_t u, const TileSource& source, const LayerAnswer& answer,
                   bool elevation)
{
    const RasterSourceDescriptor& descriptor = source.getDescriptor();
    // The terrain answers within the source's extent; NaN fails every comparison.
    if (!(point.longitude >= descriptor.west && point.longitude <= descriptor.east &&
          point.latitude >= descriptor.south && point.latitude <= descriptor.north))
        return Status::Outside;
    if (answer.level != answer.target || answer.rasterLevel < 0 ||
        answer.rasterLevel >= source.getPyramid().getLevelCount())
        return Status::Failed;
    // The tile the terrain read the point from, with the terrain's own arithmetic.
    const PyramidLevel& level = source.getPyramid().getLevel(answer.rasterLevel);
    const double column = (point.longitude - level.west) / level.postDeltaLongitude;
    const double row = (point.latitude - level.south) / level.postDeltaLatitude;
    const TileKey tile{answer.rasterLevel, int(std::trunc(column / descriptor.longitudePostsPerTile)),
                       int(std::trunc(row / descriptor.latitudePostsPerTile))};
    if (answer.failedTiles.count(tile) != 0)
        return Status::Failed;
    if (elevation) {
        const double height = answer.heights[u];
        if (std::isnan(height) || float(height) == descriptor.noData)
            return Status::NoData;
    } else if (answer.colours[4 * u + 3] == 0) {
        return Status::NoData; // transparent: no imagery there
    }
    return Status::Ok;
}

std::string shortest(double value)
{
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

// The shortest text that reads back as the same 32-bit float.
std::string shortest(float value)
{
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

const char* const ChannelNames[4] = {"red", "green", "blue", "alpha"};
} // namespace

QueryCommand::Point QueryCommand::parsePoint(const std::string& text, const std::string& where)
{
    std::string separated = trim(text);
    size_t split = separated.find(',');
    if (split == std::string::npos)
        split = separated.find_first_of(" \t");
    Point point;
    if (split == std::string::npos || !parseNumber(trim(separated.substr(0, split)), point.longitude) ||
        !parseNumber(trim(separated.substr(split + 1)), point.latitude)) {
        throw HostError(where + ": a point is LON,LAT in degrees, not \"" + text + "\"");
    }
    return point;
}

std::vector<QueryCommand::Point> QueryCommand::readPoints(std::istream& in, const std::string& name)
{
    std::vector<Point> points;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        if (number == 1 && text == "longitude,latitude")
            continue;
        points.push_back(parsePoint(text, name + ":" + std::to_string(number)));
    }
    if (in.bad())
        throw HostError("cannot read the points from " + name);
    return points;
}

void QueryCommand::run(const QueryOptions& options, std::istream& in, std::ostream& out, std::ostream& err)
{
    if (!options.at.empty() && !options.pointsFile.empty())
        throw HostError("query takes its points from --at or from --points, not from both");
    if (options.level < -1)
        throw HostError("--level must be a clipmap level (0 or more), not " + std::to_string(options.level));
    if (options.frames < 1)
        throw HostError("--frames must be at least 1, not " + std::to_string(options.frames));
    if (options.sources.settings.compressImagery && !options.sources.imageryPaths.empty())
        throw HostError("query reads imagery from the tiles' own texels, which --compress does not keep");

    std::vector<Point> points;
    if (!options.pointsFile.empty()) {
        if (options.pointsFile == "-") {
            points = readPoints(in, "standard input");
        } else {
            std::ifstream file(options.pointsFile);
            if (!file)
                throw HostError("cannot open the points file " + options.pointsFile);
            points = readPoints(file, options.pointsFile);
        }
    } else {
        for (const std::string& text : options.at)
            points.push_back(parsePoint(text, "--at"));
    }
    if (points.empty())
        throw HostError("query needs points: --at LON,LAT (repeated) or --points FILE");

    SourceOptions sourceOptions = options.sources;
    sourceOptions.settings.keepImageryCopies = true;
    const SourceSet sources = SourceSet::open(sourceOptions);
    const std::vector<std::shared_ptr<TileSource>> layers = sources.all();

    std::vector<double> positions;
    positions.reserve(points.size() * 2);
    for (const Point& point : points) {
        positions.push_back(point.longitude);
        positions.push_back(point.latitude);
    }
    std::vector<LayerAnswer> answers(layers.size());
    answers[0].heights.assign(points.size(), 0.0);
    for (size_t layer = 1; layer < answers.size(); ++layer)
        answers[layer].colours.assign(points.size() * 4, 0);
    uint64_t errors = 0;
    {
        QueryLogSink sink(err, options.verbose);
        askTerrain(sources, options, positions, answers);
        errors = sink.getErrorCount();
    }

    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (!options.json) {
        out << "longitude,latitude,height,level,status";
        for (size_t layer = 1; layer < layers.size(); ++layer) {
            for (const char* channel : ChannelNames)
                out << ",imagery" << layer - 1 << "_" << channel;
        }
        out << "\n";
    }
    for (size_t u = 0; u < points.size(); ++u) {
        std::vector<Status> statuses;
        Status status = Status::Ok;
        for (size_t layer = 0; layer < layers.size(); ++layer) {
            statuses.push_back(layerStatus(points[u], u, *layers[layer], answers[layer], layer == 0));
            status = std::max(status, statuses.back());
        }
        const bool heightKnown = statuses[0] == Status::Ok;
        const float height = float(answers[0].heights[u]);
        const int level = answers[0].level;
        if (options.json) {
            nlohmann::ordered_json row;
            row["longitude"] = points[u].longitude;
            row["latitude"] = points[u].latitude;
            row["height"] = heightKnown ? nlohmann::ordered_json(double(height)) : nlohmann::ordered_json();
            row["level"] = level >= 0 ? nlohmann::ordered_json(level) : nlohmann::ordered_json();
            row["status"] = statusName(status);
            for (size_t layer = 1; layer < layers.size(); ++layer) {
                for (int channel = 0; channel < 4; ++channel) {
                    const std::string key = "imagery" + std::to_string(layer - 1) + "_" + ChannelNames[channel];
                    row[key] = statuses[layer] == Status::Ok
                                   ? nlohmann::ordered_json(int(answers[layer].colours[4 * u + channel]))
                                   : nlohmann::ordered_json();
                }
            }
            list.push_back(row);
            continue;
        }
        out << shortest(points[u].longitude) << "," << shortest(points[u].latitude) << ","
            << (heightKnown ? shortest(height) : "") << "," << (level >= 0 ? std::to_string(level) : "") << ","
            << statusName(status);
        for (size_t layer = 1; layer < layers.size(); ++layer) {
            for (int channel = 0; channel < 4; ++channel) {
                out << ",";
                if (statuses[layer] == Status::Ok)
                    out << int(answers[layer].colours[4 * u + channel]);
            }
        }
        out << "\n";
    }
    if (options.json)
        out << list.dump(2) << "\n";
    if (errors > 0) {
        throw std::runtime_error("the run logged " + std::to_string(errors) +
                                 " errors (above); the answers may be incomplete");
    }
}

QueryCommand::QueryCommand(CLI::App& program)
    : Command(program, "query", "Print the height and imagery colours at points")
{
    QueryOptions& options = parsedOptions;
    addSourceOptions(parser, options.sources);
    parser.add_option("--at", options.at, "LON,LAT of a point in degrees; repeat for more points")
        ->allow_extra_args(false);
    parser.add_option("--points", options.pointsFile, "File of LON,LAT lines, - for standard input");
    parser.add_option("--level", options.level, "Clipmap level to answer at; the finest without it");
    addJsonOption(parser, options.json, "CSV");
    parser.add_option("--frames", options.frames, "Frames to run at most per layer")->capture_default_str();
    addLoaderThreadsOption(parser, options.loaderThreads);
    addVerboseOption(parser, options.verbose);
}

void QueryCommand::run(const CommandStreams& streams)
{
    run(parsedOptions, streams.in, streams.out, streams.err);
}
} // namespace Varn::Host
