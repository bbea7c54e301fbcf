#include "QueryCommand.h"

#include "CommandOptions.h"
#include "Common/HostError.h"
#include "Common/Longitudes.h"
#include "Rasters/GdalRasterSource.h"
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
    Failed,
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
    int target = 0;                ///< the clipmap level asked for
    int level = -1;                ///< the last level reported, -1 while none
    int rasterLevel = -1;          ///< the source's level behind clipmap level `level`
    std::vector<double> positions; ///< x, y in degrees of every position asked for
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
void askLayer(TerrainSession& session, int layer, int maxFrames, LayerAnswer& answer)
{
    {
        std::lock_guard<std::mutex> guard(listeningLock);
        listening = &answer;
    }
    TerrainQuery query;
    query.id = uint64_t(layer);
    query.positions = answer.positions.data();
    query.valueCount = int32_t(answer.positions.size());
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
void askTerrain(const SourceSet& sources, const QueryOptions& options, std::vector<LayerAnswer>& answers)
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
            if (answer.positions.empty())
                continue; // nothing this layer must answer (every point outside it, or nearest samples)
            answer.target = options.level < 0 ? levelCount - 1 : options.level;
            askLayer(session, int(layer), options.frames, answer);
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

// The ground a source's raster covers, and the posts on it.
struct Footprint
{
    double west = 0, south = 0, east = 0, north = 0; ///< outer edges
    double firstLongitude = 0, firstLatitude = 0;    ///< the south-western post
    double lastLongitude = 0, lastLatitude = 0;      ///< the north-eastern post of the raster

    static Footprint of(const TileSource& source)
    {
        const RasterSourceDescriptor& descriptor = source.getDescriptor();
        Footprint footprint{descriptor.west, descriptor.south, descriptor.east, descriptor.north,
                            descriptor.west, descriptor.south, descriptor.east, descriptor.north};
        const TilePyramid& pyramid = source.getPyramid();
        if (pyramid.getLevelCount() == 0)
            return footprint;
        const PyramidLevel& finest = pyramid.getLevel(pyramid.getLevelCount() - 1);
        if (dynamic_cast<const GdalRasterSource*>(&source)) {
            // Posts sit on pixel centres: the raster reaches half a pixel beyond its first posts
            // to the west and south, and its east and north are its outer edges.
            footprint.west -= 0.5 * finest.postDeltaLongitude;
            footprint.south -= 0.5 * finest.postDeltaLatitude;
            footprint.lastLongitude -= 0.5 * finest.postDeltaLongitude;
            footprint.lastLatitude -= 0.5 * finest.postDeltaLatitude;
        } else {
            // Posts from the western and southern edges on, the last a post inside the east and north.
            footprint.lastLongitude = std::min(footprint.east, finest.lastLongitude());
            footprint.lastLatitude = std::min(footprint.north, finest.lastLatitude());
        }
        return footprint;
    }

    /// The point brought into the span by whole turns of longitude; false when it lies outside
    /// (NaN fails every comparison).
    bool place(const QueryCommand::Point& point, double& longitude, double& latitude) const
    {
        longitude = intoLongitudeSpan(point.longitude, west, east);
        latitude = point.latitude;
        return longitude >= west && longitude <= east && latitude >= south && latitude <= north;
    }

    /// A point of the footprint held onto the posts: the half-pixel rims answer as their edge posts.
    void holdOnPosts(double& longitude, double& latitude) const
    {
        longitude = std::clamp(longitude, firstLongitude, std::max(firstLongitude, lastLongitude));
        latitude = std::clamp(latitude, firstLatitude, std::max(firstLatitude, lastLatitude));
    }
};

// What one point needs from a layer's answer: positions asked for (indices into the answer) with
// their weights. A post sample is one position of weight 1; a drawn sample the corners of the
// cell's triangle that the point lies in; none for a point outside the layer.
struct PointSample
{
    bool inside = false;
    std::array<size_t, 3> positions{};
    std::array<double, 3> weights{};
    int count = 0;
};

// The tile (raster level, column, row) of a position, with the terrain's own arithmetic: the
// index snapped to a post within a millionth of one, then the post at or south-west of it.
TileKey tileOf(const TileSource& source, int rasterLevel, double longitude, double latitude)
{
    const RasterSourceDescriptor& descriptor = source.getDescriptor();
    const PyramidLevel& level = source.getPyramid().getLevel(rasterLevel);
    const double column = level.columnOf(longitude);
    const double row = level.rowOf(latitude);
    return {rasterLevel, int(std::trunc(column / descriptor.longitudePostsPerTile)),
            int(std::trunc(row / descriptor.latitudePostsPerTile))};
}

// Whether the layer's answer reached its target and says which of its positions' tiles failed.
bool answerFailed(const TileSource& source, const LayerAnswer& answer, const PointSample& sample)
{
    if (answer.level != answer.target || answer.rasterLevel < 0 ||
        answer.rasterLevel >= source.getPyramid().getLevelCount())
        return true;
    for (int k = 0; k < sample.count; ++k) {
        const size_t position = sample.positions[size_t(k)];
        const TileKey tile =
            tileOf(source, answer.rasterLevel, answer.positions[2 * position], answer.positions[2 * position + 1]);
        if (answer.failedTiles.count(tile) != 0)
            return true;
    }
    return false;
}

// The height of a point from the positions of its sample; no-data when a weighted post has none.
Status sampleHeight(const TileSource& source, const LayerAnswer& answer, const PointSample& sample, double& height)
{
    if (!sample.inside)
        return Status::Outside;
    if (answerFailed(source, answer, sample))
        return Status::Failed;
    const float noData = source.getDescriptor().noData;
    height = 0;
    for (int k = 0; k < sample.count; ++k) {
        const double post = answer.heights[sample.positions[size_t(k)]];
        if (std::isnan(post) || float(post) == noData)
            return Status::NoData;
        height += sample.weights[size_t(k)] * post;
    }
    return Status::Ok;
}

Status sampleColour(const TileSource& source, const LayerAnswer& answer, const PointSample& sample,
                    const uint8_t*& colour)
{
    if (!sample.inside)
        return Status::Outside;
    if (answerFailed(source, answer, sample))
        return Status::Failed;
    colour = answer.colours.data() + 4 * sample.positions[0];
    return colour[3] == 0 ? Status::NoData : Status::Ok; // transparent: no imagery there
}

// Adds a position to a layer's question and returns its index.
size_t ask(LayerAnswer& answer, double longitude, double latitude)
{
    answer.positions.push_back(longitude);
    answer.positions.push_back(latitude);
    return answer.positions.size() / 2 - 1;
}

// The surface the terrain draws over a level, as its meshes split each cell: the diagonal runs
// from the cell's south-western post to its north-eastern one, and the point is interpolated
// linearly on the triangle it lies in, south-east (x >= y in the cell) or north-west of the
// diagonal. Corners of weight 0 are not asked for, so that a point on a post or an edge needs no
// post beyond it (the terrain's vertex shader leaves them out too).
PointSample drawnSample(LayerAnswer& answer, const PyramidLevel& level, double longitude, double latitude)
{
    const double x = level.columnOf(longitude);
    const double y = level.rowOf(latitude);
    const double column = std::floor(x);
    const double row = std::floor(y);
    const double fx = x - column;
    const double fy = y - row;
    const bool southEast = fx >= fy;
    const double corners[3][2] = {{0, 0}, {southEast ? 1.0 : 0.0, southEast ? 0.0 : 1.0}, {1, 1}};
    const double weights[3] = {1.0 - std::max(fx, fy), std::abs(fx - fy), std::min(fx, fy)};
    PointSample sample;
    sample.inside = true;
    for (int k = 0; k < 3; ++k) {
        if (weights[k] <= 0)
            continue;
        // The posts' degrees with the terrain's own arithmetic, so that each lands on its post.
        const double postLongitude = (column + corners[k][0]) * level.postDeltaLongitude + level.west;
        const double postLatitude = (row + corners[k][1]) * level.postDeltaLatitude + level.south;
        sample.positions[size_t(sample.count)] = ask(answer, postLongitude, postLatitude);
        sample.weights[size_t(sample.count)] = weights[k];
        ++sample.count;
    }
    return sample;
}

// GDAL's pixel under a point of the geographic view: the one whose square holds it, the eastern
// and southern outer edges belonging to the last column and row.
Status nearestPixel(const GdalRasterSource& source, double longitude, double latitude, double& height)
{
    const GeographicRaster& raster = source.getRaster();
    const int column = std::clamp(int(std::floor((longitude - raster.getWestEdge()) / raster.getPixelWidth())), 0,
                                  raster.getWidth() - 1);
    const int row = std::clamp(int(std::floor((raster.getNorthEdge() - latitude) / raster.getPixelHeight())), 0,
                               raster.getHeight() - 1);
    float value = 0;
    raster.readPixels(column, row, 1, 1, 1, 1, &value);
    if (std::isnan(value) || (raster.hasNoData() && value == float(raster.getNoData())))
        return Status::NoData;
    height = value;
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

QueryCommand::PointList QueryCommand::readPoints(std::istream& in, const std::string& name)
{
    PointList list;
    std::string line;
    size_t extraColumns = 0;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        // LON,LAT and then any further columns, which pass through; a line without a comma is
        // LON LAT.
        std::vector<std::string> fields;
        if (text.find(',') == std::string::npos) {
            fields.push_back(text);
        } else {
            std::istringstream cells(text);
            std::string cell;
            while (std::getline(cells, cell, ','))
                fields.push_back(trim(cell));
            if (text.back() == ',')
                fields.push_back("");
        }
        if (list.points.empty() && list.extraNames.empty() && fields.size() >= 2 && fields[0] == "longitude" &&
            fields[1] == "latitude") {
            list.extraNames.assign(fields.begin() + 2, fields.end());
            extraColumns = list.extraNames.size();
            continue;
        }
        const std::string where = name + ":" + std::to_string(number);
        Point point = parsePoint(fields.size() == 1 ? fields[0] : fields[0] + "," + fields[1], where);
        if (fields.size() > 2)
            point.extra.assign(fields.begin() + 2, fields.end());
        if (list.points.empty() && list.extraNames.empty())
            extraColumns = point.extra.size();
        if (point.extra.size() != extraColumns) {
            throw HostError(where + ": " + std::to_string(2 + point.extra.size()) + " columns where the " +
                            (list.extraNames.empty() ? "first line has " : "header has ") +
                            std::to_string(2 + extraColumns));
        }
        list.points.push_back(std::move(point));
    }
    if (in.bad())
        throw HostError("cannot read the points from " + name);
    for (size_t k = list.extraNames.size(); k < extraColumns; ++k)
        list.extraNames.push_back("column" + std::to_string(k + 3));
    return list;
}

HeightSample QueryCommand::parseSample(const std::string& text)
{
    if (text == "drawn")
        return HeightSample::Drawn;
    if (text == "post")
        return HeightSample::Post;
    if (text == "nearest")
        return HeightSample::Nearest;
    throw HostError("--sample is drawn, post or nearest, not \"" + text + "\"");
}

void QueryCommand::run(const QueryOptions& options, std::istream& in, std::ostream& out, std::ostream& err)
{
    if (!options.at.empty() && !options.pointsFile.empty())
        throw HostError("query takes its points from --at or from --points, not from both");
    if (options.level < -1)
        throw HostError("--level must be a clipmap level (0 or more), or -1 for the finest, not " +
                        std::to_string(options.level));
    if (options.frames < 1)
        throw HostError("--frames must be at least 1, not " + std::to_string(options.frames));
    if (options.sources.settings.compressImagery && !options.sources.imageryPaths.empty())
        throw HostError("query reads imagery from the tiles' own texels, which --compress does not keep");
    const HeightSample sampling = parseSample(options.sample);
    if (sampling == HeightSample::Nearest && options.level >= 0)
        throw HostError("--sample nearest reads the raster's own pixels, which have no --level");

    PointList list;
    if (!options.pointsFile.empty()) {
        if (options.pointsFile == "-") {
            list = readPoints(in, "standard input");
        } else {
            std::ifstream file(options.pointsFile);
            if (!file)
                throw HostError("cannot open the points file " + options.pointsFile);
            list = readPoints(file, options.pointsFile);
        }
    } else {
        for (const std::string& text : options.at)
            list.points.push_back(parsePoint(text, "--at"));
    }
    const std::vector<Point>& points = list.points;
    if (points.empty())
        throw HostError("query needs points: --at LON,LAT (repeated) or --points FILE");

    SourceOptions sourceOptions = options.sources;
    sourceOptions.settings.keepImageryCopies = true;
    const SourceSet sources = SourceSet::open(sourceOptions);
    const std::vector<std::shared_ptr<TileSource>> layers = sources.all();
    const auto* raster = dynamic_cast<const GdalRasterSource*>(layers[0].get());
    if (sampling == HeightSample::Nearest && !raster)
        throw HostError("--sample nearest reads the pixels of a raster: give one with --dem");

    // What each point needs from each layer; the elevation level of a drawn sample is the clipmap
    // level asked for, which is the source's level of the same number.
    std::vector<LayerAnswer> answers(layers.size());
    std::vector<std::vector<PointSample>> samples(layers.size(), std::vector<PointSample>(points.size()));
    const TilePyramid& pyramid = layers[0]->getPyramid();
    const int drawnLevel = options.level < 0 ? pyramid.getLevelCount() - 1 : options.level;
    std::vector<std::array<double, 2>> placed(points.size());
    for (size_t layer = 0; layer < layers.size(); ++layer) {
        const Footprint footprint = Footprint::of(*layers[layer]);
        for (size_t u = 0; u < points.size(); ++u) {
            double longitude = 0, latitude = 0;
            if (!footprint.place(points[u], longitude, latitude))
                continue;
            if (layer == 0)
                placed[u] = {longitude, latitude};
            PointSample& sample = samples[layer][u];
            if (layer == 0 && sampling == HeightSample::Nearest) {
                sample.inside = true;
                continue;
            }
            footprint.holdOnPosts(longitude, latitude);
            if (layer == 0 && sampling == HeightSample::Drawn && drawnLevel < pyramid.getLevelCount()) {
                sample = drawnSample(answers[layer], pyramid.getLevel(drawnLevel), longitude, latitude);
                continue;
            }
            sample.inside = true;
            sample.count = 1;
            sample.weights[0] = 1.0;
            sample.positions[0] = ask(answers[layer], longitude, latitude);
        }
        if (layer == 0)
            answers[layer].heights.assign(answers[layer].positions.size() / 2, 0.0);
        else
            answers[layer].colours.assign(answers[layer].positions.size() * 2, 0);
    }
    uint64_t errors = 0;
    {
        QueryLogSink sink(err, options.verbose);
        // Nearest samples of points outside every imagery layer need no terrain.
        if (std::any_of(answers.begin(), answers.end(), [](const LayerAnswer& a) { return !a.positions.empty(); }))
            askTerrain(sources, options, answers);
        errors = sink.getErrorCount();
    }

    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    if (!options.json) {
        out << "longitude,latitude,height,level,status";
        for (size_t layer = 1; layer < layers.size(); ++layer) {
            const std::string prefix = ",imagery" + std::to_string(layer - 1) + "_";
            for (const char* channel : ChannelNames)
                out << prefix << channel;
            out << prefix << "status";
        }
        for (const std::string& name : list.extraNames)
            out << "," << name;
        out << "\n";
    }
    for (size_t u = 0; u < points.size(); ++u) {
        double height = 0;
        Status status = Status::Outside;
        int level = -1;
        if (sampling == HeightSample::Nearest) {
            if (samples[0][u].inside)
                status = nearestPixel(*raster, placed[u][0], placed[u][1], height);
        } else {
            status = sampleHeight(*layers[0], answers[0], samples[0][u], height);
            level = answers[0].level;
        }
        const bool heightKnown = status == Status::Ok;
        // Post answers are the tile's 32-bit floats; a drawn height prints as the nearest float.
        const float printed = float(height);
        std::vector<Status> imageryStatus(layers.size(), Status::Outside);
        std::vector<const uint8_t*> colours(layers.size(), nullptr);
        for (size_t layer = 1; layer < layers.size(); ++layer)
            imageryStatus[layer] = sampleColour(*layers[layer], answers[layer], samples[layer][u], colours[layer]);
        if (options.json) {
            nlohmann::ordered_json row;
            row["longitude"] = points[u].longitude;
            row["latitude"] = points[u].latitude;
            row["height"] = heightKnown ? nlohmann::ordered_json(double(printed)) : nlohmann::ordered_json();
            row["level"] = level >= 0 ? nlohmann::ordered_json(level) : nlohmann::ordered_json();
            row["status"] = statusName(status);
            for (size_t layer = 1; layer < layers.size(); ++layer) {
                const std::string prefix = "imagery" + std::to_string(layer - 1) + "_";
                for (int channel = 0; channel < 4; ++channel) {
                    row[prefix + ChannelNames[channel]] = imageryStatus[layer] == Status::Ok
                                                              ? nlohmann::ordered_json(int(colours[layer][channel]))
                                                              : nlohmann::ordered_json();
                }
                row[prefix + "status"] = statusName(imageryStatus[layer]);
            }
            for (size_t k = 0; k < list.extraNames.size(); ++k)
                row[list.extraNames[k]] = points[u].extra[k];
            rows.push_back(row);
            continue;
        }
        out << shortest(points[u].longitude) << "," << shortest(points[u].latitude) << ","
            << (heightKnown ? shortest(printed) : "") << "," << (level >= 0 ? std::to_string(level) : "") << ","
            << statusName(status);
        for (size_t layer = 1; layer < layers.size(); ++layer) {
            for (int channel = 0; channel < 4; ++channel) {
                out << ",";
                if (imageryStatus[layer] == Status::Ok)
                    out << int(colours[layer][channel]);
            }
            out << "," << statusName(imageryStatus[layer]);
        }
        for (const std::string& extra : points[u].extra)
            out << "," << extra;
        out << "\n";
    }
    if (options.json)
        out << rows.dump(2) << "\n";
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
    parser.add_option("--points", options.pointsFile,
                      "File of LON,LAT lines (further columns pass through), - for standard input");
    parser.add_option("--level", options.level, "Clipmap level to answer at; -1 (the default): the finest");
    parser
        .add_option("--sample", options.sample,
                    "drawn: the surface the terrain draws; post: the terrain's post at or south-west of the point; "
                    "nearest: the raster's pixel")
        ->capture_default_str();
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
