#pragma once

#include <cmath>

namespace Varn::Host
{
/// How a raster's pixels add to the sums a post's value is formed from: the weight, then one sum
/// per channel. Elevation leaves no-data pixels out and sums the value; imagery sums each colour
/// weighted by its alpha, and the alpha. The tile reader and the cell grid form their sums with it,
/// so that a post comes out the same whichever of them reads it.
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
        sums[1] += weight * alpha * pixel[0];
        sums[2] += weight * alpha * pixel[1];
        sums[3] += weight * alpha * pixel[2];
        sums[4] += weight * alpha;
    }
};
} // namespace Varn::Host
