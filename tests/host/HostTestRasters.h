#pragma once

// Small real rasters for the host tests, written with GDAL into a temporary folder.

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
struct RasterSpec
{
    int width = 0;
    int height = 0;
    int bands = 1;
    bool bytes = false; ///< Byte bands instead of Float32
    double geoTransform[6] = {0, 1, 0, 0, 0, -1};
    int epsg = 4326; ///< 0 writes no coordinate system
    std::optional<double> noData;
    std::vector<double> pixels; ///< width x height x bands values

    double pixel(int column, int row, int band = 0) const
    {
        return pixels[(size_t(row) * size_t(width) + size_t(column)) * size_t(bands) + size_t(band)];
    }
};

/// Writes `spec` as a GeoTIFF at `path`.
void writeGeoTiff(const std::string& path, const RasterSpec& spec);

/// A geographic single-band raster whose values vary smoothly and irregularly, so that a post read
/// from the wrong pixel shows.
RasterSpec makeElevation(int width, int height, double west, double north, double pixelSize);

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
