/*
 * Lays out raster levels for tests: pyramid() derives them from a tile count that doubles per
 * level, while add() takes the size and spacing of a single level.
 */
#include "support/LevelSource.h"

namespace Varn::Testing
{
LevelSource::LevelSource(Format sampleFormat, int postsPerTile) : TestRasterSource(postsPerTile)
{
    format = sampleFormat;
}

std::shared_ptr<LevelSource> LevelSource::pyramid(int levelCount, int tilesWide, int tilesHigh, int postsPerTile,
                                                  Format sampleFormat)
{
    auto source = std::make_shared<LevelSource>(sampleFormat, postsPerTile);
    // With 2 tiles of 16 posts, the levels are 32, 64 and 128 posts wide.
    for (int level = 0; level < levelCount; ++level)
        source->addLevel((tilesWide << level) * postsPerTile, (tilesHigh << level) * postsPerTile);
    return source;
}

void LevelSource::add(int longitudePosts, int latitudePosts, double deltaLongitude, double deltaLatitude, float noData)
{
    // The index is the number of levels so far, so calls must go in level order.
    const int level = static_cast<int>(levels.size());
    const GeodeticExtent extent(0, 0, longitudePosts * deltaLongitude, latitudePosts * deltaLatitude);
    levels.emplace_back(this, level, extent, noData, longitudePosts, latitudePosts, longitudePostsPerTile,
                        latitudePostsPerTile, deltaLongitude, deltaLatitude);
}
} // namespace Varn::Testing
