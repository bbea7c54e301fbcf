/*
 * Turns a command's options into opened sources. The option checks all come before the first
 * source is opened, so a bad setting fails early. The elevation is opened first because each
 * imagery layer is opened against its descriptor and then compared with its extent. A layer that
 * lies elsewhere is kept and only adds a warning.
 */
#include "SourceSet.h"

#include "Common/GdalEnvironment.h"
#include "Common/HostError.h"
#include "ImageryDetail.h"
#include "Rasters/GdalRasterSource.h"
#include "Rasters/ProceduralElevationSource.h"

#include <TerrainInspection.h>
#include <cstdio>

namespace Varn::Host
{
SourceSet SourceSet::open(const SourceOptions& options)
{
    const SourceSettings& settings = options.settings;
    if (settings.tilePosts < 2 || settings.tilePosts > 4096) {
        throw HostError("the tile size must be between 2 and 4096 posts, not " + std::to_string(settings.tilePosts));
    }
    // Block compression works on squares of 4 x 4 texels, so a side of 256 gives 64 whole blocks
    // while 250 would leave 2 texels over.
    if (settings.compressImagery && settings.tilePosts % 4 != 0) {
        throw HostError("block-compressed imagery needs a tile size that is a multiple of 4, not " +
                        std::to_string(settings.tilePosts));
    }
    if (settings.memoryBudget == 0) {
        throw HostError("the memory budget must be at least 1 MiB");
    }
    if (settings.gdalCacheMiB < 0) {
        throw HostError("the GDAL cache cannot be negative");
    }
    // At 0 the setter is not called at all. Fractions are allowed: 0.5 MiB becomes 524288 bytes.
    if (settings.gdalCacheMiB > 0) {
        GdalEnvironment::setCacheBytes(static_cast<int64_t>(settings.gdalCacheMiB * 1024.0 * 1024.0));
    }
    // Every command takes the layers the terrain takes, also those that draw nothing (info, query).
    if (options.imageryPaths.size() > TerrainInspection::getMaxImageryLayers()) {
        throw HostError("the terrain takes at most " + std::to_string(TerrainInspection::getMaxImageryLayers()) +
                        " imagery layers, not " + std::to_string(options.imageryPaths.size()));
    }
    if (settings.imageryDetail != 0 && !ImageryDetail::isValidDetail(settings.imageryDetail)) {
        throw HostError("--imagery-detail takes a power of two from 1 to " + std::to_string(ImageryDetail::MaxDetail) +
                        ", not " + std::to_string(settings.imageryDetail));
    }
    SourceSet sources;
    sources.imageryDetail = settings.imageryDetail;
    if (options.elevationPath.empty()) {
        sources.elevation = ProceduralElevationSource::create(settings);
    } else {
        sources.elevation = GdalRasterSource::openElevation(options.elevationPath, settings);
    }
    const RasterSourceDescriptor& elevation = sources.elevation->getDescriptor();
    for (const std::string& path : options.imageryPaths) {
        sources.imagery.push_back(GdalRasterSource::openImagery(path, settings, &elevation));
        const RasterSourceDescriptor& imagery = sources.imagery.back()->getDescriptor();
        if (!overlaps(elevation, imagery)) {
            char message[512];
            // snprintf cuts the text to the buffer, so a very long path shortens the warning and
            // does not overrun it.
            std::snprintf(message, sizeof(message),
                          "%s (longitudes %.9g to %.9g, latitudes %.9g to %.9g) does not overlap the elevation "
                          "(longitudes %.9g to %.9g, latitudes %.9g to %.9g): its layer stays transparent",
                          path.c_str(), imagery.west, imagery.east, imagery.south, imagery.north, elevation.west,
                          elevation.east, elevation.south, elevation.north);
            sources.warnings.emplace_back(message);
        }
    }
    return sources;
}

bool SourceSet::overlaps(const RasterSourceDescriptor& a, const RasterSourceDescriptor& b)
{
    // The comparisons are strict, so extents that merely touch along an edge count as overlapping.
    if (a.south > b.north || b.south > a.north) {
        return false;
    }
    // Longitudes past 180 (a raster across the antimeridian) meet the same ground 360 degrees away.
    for (double shift : {-360.0, 0.0, 360.0}) {
        // With a from 170 to 190 and b from -180 to -170, the unshifted test fails because 170 >
        // -170; shifted by 360, b runs from 180 to 190 and the two meet.
        if (a.west <= b.east + shift && b.west + shift <= a.east) {
            return true;
        }
    }
    return false;
}

std::vector<std::shared_ptr<TileSource>> SourceSet::all() const
{
    // Imagery layer i therefore stands at index i + 1.
    std::vector<std::shared_ptr<TileSource>> sources{elevation};
    sources.insert(sources.end(), imagery.begin(), imagery.end());
    return sources;
}
} // namespace Varn::Host
