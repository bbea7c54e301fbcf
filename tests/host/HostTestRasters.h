#pragma once

// Small real rasters for the host tests, written with GDAL into a temporary folder.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Varn::HostTest
{
/// A folder that is removed with everything in it when the object goes.
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return folder; }
    std::string file(const std::string& name) const { return (folder / name).string(); }

private:
    std::filesystem::path folder;
};

/// A raster to write: pixels row by row from the north-west, bands interleaved per pixel.
struct TestRaster
{
    int width = 0;
    int height = 0;
    int bands = 1;
    bool bytes = false; ///< Byte bands instead of Float32
    double geoTransform[6] = {0, 1, 0, 0, 0, -1};
    int epsg = 4326; ///< 0 writes no coordinate system
    std::optional<double> noData;
    std::vector<double> pixels;  ///< width x height x bands values
    const char* type = nullptr;  ///< a GDAL data type name ("UInt16") instead of Byte or Float32
    std::optional<double> scale; ///< stored value x scale + offset is the band's value
    std::optional<double> offset;
    std::vector<uint8_t> mask; ///< width x height, 0 for a missing pixel: an internal mask of the dataset

    double pixel(int column, int row, int band = 0) const
    {
        return pixels[(size_t(row) * size_t(width) + size_t(column)) * size_t(bands) + size_t(band)];
    }
};

/// Writes `raster` as a GeoTIFF at `path`.
void writeGeoTiff(const std::string& path, const TestRaster& raster);

/// Reads a raster file (any format GDAL reads) into a raster; bytes are read as their values.
TestRaster readRaster(const std::string& path);

/// True for a value the raster marks as missing: NaN, or its no-data value.
bool isNoData(const TestRaster& raster, double value);

/// The documented resampling of an elevation raster, written directly: post (column, row) of a
/// level `scale` pixels per post, counted from the south-west, is the area-weighted mean of the
/// pixels under the square of side `scale` pixels centred on pixel (column, row) x scale (edge
/// pixels 1/2, corners 1/4), without no-data pixels; NaN when no pixel counts or the post lies
/// outside the raster's pixel centres.
double documentedElevation(const TestRaster& raster, int64_t scale, int64_t postColumn, int64_t postRow);

/// The same for RGB or RGBA imagery: each colour's light (sRGB decoded) weighted by its alpha
/// (255 for RGB) and encoded again, the alpha the plain mean; rounded to bytes. Transparent black
/// (all 0) where nothing counts.
std::array<int, 4> documentedColour(const TestRaster& raster, int64_t scale, int64_t postColumn, int64_t postRow);

/// A geographic single-band raster whose values vary smoothly and irregularly, so that a post read
/// from the wrong pixel shows.
TestRaster makeElevation(int width, int height, double west, double north, double pixelSize);

/// Projects longitude and latitude into the coordinate system of an EPSG code (x east, y north).
class PointProjector
{
public:
    explicit PointProjector(int epsg);
    ~PointProjector();
    PointProjector(const PointProjector&) = delete;
    PointProjector& operator=(const PointProjector&) = delete;
    void project(double longitude, double latitude, double& x, double& y) const;

private:
    void* geographic;
    void* projected;
    void* transform;
};
} // namespace Varn::HostTest
