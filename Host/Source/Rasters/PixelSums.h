#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace Varn::Host
{
/// How a raster's pixels add to the sums a post's value is formed from: the weight, then one sum
/// per channel. Elevation leaves no-data pixels out and sums the value; imagery sums each colour's
/// light (the sRGB-encoded byte decoded to linear light) weighted by its alpha, and the alpha. The
/// tile reader and the cell grid form their sums with it, so that a post comes out the same
/// whichever of them reads it.
///
/// The light, not the encoded byte, is averaged: a coarser level is what the colour effect shows
/// for the mean of the finer texels under a pixel, and the mean of black and white bytes (128)
/// is about half as bright as the mean of their light (188).
struct PixelSums
{
    bool elevation = true;
    float noData = 0;

    /// Floats per pixel in a read buffer: 1 for elevation, 4 (RGBA) for imagery.
    int channels() const { return elevation ? 1 : 4; }
    /// Sums per post: the weight, then one per channel.
    int sumsPerPost() const { return elevation ? 2 : 5; }

    bool isNoData(float value) const { return std::isnan(value) || value == noData; }

    /// Adds `pixel` with `weight` to `sums`.
    void add(double* sums, double weight, const float* pixel) const
    {
        if (elevation) {
            if (!isNoData(pixel[0])) {
                sums[0] += weight;
                sums[1] += weight * pixel[0];
            }
            return;
        }
        const double alpha = pixel[3];
        sums[0] += weight;
        sums[1] += weight * alpha * light(pixel[0]);
        sums[2] += weight * alpha * light(pixel[1]);
        sums[3] += weight * alpha * light(pixel[2]);
        sums[4] += weight * alpha;
    }

    /// The linear light, 0 to 1, of an sRGB-encoded colour value of 0 to 255 (clamped).
    static double light(float encoded)
    {
        // Imagery values are whole bytes nearly always: a table spares the power per pixel.
        static const std::array<double, 256> table = [] {
            std::array<double, 256> values{};
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = decode(double(i));
            return values;
        }();
        const float clamped = std::clamp(encoded, 0.0f, 255.0f);
        const auto whole = static_cast<size_t>(clamped);
        return float(whole) == clamped ? table[whole] : decode(clamped);
    }

    /// The sRGB-encoded value, 0 to 255 (not rounded), of linear light 0 to 1 (clamped).
    static double encoded(double light)
    {
        const double c = std::clamp(light, 0.0, 1.0);
        return 255.0 * (c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055);
    }

private:
    static double decode(double value)
    {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
};
} // namespace Varn::Host
