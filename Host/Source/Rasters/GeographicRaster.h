#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef void* GDALDatasetH;
typedef void* OGRSpatialReferenceH;

namespace Varn::Host
{
/// A GDAL dataset seen in geographic coordinates, north up: the dataset itself when it is already
/// geographic and north-up, otherwise a warped view of it that GDAL reprojects on the fly. One
/// object is one set of handles and is used by one thread at a time.
class GeographicRaster
{
public:
    /// How pixels outside the source are marked in a warped view.
    enum class Fill
    {
        NoData, ///< elevation: the band's no-data value, NaN when it has none (read as 32-bit float)
        Alpha,  ///< imagery: an alpha band, 0 outside the source
    };

    /// Opens `path`. Throws HostError when the file is missing, cannot be read as a raster, or
    /// has no geographic reference.
    static GeographicRaster open(const std::string& path, Fill fill);

    /// Another set of handles on the same file, with exactly the same geometry (for another thread).
    GeographicRaster reopen() const;

    GeographicRaster(GeographicRaster&& other) noexcept = default;
    GeographicRaster& operator=(GeographicRaster&& other) noexcept = default;

    /// Pixel columns and rows of the geographic view.
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    /// Bands of the geographic view (a warped RGB image gains an alpha band).
    int getBandCount() const { return bandCount; }
    /// Longitude of the western edge of pixel column 0, latitude of the northern edge of row 0.
    double getWestEdge() const { return westEdge; }
    double getNorthEdge() const { return northEdge; }
    /// Degrees of longitude and latitude covered by one pixel (both positive).
    double getPixelWidth() const { return pixelWidth; }
    double getPixelHeight() const { return pixelHeight; }

    /// True when the dataset is reprojected on the fly.
    bool isWarped() const { return warped != nullptr; }
    /// GDAL's short name of the file's format ("GTiff").
    const std::string& getDriverName() const { return driverName; }
    /// Name of the file's own coordinate system.
    const std::string& getCoordinateSystemName() const { return coordinateSystemName; }
    /// Pixel size of the file itself, before any reprojection.
    int getFileWidth() const { return fileWidth; }
    int getFileHeight() const { return fileHeight; }
    /// Bands of the file itself.
    int getFileBandCount() const { return fileBandCount; }
    /// True when the file's first band is stored as bytes.
    bool hasByteBands() const { return byteBands; }

    /// The no-data value of the geographic view's first band, if it has one (for elevation after
    /// the band's scale and offset).
    bool hasNoData() const { return noDataSet; }
    double getNoData() const { return noData; }

    /// Smallest and largest value of the file's first band, ignoring no-data, estimated from a
    /// sample (overviews or a subset of the blocks); false when every pixel is no-data, which
    /// only a read of every pixel decides.
    bool computeRange(double& minimum, double& maximum) const;

    /// True when elevation values are stored as value x scale + offset; the reads return values.
    bool isScaled() const { return scaled; }
    double getScale() const { return scale; }
    double getOffset() const { return offset; }

    /// Columns and rows of the blocks the geographic view's first band is stored (or warped) in:
    /// reads of whole blocks decode each block once.
    void getBlockSize(int& columns, int& rows) const;

    /// Reads `rows` rows of `columns` pixels from (column, row) of the geographic view (row 0 is
    /// the northernmost) as 32-bit floats: bands 1 to `bands` of each pixel go to consecutive
    /// floats, pixels are `stride` floats apart, rows columns x stride floats apart. Elevation
    /// comes with the band's scale and offset applied; four bands of an RGB view get an alpha of
    /// 0 where the file's mask or its no-data values say the pixel is missing, else 255. Throws
    /// HostError on a read failure.
    void readPixels(int column, int row, int columns, int rows, int bands, int stride, float* out) const;

private:
    GeographicRaster() = default;
    void openFile();
    void makeGeographicView();
    GDALDatasetH view() const { return warped ? warped.get() : file.get(); }
    void chooseTransparency(GDALDatasetH dataset);
    /// The warper's target grid for a raster that is not geographic and north-up: longitude and
    /// latitude covering the raster at about its own resolution. Throws HostError for a raster
    /// around a pole.
    std::vector<std::string> geographicGrid(OGRSpatialReferenceH reference, const double transform[6]) const;

    /// Where the alpha of an RGB view comes from.
    enum class Transparency
    {
        Opaque,       ///< every pixel is there
        MaskBand,     ///< the file's own mask (0 missing, 255 there)
        NoDataValues, ///< missing where every band that has a no-data value holds it
    };

    /// Closes a dataset handle when its owner goes.
    struct DatasetCloser
    {
        void operator()(GDALDatasetH dataset) const;
    };
    using Dataset = std::unique_ptr<void, DatasetCloser>;

    std::string path;
    Fill fill = Fill::NoData;
    Dataset file;
    // The warped view refers to the file's handle: declared after it, so that it closes first.
    Dataset warped;
    // The warped view's geometry, fixed by the first open so that every reopened handle agrees.
    std::vector<std::string> warpGeometry;
    int width = 0, height = 0, bandCount = 0;
    double westEdge = 0, northEdge = 0, pixelWidth = 0, pixelHeight = 0;
    std::string driverName, coordinateSystemName;
    int fileWidth = 0, fileHeight = 0, fileBandCount = 0;
    bool byteBands = false;
    bool noDataSet = false;
    double noData = 0;
    bool scaled = false;
    double scale = 1.0, offset = 0.0;
    Transparency transparency = Transparency::Opaque;
    std::optional<double> bandNoData[3];
};
} // namespace Varn::Host
