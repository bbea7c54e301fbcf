#pragma once

#include "FractalTerrain.h"
#include "Loading/SourceSettings.h"
#include "TileSource.h"

#include <memory>

namespace Varn::Host
{
/// The built-in elevation source: a fractal landscape of land and sea over 8° x 8° of the globe
/// (longitudes 10° to 18°, latitudes 30° to 38°) in 16 levels, the finest with posts a few
/// centimetres apart, so that the terrain's cost can be seen not to grow with its size. It needs
/// no data files; every tile is computed from FractalTerrain on the loader thread that asks.
class ProceduralElevationSource : public TileSource
{
public:
    static constexpr double West = 10.0;
    static constexpr double South = 30.0;
    static constexpr double Size = 8.0;     ///< degrees, both ways
    static constexpr double TileSize = 4.0; ///< degrees of a level-0 tile, both ways
    static constexpr int LevelCount = 16;

    static std::shared_ptr<ProceduralElevationSource> create(const SourceSettings& settings);

    std::string describe() const override;
    std::unique_ptr<TileReader> createReader() const override;

    /// The landscape the tiles are computed from.
    const FractalTerrain& getTerrain() const { return terrain; }

private:
    explicit ProceduralElevationSource(const RasterSourceDescriptor& sourceDescriptor);

    FractalTerrain terrain;
};
} // namespace Varn::Host
