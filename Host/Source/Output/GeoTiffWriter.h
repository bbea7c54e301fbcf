#pragma once

#include "Session/LevelImage.h"

#include <string>
#include <utility>
#include <vector>

namespace Varn::Host
{
/// How the file is laid out.
enum class GeoTiffLayout
{
    Tiled,          ///< a tiled GeoTIFF
    CloudOptimized, ///< a Cloud Optimized GeoTIFF: tiles and overviews ordered for range reads
};

/// What a file says about itself besides its pixels.
struct GeoTiffFileOptions
{
    GeoTiffLayout layout = GeoTiffLayout::Tiled;
    /// Dataset metadata items, written in this order (names in capitals by GIS custom).
    std::vector<std::pair<std::string, std::string>> metadata;
};

/// Writes level images as GeoTIFFs in geographic coordinates (WGS 84), placed so that the centre
/// of pixel (i, j), counted from the south-west, sits on post (i, j) of the image.
///
/// The files are tiled (256 x 256 pixels, smaller images in one block) and DEFLATE-compressed with
/// a predictor (floating-point for heights, horizontal for colours), bands carry a description and
/// elevation its unit (metres); the dataset metadata names the level (see FileOptions).
class GeoTiffWriter
{
public:
    using Layout = GeoTiffLayout;
    using FileOptions = GeoTiffFileOptions;

    /// Maps "gtiff" and "cog" to a layout. Returns false for any other name.
    static bool parseLayout(const std::string& name, Layout& layout);

    /// One band of 32-bit floats, with the image's no-data value. Throws HostError on failure.
    static void writeElevation(const std::string& path, const LevelImage& image, const FileOptions& options = {});

    /// Four bands of bytes, red, green, blue and alpha. Throws HostError on failure.
    static void writeImagery(const std::string& path, const LevelImage& image, const FileOptions& options = {});
};
} // namespace Varn::Host
