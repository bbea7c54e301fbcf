#include "GeoTiffWriter.h"

#include "Common/GdalEnvironment.h"
#include "Common/HostError.h"

#include <algorithm>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>
#include <vector>

namespace Varn::Host
{
namespace
{
// Pixels per side of a tile of the written files.
constexpr int BlockSide = 256;

// The creation options of a tiled, compressed file. A predictor makes DEFLATE work on differences
// of neighbours: 3 (floating point) for heights, 2 (horizontal) for colour bytes.
CPLStringList creationOptions(const LevelImage& image, bool floatingPoint, GeoTiffWriter::Layout layout)
{
    CPLStringList options;
    options.AddNameValue("COMPRESS", "DEFLATE");
    if (layout == GeoTiffWriter::Layout::CloudOptimized) {
        // The COG driver picks the predictor from the data type itself.
        options.AddNameValue("PREDICTOR", "YES");
        options.AddNameValue("BLOCKSIZE", std::to_string(BlockSide).c_str());
        // Overviews averaged the way the coarser levels are, leaving no-data out.
        options.AddNameValue("RESAMPLING", "AVERAGE");
        return options;
    }
    options.AddNameValue("PREDICTOR", floatingPoint ? "3" : "2");
    options.AddNameValue("TILED", "YES");
    // TIFF tiles are multiples of 16 pixels; a small image gets one tile just large enough.
    auto side = [](int pixels) { return std::to_string(std::min(BlockSide, (pixels + 15) / 16 * 16)); };
    options.AddNameValue("BLOCKXSIZE", side(image.width).c_str());
    options.AddNameValue("BLOCKYSIZE", side(image.height).c_str());
    if (!floatingPoint) {
        options.AddNameValue("PHOTOMETRIC", "RGB");
        options.AddNameValue("ALPHA", "UNASSOCIATED");
    }
    return options;
}

// Creates the dataset the pixels are written into: the file itself for a tiled GeoTIFF, a dataset
// in memory for a Cloud Optimized one, which is copied into its file once complete.
GDALDatasetH createGeographic(const std::string& path, const LevelImage& image, int bands, GDALDataType type,
                              const GeoTiffWriter::FileOptions& options)
{
    GdalEnvironment::initialize();
    const bool inMemory = options.layout == GeoTiffWriter::Layout::CloudOptimized;
    GDALDriverH driver = GDALGetDriverByName(inMemory ? "MEM" : "GTiff");
    CPLStringList creation = creationOptions(image, type == GDT_Float32, GeoTiffWriter::Layout::Tiled);
    GDALDatasetH dataset = driver ? GDALCreate(driver, inMemory ? "" : path.c_str(), image.width, image.height, bands,
                                               type, inMemory ? nullptr : creation.List())
                                  : nullptr;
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
    GDALSetGeoTransform(dataset, transform);
    OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(reference, 4326);
    GDALSetSpatialRef(dataset, reference);
    OSRDestroySpatialReference(reference);
    for (const auto& [name, value] : options.metadata) {
        GDALSetMetadataItem(dataset, name.c_str(), value.c_str(), nullptr);
    }
    return dataset;
}

void finish(GDALDatasetH dataset, const std::string& path, CPLErr result, const LevelImage& image, bool floatingPoint,
            const GeoTiffWriter::FileOptions& options)
{
    if (result == CE_None && options.layout == GeoTiffWriter::Layout::CloudOptimized) {
        GDALDriverH cog = GDALGetDriverByName("COG");
        CPLStringList creation = creationOptions(image, floatingPoint, options.layout);
        CPLErrorReset();
        GDALDatasetH copy =
            cog ? GDALCreateCopy(cog, path.c_str(), dataset, FALSE, creation.List(), nullptr, nullptr) : nullptr;
        if (!copy) {
            const std::string cause = cog ? GdalEnvironment::lastError() : "this GDAL has no COG driver";
            GDALClose(dataset);
            throw HostError("cannot write " + path + " (" + cause + ")");
        }
        GDALClose(dataset);
        dataset = copy;
    }
    // Closing flushes the file; an error reported there is a failure to write it.
    CPLErrorReset();
    GDALClose(dataset);
    if (result != CE_None || CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
        throw HostError("cannot write " + path + " (" + GdalEnvironment::lastError() + ")");
    }
}
} // namespace

bool GeoTiffWriter::parseLayout(const std::string& name, Layout& layout)
{
    if (name == "gtiff") {
        layout = Layout::Tiled;
        return true;
    }
    if (name == "cog") {
        layout = Layout::CloudOptimized;
        return true;
    }
    return false;
}

void GeoTiffWriter::writeElevation(const std::string& path, const LevelImage& image, const FileOptions& options)
{
    QuietGdalErrors quiet;
    GDALDatasetH dataset = createGeographic(path, image, 1, GDT_Float32, options);
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    GDALSetRasterNoDataValue(band, image.noData);
    GDALSetDescription(band, "elevation");
    GDALSetRasterUnitType(band, "m");
    // GeoTIFF rows run from the north: the image's last row comes first.
    const float* lastRow = image.heights.data() + size_t(image.height - 1) * size_t(image.width);
    CPLErr result = GDALRasterIOEx(band, GF_Write, 0, 0, image.width, image.height, const_cast<float*>(lastRow),
                                   image.width, image.height, GDT_Float32, sizeof(float),
                                   -static_cast<GSpacing>(image.width * sizeof(float)), nullptr);
    finish(dataset, path, result, image, true, options);
}

void GeoTiffWriter::writeImagery(const std::string& path, const LevelImage& image, const FileOptions& options)
{
    QuietGdalErrors quiet;
    GDALDatasetH dataset = createGeographic(path, image, 4, GDT_Byte, options);
    const char* names[4] = {"red", "green", "blue", "alpha"};
    const GDALColorInterp interpretations[4] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand, GCI_AlphaBand};
    for (int i = 0; i < 4; ++i) {
        GDALRasterBandH band = GDALGetRasterBand(dataset, i + 1);
        GDALSetDescription(band, names[i]);
        GDALSetRasterColorInterpretation(band, interpretations[i]);
    }
    const GSpacing rowBytes = static_cast<GSpacing>(image.width) * 4;
    const uint8_t* lastRow = image.colours.data() + size_t(image.height - 1) * size_t(rowBytes);
    int bandMap[4] = {1, 2, 3, 4};
    CPLErr result =
        GDALDatasetRasterIOEx(dataset, GF_Write, 0, 0, image.width, image.height, const_cast<uint8_t*>(lastRow),
                              image.width, image.height, GDT_Byte, 4, bandMap, 4, -rowBytes, 1, nullptr);
    finish(dataset, path, result, image, false, options);
}
} // namespace Varn::Host
