#pragma once

#include "Command.h"
#include "Loading/SourceSet.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace Varn::Host
{
/// What `varn-terrain query` was asked for.
struct QueryOptions
{
    SourceOptions sources;
    std::vector<std::string> at; ///< "LON,LAT" per point, in order
    std::string pointsFile;      ///< a file of points, "-" for standard input; empty: `at`
    int level = -1;              ///< clipmap level to answer at; -1: the finest
    bool json = false;           ///< a JSON list instead of CSV
    int frames = 2000;           ///< frames to run at most per query
    unsigned loaderThreads = 0;  ///< 0: one per processor
    bool verbose = false;        ///< also print the information messages of the logs
};

/// `varn-terrain query`: asks the terrain for the height (and the colour of every imagery layer)
/// at each point and prints one row per point in the order asked:
/// `longitude,latitude,height,level,status`, then `imageryI_red`, `_green`, `_blue`, `_alpha` per
/// layer. Heights print so that they read back as the same 32-bit float; `level` is the clipmap
/// level the point was answered at. The status is the host's own reading of the answer, since the
/// terrain's results carry none:
/// - `outside`: the point lies outside a source's extent (or is not a finite position);
/// - `failed`: the terrain could not read the point's tile (no data came for it, or its query did
///   not reach its level within the frames allowed);
/// - `no-data`: the source has no value there (the elevation's no-data value or NaN, or
///   transparent imagery);
/// - `ok` otherwise.
/// Values whose layer is not `ok` are left empty (null in JSON).
class QueryCommand final : public Command
{
public:
    /// Adds `query` and its options to the program's parser.
    explicit QueryCommand(CLI::App& program);

    /// Runs with the options parsed: the rows on `out`, the points of "-" from `in`.
    void run(const CommandStreams& streams) override;

    /// A point in degrees.
    struct Point
    {
        double longitude = 0;
        double latitude = 0;
    };

    /// Reads "LON,LAT" (a comma or white space between). Throws HostError naming `where` when the
    /// text is not two finite numbers.
    static Point parsePoint(const std::string& text, const std::string& where);

    /// Reads one point per line; empty lines, lines starting with '#' and a first line
    /// "longitude,latitude" are skipped. Throws HostError naming the line of `name` that is wrong.
    static std::vector<Point> readPoints(std::istream& in, const std::string& name);

    /// Runs the command: the rows on `out`. Standard input is `in` for a points file of "-".
    /// Throws HostError for anything the user must fix.
    static void run(const QueryOptions& options, std::istream& in, std::ostream& out, std::ostream& err);

private:
    QueryOptions parsedOptions;
};
} // namespace Varn::Host
