/*
 * Computes a tile's heights on demand instead of reading them from storage. The tile's place in
 * its level gives the coordinates of its columns and rows, the terrain is evaluated on that grid,
 * and a final pass finds the height range. The coordinate buffers are reused between calls, so one
 * reader must not serve two threads at once.
 */
#include "ProceduralTileReader.h"

#include "Common/HostError.h"

#include <Varn/Rendering/Format.h>
#include <algorithm>
#include <limits>
#include <string>

namespace Varn::Host
{
ProceduralTileReader::ProceduralTileReader(const FractalTerrain& fractal, const TilePyramid& levels,
                                           const RasterSourceDescriptor& descriptor)
    : terrain(fractal), pyramid(levels), format(descriptor.format)
{
}

void ProceduralTileReader::readTile(int level, int x, int y, TileData& tile)
{
    if (level < 0 || level >= pyramid.getLevelCount()) {
        throw HostError("the built-in terrain has no level " + std::to_string(level));
    }
    const PyramidLevel& entry = pyramid.getLevel(level);
    // The pyramid makes the post count a whole multiple of the tile count, so this division is
    // exact.
    const int columns = entry.longitudePosts / entry.tilesX;
    const int rows = entry.latitudePosts / entry.tilesY;
    const int octaves = FractalTerrain::octavesForSpacing(std::min(entry.postDeltaLongitude, entry.postDeltaLatitude));

    // Comes before the pointer is taken, since resizing may move the storage, and before setRange,
    // since it resets the record's flags.
    tile.setTexels(columns, rows, format, getBpp(static_cast<Format>(format)));
    float* texels = reinterpret_cast<float*>(tile.texels.data());
    longitudes.resize(size_t(columns));
    latitudes.resize(size_t(rows));
    for (int column = 0; column < columns; ++column) {
        // Posts are numbered across the whole level: with 256 columns, tile 1 starts at post 256,
        // one spacing east of tile 0's last post.
        longitudes[size_t(column)] = entry.west + (int64_t(x) * columns + column) * entry.postDeltaLongitude;
    }
    for (int row = 0; row < rows; ++row) {
        latitudes[size_t(row)] = entry.south + (int64_t(y) * rows + row) * entry.postDeltaLatitude;
    }
    terrain.heightsOnGrid(longitudes.data(), columns, latitudes.data(), rows, octaves, texels);
    float minimum = std::numeric_limits<float>::infinity();
    float maximum = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < size_t(columns) * size_t(rows); ++i) {
        minimum = std::min(minimum, texels[i]);
        maximum = std::max(maximum, texels[i]);
    }
    tile.setRange(minimum, maximum);
}
} // namespace Varn::Host
