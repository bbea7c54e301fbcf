#include "RenderOutput.h"

#include "Common/GdalEnvironment.h"
#include "Common/HostError.h"

#include <algorithm>
#include <cmath>
#include <cpl_error.h>
#include <gdal.h>
#include <limits>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace Varn::Host
{
void RenderOutput::writeColourPng(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height)
{
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        std::copy_n(&rgba[i * 4], 3, &rgb[i * 3]);
    }
    if (!stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3)) {
        throw HostError("cannot write " + path);
    }
}

void RenderOutput::writeDepthTiff(const std::string& path, const std::vector<float>& distances, int width, int height)
{
    GdalEnvironment::initialize();
    QuietGdalErrors quiet;
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    // Distances compress well along rows (the sky is one NaN, the ground changes smoothly):
    // DEFLATE with the floating-point predictor, as the level files are.
    const char* creation[] = {"COMPRESS=DEFLATE", "PREDICTOR=3", nullptr};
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
    if (!stbi_write_png(path.c_str(), width, height, 1, grey.data(), width)) {
        throw HostError("cannot write " + path);
    }
}
} // namespace Varn::Host
