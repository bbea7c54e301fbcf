#pragma once

#include <Varn/Export.h>
#include <cstdint>
#include <glm/vec4.hpp>
#include <vector>

// GeodeticExtent derives from this vector, so a host reaches the vector's own members through it:
// the library instantiates it with default visibility and exports those members (constructors,
// element access, increment and decrement, length()). A unit that used the vector before this
// header keeps its own copy, hence the silenced attribute warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
extern template struct VARN_TERRAIN_API glm::vec<4, double, glm::defaultp>;
#pragma GCC diagnostic pop

namespace Varn
{
class RasterSource;
struct RasterTile;

/// A rectangle in degrees: x = west, y = south, z = east, w = north. Adds no members to the vector.
struct VARN_TERRAIN_API GeodeticExtent : glm::dvec4
{
    using glm::dvec4::dvec4;

    /// All four bounds 0.
    GeodeticExtent();
    GeodeticExtent(double west, double south, double east, double north);

    double getWest() const { return x; }
    double getSouth() const { return y; }
    double getEast() const { return z; }
    double getNorth() const { return w; }
};
static_assert(sizeof(GeodeticExtent) == 32);

/// A rectangle of post indices, all inclusive; X runs west to east, Y south to north.
/// An extent whose max is below its min is empty.
struct Extent
{
    int32_t minX = 0;
    int32_t minY = 0;
    int32_t maxX = 0;
    int32_t maxY = 0;

    /// Posts per row, maxX - minX + 1; 0 or less when empty. Formed in 64 bits, so that no pair
    /// of bounds overflows it.
    constexpr int64_t getWidth() const { return int64_t(maxX) - minX + 1; }
    /// Posts per column, maxY - minY + 1; 0 or less when empty.
    constexpr int64_t getHeight() const { return int64_t(maxY) - minY + 1; }
    /// True when a max is below its min: the extent holds no post.
    constexpr bool isEmpty() const { return maxX < minX || maxY < minY; }
    /// The posts both extents hold: the larger minima and the smaller maxima (empty when they
    /// do not meet).
    constexpr Extent intersect(const Extent& other) const
    {
        return {minX > other.minX ? minX : other.minX, minY > other.minY ? minY : other.minY,
                maxX < other.maxX ? maxX : other.maxX, maxY < other.maxY ? maxY : other.maxY};
    }

    friend constexpr bool operator==(const Extent&, const Extent&) = default;
};
static_assert(sizeof(Extent) == 16);

/// One tile of one level of a raster source.
struct RasterTileIdentifier
{
    int32_t level = 0;
    int32_t x = 0; ///< tile column, from the west
    int32_t y = 0; ///< tile row, from the south

    friend constexpr bool operator==(const RasterTileIdentifier&, const RasterTileIdentifier&) = default;
};

/// The 64-bit key of a tile: ((level * 16777619 + x) * 16777619 + y), wrapping modulo 2^64.
constexpr uint64_t code(const RasterTileIdentifier& id)
{
    constexpr uint64_t prime = 16777619u;
    return (static_cast<uint64_t>(static_cast<int64_t>(id.level)) * prime +
            static_cast<uint64_t>(static_cast<int64_t>(id.x))) *
               prime +
           static_cast<uint64_t>(static_cast<int64_t>(id.y));
}

/// A cached tile and the part of it, in tile-local post indices, that a request covers.
struct RasterTileRegion
{
    RasterTile* tile = nullptr; ///< owned by the source's cache; valid until the cache is purged
    Extent extent;
};

/// One level of a raster source's pyramid: its grid of posts and how the posts are cut into tiles.
/// Post (i, j) lies at (west + i * postDeltaLongitude, south + j * postDeltaLatitude).
class VARN_TERRAIN_API RasterLevel
{
public:
    RasterLevel(RasterSource* source, int level, GeodeticExtent geoExtent, float noData, int longitudePosts,
                int latitudePosts, int longitudePostsPerTile, int latitudePostsPerTile, double postDeltaLongitude,
                double postDeltaLatitude);
    RasterLevel(const RasterLevel& other);
    RasterLevel& operator=(const RasterLevel& other);

    RasterSource* getSource() const { return source; }
    int getLevel() const { return level; }
    const GeodeticExtent& getGeoExtent() const { return geoExtent; }
    const Extent& getIndexExtent() const { return indexExtent; }
    float getNoData() const { return noData; }
    int getLongitudePosts() const { return longitudePosts; }
    int getLatitudePosts() const { return latitudePosts; }
    int getLongitudePostsPerTile() const { return longitudePostsPerTile; }
    int getLatitudePostsPerTile() const { return latitudePostsPerTile; }
    double getPostDeltaLongitude() const { return postDeltaLongitude; }
    double getPostDeltaLatitude() const { return postDeltaLatitude; }

    /// Longitude of post column i: post 0 lies on the western edge.
    double indexToLongitude(int i) const;
    /// Latitude of post row j: post 0 lies on the southern edge.
    double indexToLatitude(int j) const;
    /// Fractional post index of a longitude; not rounded, not clamped to the level.
    double longitudeToIndex(double longitude) const;
    /// Fractional post index of a latitude; not rounded, not clamped to the level.
    double latitudeToIndex(double latitude) const;

    /// True for whole tiles of the level's grid only; a last partial tile column or row is not valid.
    bool isTileIndexValid(int x, int y) const;

    /// Appends every tile the extent touches, a last partial tile included, and the covered
    /// tile-local part (the lists stay parallel). The extent may reach outside the level.
    void getTilesInExtent(const Extent& extent, std::vector<RasterTileIdentifier>& tiles,
                          std::vector<Extent>& regions) const;
    /// Appends the touched tiles' cache records (found or created) with the covered parts. Takes
    /// the source's cache lock, so the caller must not hold it; allocates nothing once the
    /// source's scratch lists and `regions` have grown.
    void getTilesInExtent(const Extent& extent, std::vector<RasterTileRegion>& regions) const;

private:
    RasterSource* source;
    int32_t level;
    GeodeticExtent geoExtent;
    Extent indexExtent;
    float noData;
    int32_t longitudePosts;
    int32_t latitudePosts;
    int32_t longitudePostsPerTile;
    int32_t latitudePostsPerTile;
    double postDeltaLongitude;
    double postDeltaLatitude;
};
static_assert(sizeof(RasterLevel) == 104);
} // namespace Varn
