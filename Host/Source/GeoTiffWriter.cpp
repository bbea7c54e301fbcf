/*
 * Turns a level image into a georeferenced GeoTIFF: create the dataset with its placement, write
 * the pixels, then close it and check for errors. Both writers share the first and last step and
 * differ in bands, pixel type and buffer layout. The image is stored from the south and the file
 * from the north, so GDAL gets the image's last row and a negative line spacing, which saves a
 * flipped copy.
 */
#include "GeoTiffWriter.h"

#include "GdalEnvironment.h"
#include "HostError.h"

#include <cpl_error.h>
#include <gdal.h>
#include <ogr_srs_api.h>
#include <vector>

namespace Varn::Host
{
namespace
{
GDALDatasetH createGeographic(const std::string& path, const LevelImage& image, int bands, GDALDataType type)
{
    GdalEnvironment::initialize();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    GDALDatasetH dataset =
        driver ? GDALCreate(driver, path.c_str(), image.width, image.height, bands, type, nullptr) : nullptr;
    if (!dataset) {
        throw HostError("cannot write " + path + " (" + GdalEnvironment::lastError() + ")");
    }
    // The outer edges lie half a post beyond the first and last posts.
    double transform[6] = {image.firstLongitude - 0.5 * image.postDeltaLongitude,
                           image.postDeltaLongitude,
                           0,
                           image.firstLatitude + (image.height - 0.5) * image.postDeltaLatitude,
                           0,
                           -image.postDeltaLatitude};
    // With posts 0.5 degrees apart, the first at longitude 10, latitude 40, and a height of 3, the
    // west edge is 9.75 and the north edge 40 + 2.5 * 0.5 = 41.25.
    GDALSetGeoTransform(dataset, transform);
    OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(reference, 4326);
    GDALSetSpatialRef(dataset, reference);
    OSRDestroySpatialReference(reference);
    return dataset;
}

void finish(GDALDatasetH dataset, const std::string& path, CPLErr result)
{
    // Closing flushes the file; an error reported there is a failure to write it.
    CPLErrorReset();
    // Closes after a failed write too, so the handle is released before the exception leaves.
    GDALClose(dataset);
    if (result != CE_None || CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
        throw HostError("cannot write " + path + " (" + GdalEnvironment::lastError() + ")");
    }
}
} // namespace

void GeoTiffWriter::writeElevation(const std::string& path, const LevelImage& image)
{
    QuietGdalErrors quiet;
    GDALDatasetH dataset = createGeographic(path, image, 1, GDT_Float32);
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    GDALSetRasterNoDataValue(band, image.noData);
    // GeoTIFF rows run from the north: the image's last row comes first.
    const float* lastRow = image.heights.data() + size_t(image.height - 1) * size_t(image.width);
    // The row size is cast to a signed type before it is negated, as a negated size_t would wrap.
    // An image 4 wide and 3 high starts at float 8 and steps back 16 bytes a row.
    CPLErr result = GDALRasterIOEx(band, GF_Write, 0, 0, image.width, image.height, const_cast<float*>(lastRow),
                                   image.width, image.height, GDT_Float32, sizeof(float),
                                   -static_cast<GSpacing>(image.width * sizeof(float)), nullptr);
    finish(dataset, path, result);
}

void GeoTiffWriter::writeImagery(const std::string& path, const LevelImage& image)
{
    QuietGdalErrors quiet;
    GDALDatasetH dataset = createGeographic(path, image, 4, GDT_Byte);
    GDALSetRasterColorInterpretation(GDALGetRasterBand(dataset, 4), GCI_AlphaBand);
    const GSpacing rowBytes = static_cast<GSpacing>(image.width) * 4;
    const uint8_t* lastRow = image.colours.data() + size_t(image.height - 1) * size_t(rowBytes);
    int bandMap[4] = {1, 2, 3, 4};
    // Colours are interleaved, 4 bytes from pixel to pixel and 1 from band to band: blue of pixel
    // 5 is byte 5 * 4 + 2 = 22 of its row.
    CPLErr result =
        GDALDatasetRasterIOEx(dataset, GF_Write, 0, 0, image.width, image.height, const_cast<uint8_t*>(lastRow),
                              image.width, image.height, GDT_Byte, 4, bandMap, 4, -rowBytes, 1, nullptr);
    finish(dataset, path, result);
}
} // namespace Varn::Host
