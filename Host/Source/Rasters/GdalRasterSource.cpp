#include "GdalRasterSource.h"

#include "Common/HostError.h"
#include "GdalTileReader.h"

#include <Varn/Rendering/Format.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Varn::Host
{
namespace
{
// 2^(levels - 1) tiles of posts must stay within 32-bit post indices.
constexpr int MaxLevelCount = 22;
} // namespace

std::shared_ptr<GdalRasterSource> GdalRasterSource::openElevation(const std::string& path,
                                                                  const SourceSettings& settings)
{
    GeographicRaster raster = GeographicRaster::open(path, GeographicRaster::Fill::NoData);
    if (raster.getFileBandCount() != 1) {
        throw HostError(path + ": an elevation raster has one band, this one has " +
                        std::to_string(raster.getFileBandCount()));
    }
    // The terrain draws cells between posts: a single row or column of pixels has none.
    if (raster.getWidth() < 2 || raster.getHeight() < 2) {
        throw HostError(path + ": an elevation raster of " + std::to_string(raster.getWidth()) + " x " +
                        std::to_string(raster.getHeight()) +
                        " pixels has no cell between its posts for the terrain to draw; it needs at least 2 x 2");
    }
    double minimum = 0, maximum = 0;
    if (!raster.computeRange(minimum, maximum)) {
        throw HostError(path + ": the raster is empty (every pixel is no-data)");
    }
    RasterSourceDescriptor descriptor = describeRaster(raster, settings);
    descriptor.format = static_cast<uint16_t>(Format::R32_FLOAT);
    descriptor.noData =
        raster.hasNoData() ? static_cast<float>(raster.getNoData()) : std::numeric_limits<float>::quiet_NaN();
    // Elevation tiles keep a CPU copy so that height queries can be answered.
    descriptor.flags = SourceKeepTileData;
    return std::shared_ptr<GdalRasterSource>(
        new GdalRasterSource(path, SourceRole::Elevation, descriptor, std::move(raster)));
}

std::shared_ptr<GdalRasterSource> GdalRasterSource::openImagery(const std::string& path, const SourceSettings& settings,
                                                                const RasterSourceDescriptor* elevation)
{
    GeographicRaster raster = GeographicRaster::open(path, GeographicRaster::Fill::Alpha);
    int bands = raster.getFileBandCount();
    if ((bands != 3 && bands != 4) || !raster.hasByteBands()) {
        throw HostError(path + ": imagery must be an RGB or RGBA raster of bytes, this one has " +
                        std::to_string(bands) + (bands == 1 ? " band" : " bands") +
                        (raster.hasByteBands() ? "" : " of a wider type"));
    }
    int minimumLevelCount = 1;
    if (elevation && elevation->longitudePostsPerTile > 0 && elevation->latitudePostsPerTile > 0) {
        // Levels needed until a post of the imagery's coarsest level spans at least a post of the
        // elevation's coarsest level, on both axes.
        const double coarsest[2] = {elevation->tileWidth / elevation->longitudePostsPerTile,
                                    elevation->tileHeight / elevation->latitudePostsPerTile};
        const double pixel[2] = {raster.getPixelWidth(), raster.getPixelHeight()};
        for (int axis = 0; axis < 2; ++axis) {
            const double ratio = coarsest[axis] / pixel[axis];
            if (ratio > 1) {
                // A thousandth of a level of slack keeps floating-point noise from adding a level.
                minimumLevelCount =
                    std::max(minimumLevelCount, 1 + static_cast<int>(std::ceil(std::log2(ratio) - 1e-3)));
            }
        }
        if (minimumLevelCount > MaxLevelCount) {
            char message[512];
            std::snprintf(message, sizeof(message),
                          "%s: the imagery's pixels (%.3g degrees) are %.3g times finer than the elevation's "
                          "coarsest posts (%.3g degrees), more than a pyramid of %d levels spans; resample the "
                          "imagery coarser (gdalwarp -tr) or use elevation of a smaller area",
                          path.c_str(), pixel[0], coarsest[0] / pixel[0], coarsest[0], MaxLevelCount);
            throw HostError(message);
        }
    }
    RasterSourceDescriptor descriptor = describeRaster(raster, settings, minimumLevelCount);
    // Imagery colours are sRGB-encoded bytes; transparent black marks posts without imagery.
    descriptor.format = static_cast<uint16_t>(Format::R8G8B8A8_UNORM_SRGB);
    descriptor.noData = 0;
    descriptor.flags =
        (settings.compressImagery ? SourceCompressTiles : 0u) | (settings.keepImageryCopies ? SourceKeepTileData : 0u);
    return std::shared_ptr<GdalRasterSource>(
        new GdalRasterSource(path, SourceRole::Imagery, descriptor, std::move(raster)));
}

GdalRasterSource::GdalRasterSource(const std::string& path, SourceRole sourceRole,
                                   const RasterSourceDescriptor& sourceDescriptor, GeographicRaster opened)
    : TileSource(path, sourceRole, sourceDescriptor), raster(std::move(opened))
{
    cells = CellSumGrid::forRaster(raster.getWidth(), raster.getHeight(),
                                   PixelSums{sourceRole == SourceRole::Elevation, sourceDescriptor.noData});
}

RasterSourceDescriptor GdalRasterSource::describeRaster(const GeographicRaster& raster, const SourceSettings& settings,
                                                        int minimumLevelCount)
{
    if (settings.tilePosts <= 0) {
        throw HostError("the tile size must be a positive number of posts");
    }
    int width = raster.getWidth();
    int height = raster.getHeight();
    double postDeltaLongitude = raster.getPixelWidth();
    double postDeltaLatitude = raster.getPixelHeight();

    // The smallest level count whose coarsest level holds the raster in one tile each way.
    int levelCount = 1;
    while ((static_cast<int64_t>(settings.tilePosts) << (levelCount - 1)) < std::max(width, height)) {
        ++levelCount;
    }
    levelCount = std::max(levelCount, minimumLevelCount);
    if (levelCount > MaxLevelCount) {
        throw HostError(raster.getDriverName() + " raster of " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels is too large for " + std::to_string(settings.tilePosts) +
                        "-post tiles");
    }

    RasterSourceDescriptor descriptor;
    descriptor.west = raster.getWestEdge() + 0.5 * postDeltaLongitude;
    descriptor.south = raster.getNorthEdge() - (height - 0.5) * postDeltaLatitude;
    // East and north are the raster's outer edges, half a post beyond the last posts: the module
    // rounds the extent up to whole tiles, and a margin of half a post keeps that rounding clear
    // of floating-point noise when the raster is a whole number of tiles wide.
    descriptor.east = raster.getWestEdge() + width * postDeltaLongitude;
    descriptor.north = raster.getNorthEdge();
    descriptor.levelCount = levelCount;
    descriptor.longitudePostsPerTile = settings.tilePosts;
    descriptor.latitudePostsPerTile = settings.tilePosts;
    double finestToCoarsest = std::ldexp(1.0, levelCount - 1);
    descriptor.tileWidth = settings.tilePosts * postDeltaLongitude * finestToCoarsest;
    descriptor.tileHeight = settings.tilePosts * postDeltaLatitude * finestToCoarsest;
    descriptor.memoryBudget = settings.memoryBudget;
    return descriptor;
}

std::string GdalRasterSource::describe() const
{
    std::string text = raster.getDriverName() + ", " + std::to_string(raster.getFileWidth()) + " x " +
                       std::to_string(raster.getFileHeight()) + " pixels, " + raster.getCoordinateSystemName();
    if (raster.isWarped()) {
        text += ", reprojected to " + std::to_string(raster.getWidth()) + " x " + std::to_string(raster.getHeight()) +
                " geographic pixels";
    }
    return text;
}

std::unique_ptr<TileReader> GdalRasterSource::createReader() const
{
    return std::make_unique<GdalTileReader>(raster.reopen(), getRole(), getDescriptor(), cells);
}
} // namespace Varn::Host
