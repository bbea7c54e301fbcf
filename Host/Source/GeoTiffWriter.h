#pragma once

#include "LevelImage.h"

#include <string>

namespace Varn::Host
{
/// Writes level images as GeoTIFFs in geographic coordinates (WGS 84), placed so that the centre
/// of pixel (i, j), counted from the south-west, sits on post (i, j) of the image.
class GeoTiffWriter
{
public:
    /// One band of 32-bit floats, with the image's no-data value. Throws HostError on failure.
    static void writeElevation(const std::string& path, const LevelImage& image);

    /// Four bands of bytes, red, green, blue and alpha. Throws HostError on failure.
    static void writeImagery(const std::string& path, const LevelImage& image);
};
} // namespace Varn::Host
