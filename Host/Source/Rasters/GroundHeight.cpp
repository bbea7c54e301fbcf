#include "GroundHeight.h"

#include <cmath>
#include <cstring>

namespace Varn::Host
{
GroundHeight::GroundHeight(const TileSource& elevationSource)
    : elevation(elevationSource), reader(elevationSource.createReader())
{
}

GroundHeight::~GroundHeight() = default;

std::optional<double> GroundHeight::at(double longitude, double latitude)
{
    const TilePyramid& pyramid = elevation.getPyramid();
    const RasterSourceDescriptor& descriptor = elevation.getDescriptor();
    if (pyramid.getLevelCount() == 0 || elevation.getRole() != SourceRole::Elevation) {
        return std::nullopt;
    }
    const PyramidLevel& finest = pyramid.getLevel(pyramid.getLevelCount() - 1);
    const double column = std::round((longitude - finest.west) / finest.postDeltaLongitude);
    const double row = std::round((latitude - finest.south) / finest.postDeltaLatitude);
    // Also false for NaN: the comparisons come before the conversions.
    if (!(column >= 0 && row >= 0 && column < finest.longitudePosts && row < finest.latitudePosts)) {
        return std::nullopt;
    }
    const int postsX = descriptor.longitudePostsPerTile;
    const int postsY = descriptor.latitudePostsPerTile;
    if (postsX <= 0 || postsY <= 0) {
        return std::nullopt;
    }
    const int postColumn = static_cast<int>(column);
    const int postRow = static_cast<int>(row);
    const int tileX = postColumn / postsX;
    const int tileY = postRow / postsY;
    if (tileX != loadedX || tileY != loadedY) {
        // The tile is taken as read before the read: a failing one is not read again for every
        // point on it, and it holds no data.
        loadedX = tileX;
        loadedY = tileY;
        try {
            reader->readTile(finest.level, tileX, tileY, tile);
        } catch (...) {
            tile.setEmpty();
            throw;
        }
    }
    // The post's place in the tile, which may be a smaller last tile of its row or column.
    const int x = postColumn - tileX * postsX;
    const int y = postRow - tileY * postsY;
    if (!tile.loadData.texels || x >= tile.loadData.width || y >= tile.loadData.height) {
        return std::nullopt;
    }
    float height = 0;
    const size_t index = size_t(y) * size_t(tile.loadData.width) + size_t(x);
    std::memcpy(&height, tile.texels.data() + index * sizeof(float), sizeof(float));
    if (!std::isfinite(height) || height == descriptor.noData) {
        return std::nullopt;
    }
    return height;
}

std::optional<double> groundHeightAt(const TileSource& elevation, double longitude, double latitude)
{
    return GroundHeight(elevation).at(longitude, latitude);
}
} // namespace Varn::Host
