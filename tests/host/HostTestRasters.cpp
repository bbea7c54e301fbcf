/*
 * Writes and reads GeoTIFFs through GDAL and computes, by a direct sum over pixels, the elevation
 * or colour expected at a post. Pixels are held as doubles, interleaved by band, with row 0 in the
 * north, while posts count from the south; the shared pixel walk does that flip. The elevation and
 * colour functions pass it a lambda that gathers weighted sums, and divide at the end.
 */
#include "HostTestRasters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>
#include <stdexcept>
#include <unistd.h>

namespace Varn::HostTest
{
TemporaryFolder::TemporaryFolder()
{
    static std::atomic<int> counter{0};
    // The process id keeps test processes that run side by side apart, and the counter does the
    // same for folders within one process.
    folder = std::filesystem::temp_directory_path() /
             ("varn-host-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(folder);
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code error;
    // The overload with an error code reports a failure there instead of throwing, which in a
    // destructor would end the program.
    std::filesystem::remove_all(folder, error);
}

void writeGeoTiff(const std::string& path, const TestRaster& raster)
{
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    GDALDataType type = raster.type ? GDALGetDataTypeByName(raster.type) : raster.bytes ? GDT_Byte : GDT_Float32;
    GDALDatasetH dataset = GDALCreate(driver, path.c_str(), raster.width, raster.height, raster.bands, type, nullptr);
    if (!dataset) {
        throw std::runtime_error("cannot create " + path);
    }
    double transform[6];
    std::copy(raster.geoTransform, raster.geoTransform + 6, transform);
    GDALSetGeoTransform(dataset, transform);
    if (raster.epsg) {
        OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(reference, raster.epsg);
        GDALSetSpatialRef(dataset, reference);
        OSRDestroySpatialReference(reference);
    }
    if (raster.bands == 4) {
        GDALSetRasterColorInterpretation(GDALGetRasterBand(dataset, 4), GCI_AlphaBand);
    }
    std::vector<double> band(size_t(raster.width) * size_t(raster.height));
    for (int b = 0; b < raster.bands; ++b) {
        for (size_t i = 0; i < band.size(); ++i) {
            // GDAL is handed one band at a time, so the interleaved samples are gathered first:
            // with 4 bands, band index 1 of pixel 2 is at 2 * 4 + 1 = 9.
            band[i] = raster.pixels[i * size_t(raster.bands) + size_t(b)];
        }
        GDALRasterBandH handle = GDALGetRasterBand(dataset, b + 1);
        if (raster.noData) {
            GDALSetRasterNoDataValue(handle, *raster.noData);
        }
        if (raster.scale) {
            GDALSetRasterScale(handle, *raster.scale);
        }
        if (raster.offset) {
            GDALSetRasterOffset(handle, *raster.offset);
        }
        if (GDALRasterIO(handle, GF_Write, 0, 0, raster.width, raster.height, band.data(), raster.width, raster.height,
                         GDT_Float64, 0, 0) != CE_None) {
            GDALClose(dataset);
            throw std::runtime_error("cannot write " + path);
        }
    }
    if (!raster.mask.empty()) {
        GDALCreateDatasetMaskBand(dataset, GMF_PER_DATASET);
        GDALRasterBandH mask = GDALGetMaskBand(GDALGetRasterBand(dataset, 1));
        if (GDALRasterIO(mask, GF_Write, 0, 0, raster.width, raster.height, const_cast<uint8_t*>(raster.mask.data()),
                         raster.width, raster.height, GDT_Byte, 0, 0) != CE_None) {
            GDALClose(dataset);
            throw std::runtime_error("cannot write the mask of " + path);
        }
    }
    // Closing writes out what GDAL still holds in its cache, so the file must not be read before
    // this.
    GDALClose(dataset);
}

TestRaster readRaster(const std::string& path)
{
    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!dataset) {
        throw std::runtime_error("cannot open " + path);
    }
    TestRaster raster;
    raster.width = GDALGetRasterXSize(dataset);
    raster.height = GDALGetRasterYSize(dataset);
    raster.bands = GDALGetRasterCount(dataset);
    raster.bytes = GDALGetRasterDataType(GDALGetRasterBand(dataset, 1)) == GDT_Byte;
    raster.epsg = 0;
    if (GDALGetGeoTransform(dataset, raster.geoTransform) != CE_None) {
        std::fill(raster.geoTransform, raster.geoTransform + 6, 0.0);
    }
    int hasNoData = 0;
    double noData = GDALGetRasterNoDataValue(GDALGetRasterBand(dataset, 1), &hasNoData);
    if (hasNoData) {
        raster.noData = noData;
    }
    raster.pixels.resize(size_t(raster.width) * size_t(raster.height) * size_t(raster.bands));
    std::vector<int> bandMap(size_t(raster.bands));
    for (int b = 0; b < raster.bands; ++b) {
        bandMap[size_t(b)] = b + 1;
    }
    // The spacings make GDAL interleave the bands as it reads: with 3 bands and a width of 10, a
    // pixel takes 24 bytes, a row 240, and the next band starts 8 bytes on.
    const GSpacing pixel = GSpacing(sizeof(double)) * raster.bands;
    CPLErr result = GDALDatasetRasterIO(dataset, GF_Read, 0, 0, raster.width, raster.height, raster.pixels.data(),
                                        raster.width, raster.height, GDT_Float64, raster.bands, bandMap.data(), pixel,
                                        pixel * raster.width, sizeof(double));
    GDALClose(dataset);
    if (result != CE_None) {
        throw std::runtime_error("cannot read " + path);
    }
    return raster;
}

// Compares as floats because a stored value may have been rounded: 0.1 read from 32-bit samples
// differs from the double 0.1 but matches here. NaN counts as no data even when the raster
// declares no such value.
bool isNoData(const TestRaster& raster, double value)
{
    return std::isnan(value) || (raster.noData && static_cast<float>(value) == static_cast<float>(*raster.noData));
}

namespace
{
// Calls `add(weight, column, row from the north)` for every pixel of the raster under the square
// of a post; false when the post lies outside the raster's pixel centres.
template <typename Add>
bool forEachPixelUnderPost(const TestRaster& raster, int64_t scale, int64_t postColumn, int64_t postRow, Add add)
{
    // Posts lie on every scale-th pixel centre, counted from the south-west corner: with width 5
    // and scale 2, post columns 0, 1 and 2 fall on pixels 0, 2 and 4, and column 3 is outside.
    const int64_t centreColumn = postColumn * scale;
    const int64_t centreRow = postRow * scale; // from the south
    if (centreColumn < 0 || centreRow < 0 || centreColumn > raster.width - 1 || centreRow > raster.height - 1) {
        return false;
    }
    const int64_t half = scale / 2;
    for (int64_t dy = -half; dy <= half; ++dy) {
        for (int64_t dx = -half; dx <= half; ++dx) {
            const int64_t column = centreColumn + dx;
            const int64_t row = centreRow + dy;
            if (column < 0 || row < 0 || column >= raster.width || row >= raster.height) {
                continue;
            }
            // For an even scale the rim pixels are shared with the neighbouring post's square, so
            // sides count half and corners a quarter: at scale 2 the weights add up to 1 + 4 * 0.5
            // + 4 * 0.25 = 4. At scale 1 the lone pixel would pass for a rim pixel, hence its own
            // case.
            const double weight =
                scale == 1 ? 1.0 : (std::llabs(dx) == half ? 0.5 : 1.0) * (std::llabs(dy) == half ? 0.5 : 1.0);
            add(weight, int(column), int(raster.height - 1 - row));
        }
    }
    return true;
}
} // namespace

// No-data pixels drop out of both sums, so the others keep their proportions: a centre of 10 and
// one side pixel of 40, with the rest no data, give (10 + 0.5 * 40) / 1.5 = 20. A post outside the
// raster or without valid pixels gives NaN.
double documentedElevation(const TestRaster& raster, int64_t scale, int64_t postColumn, int64_t postRow)
{
    double sum = 0, weights = 0;
    bool inside = forEachPixelUnderPost(raster, scale, postColumn, postRow, [&](double weight, int column, int row) {
        const double value = static_cast<float>(raster.pixel(column, row));
        if (!isNoData(raster, value)) {
            sum += weight * value;
            weights += weight;
        }
    });
    return inside && weights > 0 ? sum / weights : NAN;
}

// Averages in linear light weighted by alpha, so a fully transparent pixel adds no colour. Alpha
// is averaged over the plain weights: with half the weight at 255 and half at 0 it is 127.5,
// rounded to 128, while the colour comes from the opaque half alone. A post outside the raster
// gathers no weight and gives four zeros. The raster needs at least three bands.
std::array<int, 4> documentedColour(const TestRaster& raster, int64_t scale, int64_t postColumn, int64_t postRow)
{
    double sums[4] = {0, 0, 0, 0};
    double weights = 0;
    forEachPixelUnderPost(raster, scale, postColumn, postRow, [&](double weight, int column, int row) {
        const double alpha = raster.bands == 4 ? raster.pixel(column, row, 3) : 255.0;
        for (int c = 0; c < 3; ++c) {
            const double encoded = raster.pixel(column, row, c) / 255.0;
            const double light = encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
            sums[c] += weight * alpha * light;
        }
        sums[3] += weight * alpha;
        weights += weight;
    });
    if (weights <= 0 || sums[3] <= 0) {
        return {0, 0, 0, 0};
    }
    auto toByte = [](double value) { return int(std::lround(std::clamp(value, 0.0, 255.0))); };
    auto encode = [](double light) {
        return 255.0 * (light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1.0 / 2.4) - 0.055);
    };
    return {toByte(encode(sums[0] / sums[3])), toByte(encode(sums[1] / sums[3])), toByte(encode(sums[2] / sums[3])),
            toByte(sums[3] / weights)};
}

TestRaster makeElevation(int width, int height, double west, double north, double pixelSize)
{
    TestRaster raster;
    raster.width = width;
    raster.height = height;
    // Rows run south from the north edge, hence the negative pixel height.
    double transform[6] = {west, pixelSize, 0, north, 0, -pixelSize};
    std::copy(transform, transform + 6, raster.geoTransform);
    raster.pixels.resize(size_t(width) * size_t(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // Columns and rows enter differently, so swapped or mirrored axes show in the values;
            // pixel (0, 0) is 70.
            raster.pixels[size_t(row) * size_t(width) + size_t(column)] =
                100.0 * std::sin(column * 0.37) + 70.0 * std::cos(row * 0.23 + column * 0.05) + 3.0 * column - row;
        }
    }
    return raster;
}

PointProjector::PointProjector(int epsg)
{
    geographic = OSRNewSpatialReference(nullptr);
    projected = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(geographic, 4326);
    OSRImportFromEPSG(projected, epsg);
    // Without this, GDAL 3 takes EPSG:4326 in its official order, latitude first, and project()
    // would hand over its coordinates swapped.
    OSRSetAxisMappingStrategy(geographic, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(projected, OAMS_TRADITIONAL_GIS_ORDER);
    transform = OCTNewCoordinateTransformation(geographic, projected);
}

PointProjector::~PointProjector()
{
    OCTDestroyCoordinateTransformation(static_cast<OGRCoordinateTransformationH>(transform));
    OSRDestroySpatialReference(geographic);
    OSRDestroySpatialReference(projected);
}

void PointProjector::project(double longitude, double latitude, double& x, double& y) const
{
    // OCTTransform works in place, so the outputs are loaded with the input first.
    x = longitude;
    y = latitude;
    OCTTransform(static_cast<OGRCoordinateTransformationH>(transform), 1, &x, &y, nullptr);
}
} // namespace Varn::HostTest
