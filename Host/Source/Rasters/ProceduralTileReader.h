#pragma once

#include "FractalTerrain.h"
#include "TilePyramid.h"
#include "TileReader.h"

#include <vector>

namespace Varn::Host
{
/// Computes tiles of the built-in source: each post is the landscape's height at the post's
/// longitude and latitude, with the octaves the level's spacing carries.
class ProceduralTileReader : public TileReader
{
public:
    ProceduralTileReader(const FractalTerrain& fractal, const TilePyramid& levels,
                         const RasterSourceDescriptor& descriptor);

    void readTile(int level, int x, int y, TileData& tile) override;

private:
    FractalTerrain terrain;
    TilePyramid pyramid;
    uint16_t format;
    // Coordinates of the tile's columns and rows; capacity kept from tile to tile.
    std::vector<double> longitudes;
    std::vector<double> latitudes;
};
} // namespace Varn::Host
