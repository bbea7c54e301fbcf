#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Varn::Host
{
/// The pictures of `varn-terrain render`, row 0 at the top of each.
class RenderOutput
{
public:
    /// Writes sRGB bytes (red, green, blue, alpha per pixel) as an RGB PNG. Throws HostError.
    static void writeColourPng(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height);

    /// Writes one band of 32-bit floats as a plain TIFF through GDAL, NaN marking no data (sky).
    /// Throws HostError.
    static void writeDepthTiff(const std::string& path, const std::vector<float>& distances, int width, int height);

    /// Writes the distances as grey for people: near is light, far dark on a logarithmic scale,
    /// sky black. Throws HostError.
    static void writeDepthPng(const std::string& path, const std::vector<float>& distances, int width, int height);
};
} // namespace Varn::Host
