#pragma once

#include <Varn/Terrain.h>
#include <cmath>
#include <vector>

namespace Varn::Host
{
/// One level of a source as the module builds it from the source's descriptor.
struct PyramidLevel
{
    int level = 0;                 ///< 0 is the coarsest level
    int longitudePosts = 0;        ///< post columns, a whole number of tiles
    int latitudePosts = 0;         ///< post rows, a whole number of tiles
    int tilesX = 0;                ///< tile columns
    int tilesY = 0;                ///< tile rows
    double postDeltaLongitude = 0; ///< degrees between neighbouring post columns
    double postDeltaLatitude = 0;  ///< degrees between neighbouring post rows
    double west = 0;               ///< longitude of post column 0
    double south = 0;              ///< latitude of post row 0

    /// The fractional post column of a longitude and row of a latitude, as the terrain computes
    /// them for its queries: within a millionth of a post of a whole post it is that post, so that
    /// a point on a post, carried through degrees, is not read as its south-western neighbour.
    double columnOf(double longitude) const { return snapToPost((longitude - west) / postDeltaLongitude); }
    double rowOf(double latitude) const { return snapToPost((latitude - south) / postDeltaLatitude); }

    /// A fractional post index within a hair of a whole post as that post (the terrain's rule).
    static double snapToPost(double index)
    {
        const double nearest = std::round(index);
        return std::abs(index - nearest) <= 1e-6 + 1e-12 * std::abs(index) ? nearest : index;
    }

    /// Longitude of the easternmost post column.
    double lastLongitude() const { return west + (longitudePosts - 1) * postDeltaLongitude; }
    /// Latitude of the northernmost post row.
    double lastLatitude() const { return south + (latitudePosts - 1) * postDeltaLatitude; }
};

/// The pyramid of levels that a descriptor describes: level i has tiles of (tile width / 2^i)
/// degrees and covers the descriptor's extent rounded up to whole tiles east and north, post 0 on
/// the western and southern edges. The arithmetic follows the module's own, so that the host reads
/// exactly the tiles the module asks for.
class TilePyramid
{
public:
    TilePyramid() = default;
    explicit TilePyramid(const RasterSourceDescriptor& descriptor);

    /// The levels, coarsest first; empty when the descriptor describes no valid level.
    const std::vector<PyramidLevel>& getLevels() const { return levels; }

    /// Number of levels.
    int getLevelCount() const { return static_cast<int>(levels.size()); }

    /// Level `level`; the caller passes a level below getLevelCount().
    const PyramidLevel& getLevel(int level) const { return levels[static_cast<size_t>(level)]; }

    /// True when (level, x, y) names a tile of the pyramid.
    bool hasTile(int level, int x, int y) const;

private:
    std::vector<PyramidLevel> levels;
};
} // namespace Varn::Host
