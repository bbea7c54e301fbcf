#pragma once

#include "Command.h"
#include "Loading/SourceSet.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace Varn::Host
{
/// Which height `varn-terrain query` reports for a point.
enum class HeightSample
{
    Drawn,   ///< the surface the terrain draws: the level's cell split into two triangles
    Post,    ///< the terrain's own answer: the post at or south-west of the point
    Nearest, ///< the pixel of the raster the point lies in, as GDAL reads it
};

/// What `varn-terrain query` was asked for.
struct QueryOptions
{
    SourceOptions sources;
    std::vector<std::string> at;  ///< "LON,LAT" per point, in order
    std::string pointsFile;       ///< a file of points, "-" for standard input; empty: `at`
    int level = -1;               ///< clipmap level to answer at; -1: the finest
    std::string sample = "drawn"; ///< "drawn", "post" or "nearest" (HeightSample)
    bool json = false;            ///< a JSON list instead of CSV
    int frames = 2000;            ///< frames to run at most per query
    unsigned loaderThreads = 0;   ///< 0: one per processor
    bool verbose = false;         ///< also print the information messages of the logs
};

/// `varn-terrain query`: asks the terrain for the height (and the colour of every imagery layer)
/// at each point and prints one row per point in the order asked:
/// `longitude,latitude,height,level,status`, then `imageryI_red`, `_green`, `_blue`, `_alpha`,
/// `imageryI_status` per layer, then the extra columns of the points file as they came. Heights
/// print so that they read back as the same 32-bit float (drawn heights are computed in double
/// and printed as one); `level` is the clipmap level the height was answered at (empty for
/// `nearest`). Longitudes are taken whole turns apart where that brings them onto the terrain
/// (-179.5 on a raster spanning 179 to 181 degrees is 180.5) and print as they were given. Each
/// layer has its own status, the host's reading of its answer, since the terrain's results carry
/// none:
/// - `outside`: the point lies outside the layer's raster (or is not a finite position);
/// - `failed`: the terrain could not read a tile the answer needs (no data came for it, or its
///   query did not reach its level within the frames allowed);
/// - `no-data`: the layer has no value there (the elevation's no-data value or NaN at a post the
///   answer needs, or transparent imagery);
/// - `ok` otherwise.
/// Values whose layer is not `ok` are left empty (null in JSON). A point in the half-pixel rim
/// of a raster, between its outer edge and its first or last pixel centres, is answered as if it
/// lay on the nearest of those centres, on all four sides alike.
class QueryCommand final : public Command
{
public:
    /// Adds `query` and its options to the program's parser.
    explicit QueryCommand(CLI::App& program);

    /// Runs with the options parsed: the rows on `out`, the points of "-" from `in`.
    void run(const CommandStreams& streams) override;

    /// A point in degrees, with the columns that followed it in a points file.
    struct Point
    {
        double longitude = 0;
        double latitude = 0;
        std::vector<std::string> extra;
    };

    /// The points of a points file, and the names of its extra columns.
    struct PointList
    {
        std::vector<Point> points;
        std::vector<std::string> extraNames; ///< from the header line, else column3, column4, ...
    };

    /// Reads "LON,LAT" (a comma or white space between). Throws HostError naming `where` when the
    /// text is not two finite numbers.
    static Point parsePoint(const std::string& text, const std::string& where);

    /// Reads one point per line, "LON,LAT" and any further comma-separated columns (an id) that
    /// the rows pass through; empty lines and lines starting with '#' are skipped, and a first
    /// line "longitude,latitude[,NAME...]" names the extra columns. Throws HostError naming the
    /// line of `name` that is wrong.
    static PointList readPoints(std::istream& in, const std::string& name);

    /// Reads "drawn", "post" or "nearest". Throws HostError for anything else.
    static HeightSample parseSample(const std::string& text);

    /// Runs the command: the rows on `out`. Standard input is `in` for a points file of "-".
    /// Throws HostError for anything the user must fix.
    static void run(const QueryOptions& options, std::istream& in, std::ostream& out, std::ostream& err);

private:
    QueryOptions parsedOptions;
};
} // namespace Varn::Host
