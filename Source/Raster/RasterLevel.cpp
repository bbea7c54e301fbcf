#include "Raster/RasterSource.h"
#include "Raster/TileRange.h"

#include <Varn/RasterLevel.h>
#include <algorithm>
#include <mutex>

// The exported instance of GeodeticExtent's base vector (declared with its visibility in the header).
template struct glm::vec<4, double, glm::defaultp>;

namespace Varn
{
GeodeticExtent::GeodeticExtent() : glm::dvec4(0.0) {}

GeodeticExtent::GeodeticExtent(double west, double south, double east, double north)
    : glm::dvec4(west, south, east, north)
{
}

RasterLevel::RasterLevel(RasterSource* owner, int levelNumber, GeodeticExtent extent, float noDataValue,
                         int longitudePostCount, int latitudePostCount, int tileLongitudePosts, int tileLatitudePosts,
                         double longitudeSpacing, double latitudeSpacing)
    : source(owner), level(levelNumber),
      geoExtent(extent), indexExtent{0, 0, longitudePostCount - 1, latitudePostCount - 1}, noData(noDataValue),
      longitudePosts(longitudePostCount), latitudePosts(latitudePostCount), longitudePostsPerTile(tileLongitudePosts),
      latitudePostsPerTile(tileLatitudePosts), postDeltaLongitude(longitudeSpacing), postDeltaLatitude(latitudeSpacing)
{
}

RasterLevel::RasterLevel(const RasterLevel& other) = default;
RasterLevel& RasterLevel::operator=(const RasterLevel& other) = default;

double RasterLevel::indexToLongitude(int i) const
{
    return i * postDeltaLongitude + geoExtent.getWest();
}

double RasterLevel::indexToLatitude(int j) const
{
    return j * postDeltaLatitude + geoExtent.getSouth();
}

double RasterLevel::longitudeToIndex(double longitude) const
{
    return (longitude - geoExtent.getWest()) / postDeltaLongitude;
}

double RasterLevel::latitudeToIndex(double latitude) const
{
    return (latitude - geoExtent.getSouth()) / postDeltaLatitude;
}

bool RasterLevel::isTileIndexValid(int x, int y) const
{
    if (longitudePostsPerTile <= 0 || latitudePostsPerTile <= 0) {
        return false;
    }
    return x >= 0 && x < longitudePosts / longitudePostsPerTile && y >= 0 && y < latitudePosts / latitudePostsPerTile;
}

void RasterLevel::getTilesInExtent(const Extent& extent, std::vector<RasterTileIdentifier>& tiles,
                                   std::vector<Extent>& regions) const
{
    // An empty extent touches no tile, also when its bounds fall into one tile row or column;
    // the walk is clamped to existing tiles, so that it does not walk the part of an extent that
    // lies far outside the level.
    const TileRange range = TileRange::of(*this, extent);
    if (range.isEmpty()) {
        return;
    }
    const int64_t columnPosts = longitudePostsPerTile;
    const int64_t rowPosts = latitudePostsPerTile;
    for (int64_t row = range.firstRow; row <= range.lastRow; ++row) {
        const int64_t rowStart = row * rowPosts;
        for (int64_t column = range.firstColumn; column <= range.lastColumn; ++column) {
            const int64_t columnStart = column * columnPosts;
            tiles.push_back({level, static_cast<int32_t>(column), static_cast<int32_t>(row)});
            regions.push_back({static_cast<int32_t>(std::max<int64_t>(0, extent.minX - columnStart)),
                               static_cast<int32_t>(std::max<int64_t>(0, extent.minY - rowStart)),
                               static_cast<int32_t>(std::min<int64_t>(columnPosts - 1, extent.maxX - columnStart)),
                               static_cast<int32_t>(std::min<int64_t>(rowPosts - 1, extent.maxY - rowStart))});
        }
    }
}

void RasterLevel::getTilesInExtent(const Extent& extent, std::vector<RasterTileRegion>& regions) const
{
    if (source == nullptr) {
        return;
    }
    // The scratch lists belong to the source and are filled under its cache lock, so callers on
    // different sources never share them and two callers on one source take turns.
    std::lock_guard<std::mutex> lock(source->cacheLock);
    std::vector<RasterTileIdentifier>& tiles = source->scratchTiles;
    std::vector<Extent>& parts = source->scratchExtents;
    tiles.clear();
    parts.clear();
    getTilesInExtent(extent, tiles, parts);
    for (size_t i = 0; i < tiles.size(); ++i) {
        // A level beyond the source's pyramid yields no record.
        RasterTile* tile = source->getTile(tiles[i]);
        if (tile != nullptr) {
            regions.push_back({tile, parts[i]});
        }
    }
}
} // namespace Varn
