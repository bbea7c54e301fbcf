#pragma once

#include "CellSumGrid.h"
#include "GeographicRaster.h"
#include "Loading/SourceSettings.h"
#include "TileSource.h"

#include <memory>
#include <string>

namespace Varn::Host
{
/// A source read from a raster file through GDAL: elevation from a single-band raster, imagery
/// from an RGB or RGBA raster of bytes.
///
/// Posts are points: post (i, j) of the finest level is the centre of pixel (i, j) of the
/// geographic view, counted from the south-west, so the finest post spacing is the pixel size and
/// the descriptor's west and south are the centre of the south-western pixel. The level count is
/// the smallest that fits the whole raster into the tiles of level 0.
class GdalRasterSource : public TileSource
{
public:
    /// Opens an elevation source. Throws HostError when the file is missing or unreadable, has
    /// more than one band, or holds no data.
    static std::shared_ptr<GdalRasterSource> openElevation(const std::string& path, const SourceSettings& settings);

    /// Opens an imagery source. Throws HostError when the file is missing or unreadable or is not
    /// an RGB or RGBA raster of bytes.
    ///
    /// With `elevation`, the imagery's pyramid reaches at least as coarse as the elevation's
    /// coarsest level: the terrain gives every elevation level the coarsest imagery level at least
    /// as fine, and imagery much finer than the elevation (a small orthophoto over a large DEM)
    /// would otherwise need level textures many times the clipmap's size. Throws HostError when
    /// that takes more levels than a pyramid can have.
    static std::shared_ptr<GdalRasterSource> openImagery(const std::string& path, const SourceSettings& settings,
                                                         const RasterSourceDescriptor* elevation = nullptr);

    std::string describe() const override;
    std::unique_ptr<TileReader> createReader() const override;

    /// The raster as the opening thread sees it (geometry and the file's own properties).
    const GeographicRaster& getRaster() const { return raster; }

private:
    GdalRasterSource(const std::string& path, SourceRole sourceRole, const RasterSourceDescriptor& sourceDescriptor,
                     GeographicRaster opened);
    static RasterSourceDescriptor describeRaster(const GeographicRaster& raster, const SourceSettings& settings,
                                                 int minimumLevelCount = 1);

    // Used only to create readers (which reopen it) and to describe the source; never read from.
    GeographicRaster raster;
    // The cell sums of a large raster, shared by every reader; none for a small one.
    std::shared_ptr<CellSumGrid> cells;
};
} // namespace Varn::Host
