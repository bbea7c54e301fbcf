/*
 * Derives the level table from a descriptor, coarsest level first. Posts per tile stay fixed while
 * tile size and post spacing halve together from level to level. Construction stops at the first
 * level that cannot be represented, so there may be fewer levels than the descriptor asks for.
 */
#include "TilePyramid.h"

#include <cmath>

namespace Varn::Host
{
TilePyramid::TilePyramid(const RasterSourceDescriptor& descriptor)
{
    // The negated comparisons also reject NaN sizes; the pyramid then stays empty.
    if (descriptor.longitudePostsPerTile <= 0 || descriptor.latitudePostsPerTile <= 0 || !(descriptor.tileWidth > 0) ||
        !(descriptor.tileHeight > 0)) {
        return;
    }
    double tileWidth = descriptor.tileWidth;
    double tileHeight = descriptor.tileHeight;
    double postDeltaLongitude = descriptor.tileWidth / descriptor.longitudePostsPerTile;
    double postDeltaLatitude = descriptor.tileHeight / descriptor.latitudePostsPerTile;
    for (int level = 0; level < descriptor.levelCount; ++level) {
        // The ceiling is taken in double precision and truncated to int32, as the module does.
        double tilesX = std::ceil((descriptor.east - descriptor.west) / tileWidth);
        double tilesY = std::ceil((descriptor.north - descriptor.south) / tileHeight);
        // An empty, inverted or NaN extent fails the first test; the others keep the post counts
        // within int. Finer levels would only be larger, so the loop ends.
        if (!(tilesX >= 1 && tilesY >= 1) || tilesX * descriptor.longitudePostsPerTile > 2147483647.0 ||
            tilesY * descriptor.latitudePostsPerTile > 2147483647.0) {
            break;
        }
        PyramidLevel entry;
        entry.level = level;
        entry.tilesX = static_cast<int>(tilesX);
        entry.tilesY = static_cast<int>(tilesY);
        entry.longitudePosts = entry.tilesX * descriptor.longitudePostsPerTile;
        entry.latitudePosts = entry.tilesY * descriptor.latitudePostsPerTile;
        entry.postDeltaLongitude = postDeltaLongitude;
        entry.postDeltaLatitude = postDeltaLatitude;
        // Rounding up extends only east and north: a 10-degree extent with 4-degree tiles gets 3
        // tiles (12 degrees), then 5 of 2 degrees.
        entry.west = descriptor.west;
        entry.south = descriptor.south;
        levels.push_back(entry);
        tileWidth *= 0.5;
        tileHeight *= 0.5;
        postDeltaLongitude *= 0.5;
        postDeltaLatitude *= 0.5;
    }
}

bool TilePyramid::hasTile(int level, int x, int y) const
{
    if (level < 0 || level >= getLevelCount()) {
        return false;
    }
    const PyramidLevel& entry = getLevel(level);
    return x >= 0 && y >= 0 && x < entry.tilesX && y < entry.tilesY;
}
} // namespace Varn::Host
