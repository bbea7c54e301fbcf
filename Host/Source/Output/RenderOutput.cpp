#include "RenderOutput.h"

#include "Common/GdalEnvironment.h"
#include "Common/HostError.h"

#include <algorithm>
#include <cmath>
#include <cpl_error.h>
#include <cstdlib>
#include <gdal.h>
#include <limits>
#include <zlib.h>

namespace
{
// The PNG writer's DEFLATE, through zlib at a fast level (2, as the contact sheet's). The
// writer's own compressor at its default level took 85 ms for a 1280 x 720 picture, zlib 16 ms
// for a file 40 % smaller; the pixels are the same, only their encoding differs. Returns a buffer
// of malloc, as the writer frees it; null when zlib fails.
unsigned char* compressPngData(unsigned char* data, int length, int* compressedLength, int /*quality*/)
{
    uLongf bound = compressBound(uLong(length));
    auto* compressed = static_cast<unsigned char*>(std::malloc(bound));
    if (!compressed || compress2(compressed, &bound, data, uLong(length), 2) != Z_OK) {
        std::free(compressed);
        return nullptr;
    }
    *compressedLength = int(bound);
    return compressed;
}
} // namespace

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_ZLIB_COMPRESS compressPngData
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace Varn::Host
{
namespace
{
// Each row filtered by its left neighbour (PNG filter 1) rather than the writer's choice per row
// among the five, which costs as much as the compression: in a trial at zlib's fast levels it made
// the smallest picture files (a quarter smaller than the choice per row) and depth pictures as
// small. Set once, before any writer thread reads it.
const bool pngFilterChosen = [] {
    stbi_write_force_png_filter = 1;
    return true;
}();

bool writePng(const std::string& path, int width, int height, int channels, const uint8_t* pixels)
{
    static_cast<void>(pngFilterChosen);
    return stbi_write_png(path.c_str(), width, height, channels, pixels, width * channels) != 0;
}
} // namespace

void RenderOutput::writeColourPng(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height)
{
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        std::copy_n(&rgba[i * 4], 3, &rgb[i * 3]);
    }
    if (!writePng(path, width, height, 3, rgb.data())) {
        throw HostError("cannot write " + path);
    }
}

void RenderOutput::writeDepthTiff(const std::string& path, const std::vector<float>& distances, int width, int height)
{
    GdalEnvironment::initialize();
    QuietGdalErrors quiet;
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    // Distances compress well along rows (the sky is one NaN, the ground changes smoothly):
    // DEFLATE with the floating-point predictor, as the level files are. At level 1 in strips of
    // 32 rows a 1280 x 720 file is as small as at the default level in GDAL's strips of a row or
    // two, in two thirds of the time (16 against 26 ms), and no longer than the picture's PNG.
    const char* creation[] = {"COMPRESS=DEFLATE", "PREDICTOR=3", "ZLEVEL=1", "BLOCKYSIZE=32", nullptr};
    GDALDatasetH dataset =
        driver ? GDALCreate(driver, path.c_str(), width, height, 1, GDT_Float32, const_cast<char**>(creation))
               : nullptr;
    if (!dataset) {
        throw HostError("cannot write " + path + ": " + GdalEnvironment::lastError());
    }
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    GDALSetRasterNoDataValue(band, std::numeric_limits<double>::quiet_NaN());
    // GDAL's rows run from the top, as the picture's do.
    const CPLErr written = GDALRasterIO(band, GF_Write, 0, 0, width, height, const_cast<float*>(distances.data()),
                                        width, height, GDT_Float32, 0, 0);
    CPLErrorReset();
    GDALClose(dataset);
    if (written != CE_None || CPLGetLastErrorType() >= CE_Failure) {
        throw HostError("cannot write " + path + ": " + GdalEnvironment::lastError());
    }
}

void RenderOutput::writeDepthPng(const std::string& path, const std::vector<float>& distances, int width, int height)
{
    float nearest = std::numeric_limits<float>::max();
    float farthest = 0;
    for (float distance : distances) {
        if (std::isfinite(distance) && distance > 0) {
            nearest = std::min(nearest, distance);
            farthest = std::max(farthest, distance);
        }
    }
    const double span = farthest > nearest ? std::log(double(farthest) / double(nearest)) : 1.0;
    std::vector<uint8_t> grey(distances.size(), 0);
    for (size_t i = 0; i < distances.size(); ++i) {
        const float distance = distances[i];
        if (std::isfinite(distance) && distance > 0) {
            const double far = std::log(double(distance) / double(nearest)) / span;
            grey[i] = static_cast<uint8_t>(std::lround(255.0 - 215.0 * std::clamp(far, 0.0, 1.0)));
        }
    }
    if (!writePng(path, width, height, 1, grey.data())) {
        throw HostError("cannot write " + path);
    }
}
} // namespace Varn::Host
