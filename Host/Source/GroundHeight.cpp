/*
 * Finds the post of the finest level nearest to a point, reads the tile that holds it and picks
 * out its height. A point off the grid, a tile without the expected texels and a no-data post all
 * give an empty result.
 */
#include "GroundHeight.h"

#include "TileData.h"

#include <cmath>
#include <cstring>

namespace Varn::Host
{
std::optional<double> groundHeightAt(const TileSource& elevation, double longitude, double latitude)
{
    const TilePyramid& pyramid = elevation.getPyramid();
    const RasterSourceDescriptor& descriptor = elevation.getDescriptor();
    if (pyramid.getLevelCount() == 0 || elevation.getRole() != SourceRole::Elevation) {
        return std::nullopt;
    }
    const PyramidLevel& finest = pyramid.getLevel(pyramid.getLevelCount() - 1);
    const double column = std::round((longitude - finest.west) / finest.postDeltaLongitude);
    const double row = std::round((latitude - finest.south) / finest.postDeltaLatitude);
    // Written as a negated test so that NaN coordinates fail it too. Because of the rounding, a
    // point less than half a post outside the first or last post still counts.
    if (!(column >= 0 && row >= 0 && column < finest.longitudePosts && row < finest.latitudePosts)) {
        return std::nullopt;
    }
    const int postsX = descriptor.longitudePostsPerTile;
    const int postsY = descriptor.latitudePostsPerTile;
    const int64_t postColumn = static_cast<int64_t>(column);
    const int64_t postRow = static_cast<int64_t>(row);
    TileData tile;
    elevation.createReader()->readTile(finest.level, static_cast<int>(postColumn / postsX),
                                       static_cast<int>(postRow / postsY), tile);
    if (!tile.loadData.texels || tile.loadData.width != postsX || tile.loadData.height != postsY) {
        return std::nullopt;
    }
    float height = 0;
    // The quotient chose the tile and the remainder is the place within it: with 256 posts a tile,
    // column 300 is post 44 of tile 1.
    const size_t index = size_t(postRow % postsY) * size_t(postsX) + size_t(postColumn % postsX);
    std::memcpy(&height, tile.texels.data() + index * sizeof(float), sizeof(float));
    if (std::isnan(height) || height == descriptor.noData) {
        return std::nullopt;
    }
    return height;
}
} // namespace Varn::Host
