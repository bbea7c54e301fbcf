/*
 * Opens a raster file and presents it as a north-up grid in geographic coordinates, from which
 * blocks of pixels are read as floats. Opening has two steps in a fixed order: the file is opened
 * and measured, then a view is made of it, either the file itself or a virtual reprojection. The
 * view's size, edges and no-data value are stored for later use. Pixel reads go through the view,
 * while the value range is computed on the file. A reopened raster repeats both steps with the
 * output grid of the first.
 */
#include "GeographicRaster.h"

#include "GdalEnvironment.h"
#include "HostError.h"

#include <cmath>
#include <cpl_string.h>
#include <cstdio>
#include <filesystem>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>
#include <system_error>
#include <utility>

namespace Varn::Host
{
namespace
{
// Above this many pixels the value range of a band is estimated from a sample.
constexpr double ExactRangePixelLimit = 64.0 * 1024.0 * 1024.0;

std::string formatDouble(double value)
{
    char text[64];
    // Seventeen significant digits let a double survive the trip through text, so edges passed to
    // the warper as arguments come back exactly.
    std::snprintf(text, sizeof(text), "%.17g", value);
    return text;
}
} // namespace

GeographicRaster GeographicRaster::open(const std::string& path, Fill fill)
{
    GdalEnvironment::initialize();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw HostError(path + ": no such file");
    }
    GeographicRaster raster;
    raster.path = path;
    raster.fill = fill;
    raster.openFile();
    raster.makeGeographicView();
    return raster;
}

GeographicRaster GeographicRaster::reopen() const
{
    GeographicRaster raster;
    raster.path = path;
    raster.fill = fill;
    // Must be set before the view is made, which appends it to the warp arguments: the copy then
    // gets the same grid as this raster. The copy opens its own dataset because a GDAL handle must
    // not be used by two threads at once.
    raster.warpGeometry = warpGeometry;
    raster.openFile();
    raster.makeGeographicView();
    return raster;
}

void GeographicRaster::DatasetCloser::operator()(GDALDatasetH dataset) const
{
    GDALClose(dataset);
}

void GeographicRaster::openFile()
{
    QuietGdalErrors quiet;
    // Clears older errors, so that the message below belongs to this attempt.
    CPLErrorReset();
    file.reset(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!file) {
        throw HostError(path + ": cannot be read as a raster (" + GdalEnvironment::lastError() + ")");
    }
    fileWidth = GDALGetRasterXSize(file.get());
    fileHeight = GDALGetRasterYSize(file.get());
    fileBandCount = GDALGetRasterCount(file.get());
    if (fileWidth <= 0 || fileHeight <= 0 || fileBandCount <= 0) {
        throw HostError(path + ": the raster is empty (no pixels)");
    }
    // The first band's type stands for the whole raster.
    byteBands = GDALGetRasterDataType(GDALGetRasterBand(file.get(), 1)) == GDT_Byte;
    GDALDriverH driver = GDALGetDatasetDriver(file.get());
    driverName = driver ? GDALGetDriverShortName(driver) : "unknown";
}

void GeographicRaster::makeGeographicView()
{
    QuietGdalErrors quiet;
    double transform[6];
    OGRSpatialReferenceH reference = GDALGetSpatialRef(file.get());
    // Both are needed: the transform places the pixels, and the reference says in which coordinate
    // system.
    if (GDALGetGeoTransform(file.get(), transform) != CE_None || !reference) {
        throw HostError(path + ": the raster has no geographic reference (coordinate system and pixel placement)");
    }
    const char* referenceName = OSRGetName(reference);
    coordinateSystemName = referenceName ? referenceName : "unnamed coordinate system";

    // A geographic, north-up raster is read as it is; anything else goes through GDAL's warper.
    bool northUp = transform[1] > 0 && transform[5] < 0 && transform[2] == 0 && transform[4] == 0;
    if (!(OSRIsGeographic(reference) && northUp)) {
        std::vector<std::string> arguments = {"-of", "VRT", "-t_srs", "EPSG:4326", "-r", "bilinear"};
        if (fill == Fill::NoData) {
            int hasSourceNoData = 0;
            double sourceNoData = GDALGetRasterNoDataValue(GDALGetRasterBand(file.get(), 1), &hasSourceNoData);
            // Float32 can hold "nan" even when the source has integer pixels. The destination
            // no-data value also marks the pixels of the new grid that no source pixel reaches.
            arguments.insert(arguments.end(), {"-ot", "Float32", "-dstnodata",
                                               hasSourceNoData ? formatDouble(sourceNoData) : std::string("nan")});
        } else if (fileBandCount == 3) {
            // A three-band image gets alpha as its fourth band, so that the corners left empty by
            // the reprojection are transparent and not black.
            arguments.push_back("-dstalpha");
        }
        arguments.insert(arguments.end(), warpGeometry.begin(), warpGeometry.end());

        CPLStringList argumentList;
        for (const std::string& argument : arguments) {
            argumentList.AddString(argument.c_str());
        }
        GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argumentList.List(), nullptr);
        if (!options) {
            throw HostError(path + ": cannot set up the reprojection (" + GdalEnvironment::lastError() + ")");
        }
        int usageError = 0;
        GDALDatasetH source = file.get();
        CPLErrorReset();
        // The VRT format only records the warp, which is why the output name can be empty; pixels
        // are reprojected when they are read.
        warped.reset(GDALWarp("", nullptr, 1, &source, options, &usageError));
        // Freed before the result is checked, so that the throw below does not leak the options.
        GDALWarpAppOptionsFree(options);
        if (!warped) {
            throw HostError(path + ": cannot be reprojected to geographic coordinates (" +
                            GdalEnvironment::lastError() + ")");
        }
        if (GDALGetGeoTransform(warped.get(), transform) != CE_None) {
            throw HostError(path + ": the reprojected raster has no pixel placement");
        }
        // Keeps the grid the warper chose, as west, south, east, north and size. A west edge of
        // 10, a north edge of 50 and 200 by 100 pixels of 0.01 degrees give "-te 10 49 12 50 -ts
        // 200 100".
        if (warpGeometry.empty()) {
            int outputWidth = GDALGetRasterXSize(warped.get());
            int outputHeight = GDALGetRasterYSize(warped.get());
            warpGeometry = {"-te",
                            formatDouble(transform[0]),
                            formatDouble(transform[3] + outputHeight * transform[5]),
                            formatDouble(transform[0] + outputWidth * transform[1]),
                            formatDouble(transform[3]),
                            "-ts",
                            std::to_string(outputWidth),
                            std::to_string(outputHeight)};
        }
    }

    // From here on the transform describes the view: the warp branch has replaced the file's
    // values with its own.
    GDALDatasetH dataset = view();
    width = GDALGetRasterXSize(dataset);
    height = GDALGetRasterYSize(dataset);
    bandCount = GDALGetRasterCount(dataset);
    westEdge = transform[0];
    northEdge = transform[3];
    pixelWidth = transform[1];
    pixelHeight = -transform[5];
    int hasNoData = 0;
    noData = GDALGetRasterNoDataValue(GDALGetRasterBand(dataset, 1), &hasNoData);
    noDataSet = hasNoData != 0;
    if (width <= 0 || height <= 0) {
        throw HostError(path + ": the raster is empty (no pixels)");
    }
}

bool GeographicRaster::computeRange(double& minimum, double& maximum) const
{
    QuietGdalErrors quiet;
    double range[2] = {0, 0};
    // Multiplied as doubles because the pixel count can exceed an int: 50000 by 50000 is 2.5
    // billion. A raster of 8192 by 8192 is exactly at the limit and still scanned in full.
    bool approximate = static_cast<double>(fileWidth) * fileHeight > ExactRangePixelLimit;
    // On failure or a NaN range the caller's variables are left untouched.
    if (GDALComputeRasterMinMax(GDALGetRasterBand(file.get(), 1), approximate, range) != CE_None || std::isnan(range[0])) {
        return false;
    }
    minimum = range[0];
    maximum = range[1];
    return true;
}

void GeographicRaster::readPixels(int column, int row, int columns, int rows, int bands, int stride, float* out) const
{
    QuietGdalErrors quiet;
    int bandMap[4] = {1, 2, 3, 4};
    // Spacings are in bytes. With a stride of 4 and 3 bands, pixels start 16 bytes apart and the
    // fourth float of each is not written. The buffer needs room for columns * rows * stride
    // floats, and bands may not exceed the 4 entries of the map.
    GSpacing pixelSpacing = static_cast<GSpacing>(stride) * sizeof(float);
    CPLErr result = GDALDatasetRasterIOEx(view(), GF_Read, column, row, columns, rows, out, columns, rows, GDT_Float32,
                                          bands, bandMap, pixelSpacing, pixelSpacing * columns, sizeof(float), nullptr);
    if (result != CE_None) {
        throw HostError(path + ": read failed (" + GdalEnvironment::lastError() + ")");
    }
}
} // namespace Varn::Host
