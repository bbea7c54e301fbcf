/*
 * Fills a tile with heights computed from the fractal terrain instead of read from a raster.
 * readTile takes the level's grid from the pyramid, chooses the octave count from the finer of its
 * two post spacings, evaluates the terrain at each post and hands the tile its lowest and highest
 * height.
 */
#include "ProceduralTileReader.h"

#include "HostError.h"

#include <Varn/Rendering/Format.h>
#include <algorithm>
#include <limits>
#include <string>

namespace Varn::Host
{
ProceduralTileReader::ProceduralTileReader(const FractalTerrain& terrain, const TilePyramid& pyramid,
                                           const RasterSourceDescriptor& descriptor)
    : terrain(terrain), pyramid(pyramid), format(descriptor.format)
{
}

void ProceduralTileReader::readTile(int level, int x, int y, TileData& tile)
{
    if (level < 0 || level >= pyramid.getLevelCount()) {
        throw HostError("the built-in terrain has no level " + std::to_string(level));
    }
    const PyramidLevel& entry = pyramid.getLevel(level);
    const int columns = entry.longitudePosts / entry.tilesX;
    const int rows = entry.latitudePosts / entry.tilesY;
    const int octaves = FractalTerrain::octavesForSpacing(std::min(entry.postDeltaLongitude, entry.postDeltaLatitude));

    tile.setTexels(columns, rows, format, getBpp(static_cast<Format>(format)));
    // Heights are stored as 32-bit floats whatever the descriptor says, so its format must hold
    // one float per texel.
    float* texels = reinterpret_cast<float*>(tile.texels.data());
    float minimum = std::numeric_limits<float>::infinity();
    float maximum = -std::numeric_limits<float>::infinity();
    for (int row = 0; row < rows; ++row) {
        // The post is counted across the whole level, in 64 bits, from the south: row 5 of tile y
        // = 2 with 256 rows is post 517.
        double latitude = entry.south + (int64_t(y) * rows + row) * entry.postDeltaLatitude;
        for (int column = 0; column < columns; ++column) {
            double longitude = entry.west + (int64_t(x) * columns + column) * entry.postDeltaLongitude;
            float height = terrain.heightAt(longitude, latitude, octaves);
            texels[size_t(row) * size_t(columns) + size_t(column)] = height;
            minimum = std::min(minimum, height);
            maximum = std::max(maximum, height);
        }
    }
    tile.setRange(minimum, maximum);
}
} // namespace Varn::Host
