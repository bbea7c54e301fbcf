#include "HostTestRasters.h"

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
    folder = std::filesystem::temp_directory_path() /
             ("varn-host-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(folder);
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

void writeGeoTiff(const std::string& path, const RasterSpec& spec)
{
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    GDALDataType type = spec.bytes ? GDT_Byte : GDT_Float32;
    GDALDatasetH dataset = GDALCreate(driver, path.c_str(), spec.width, spec.height, spec.bands, type, nullptr);
    if (!dataset) {
        throw std::runtime_error("cannot create " + path);
    }
    double transform[6];
    std::copy(spec.geoTransform, spec.geoTransform + 6, transform);
    GDALSetGeoTransform(dataset, transform);
    if (spec.epsg) {
        OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(reference, spec.epsg);
        GDALSetSpatialRef(dataset, reference);
        OSRDestroySpatialReference(reference);
    }
    if (spec.bands == 4) {
        GDALSetRasterColorInterpretation(GDALGetRasterBand(dataset, 4), GCI_AlphaBand);
    }
    std::vector<double> band(size_t(spec.width) * size_t(spec.height));
    for (int b = 0; b < spec.bands; ++b) {
        for (size_t i = 0; i < band.size(); ++i) {
            band[i] = spec.pixels[i * size_t(spec.bands) + size_t(b)];
        }
        GDALRasterBandH handle = GDALGetRasterBand(dataset, b + 1);
        if (spec.noData) {
            GDALSetRasterNoDataValue(handle, *spec.noData);
        }
        if (GDALRasterIO(handle, GF_Write, 0, 0, spec.width, spec.height, band.data(), spec.width, spec.height,
                         GDT_Float64, 0, 0) != CE_None) {
            GDALClose(dataset);
            throw std::runtime_error("cannot write " + path);
        }
    }
    GDALClose(dataset);
}

RasterSpec makeElevation(int width, int height, double west, double north, double pixelSize)
{
    RasterSpec spec;
    spec.width = width;
    spec.height = height;
    double transform[6] = {west, pixelSize, 0, north, 0, -pixelSize};
    std::copy(transform, transform + 6, spec.geoTransform);
    spec.pixels.resize(size_t(width) * size_t(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            spec.pixels[size_t(row) * size_t(width) + size_t(column)] =
                100.0 * std::sin(column * 0.37) + 70.0 * std::cos(row * 0.23 + column * 0.05) + 3.0 * column - row;
        }
    }
    return spec;
}

PointProjector::PointProjector(int epsg)
{
    geographic = OSRNewSpatialReference(nullptr);
    projected = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(geographic, 4326);
    OSRImportFromEPSG(projected, epsg);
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
    x = longitude;
    y = latitude;
    OCTTransform(static_cast<OGRCoordinateTransformationH>(transform), 1, &x, &y, nullptr);
}
} // namespace Varn::HostTest
