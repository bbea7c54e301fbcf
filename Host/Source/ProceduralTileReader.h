#pragma once

#include "FractalTerrain.h"
#include "TilePyramid.h"
#include "TileReader.h"

namespace Varn::Host
{
/// Computes tiles of the built-in source: each post is the landscape's height at the post's
/// longitude and latitude, with the octaves the level's spacing carries.
class ProceduralTileReader : public TileReader
{
public:
    ProceduralTileReader(const FractalTerrain& terrain, const TilePyramid& pyramid,
                         const RasterSourceDescriptor& descriptor);

    void readTile(int level, int x, int y, TileData& tile) override;

private:
    FractalTerrain terrain;
    TilePyramid pyramid;
    uint16_t format;
};
} // namespace Varn::Host
