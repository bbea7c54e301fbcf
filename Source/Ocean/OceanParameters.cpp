/*
 * Turns the host's ocean options into the ocean effect's constant block in two independent steps.
 * makeOceanParameters copies and derives the fields that depend on the options alone.
 * setOceanCameraFields then fills the camera and viewport fields of an existing block, splitting
 * the camera position into a whole count of tiling periods and a fraction of one. Both steps are
 * free functions without state, and the wave patch scale field is left to the caller.
 */
#include "Ocean/OceanParameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Varn
{
namespace
{
// The range is checked before the cast because converting an out-of-range double to int32_t is
// undefined. For example, -0.25 gives -1 and 1e12 gives the largest int32_t.
int32_t saturatedFloor(double value)
{
    const double floored = std::floor(value);
    // The negated comparison also catches NaN, for which every ordered comparison is false; NaN
    // becomes 0.
    if (!(floored >= double(std::numeric_limits<int32_t>::min())))
        return std::isnan(floored) ? 0 : std::numeric_limits<int32_t>::min();
    if (floored > double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(floored);
}

// Subtracting the floor rather than truncating keeps negative positions in range: -0.25 gives
// 0.75.
float fraction(double value)
{
    if (!std::isfinite(value))
        return 0.0f;
    // Rounding can carry a fraction just below 1 up to 1 in float; the texture coordinate is
    // periodic, so 0 is the same point.
    const float result = static_cast<float>(value - std::floor(value));
    return result < 1.0f ? result : 0.0f;
}
} // namespace

OceanParameters makeOceanParameters(const OceanOptions& options)
{
    OceanParameters parameters;
    std::memcpy(parameters.colour1, options.color1, sizeof(parameters.colour1));
    std::memcpy(parameters.colour0, options.color0, sizeof(parameters.colour0));
    std::memcpy(parameters.colour2, options.color2, sizeof(parameters.colour2));
    std::memcpy(parameters.shading0, options.shading0, sizeof(parameters.shading0));
    std::memcpy(parameters.shading1, options.shading1, sizeof(parameters.shading1));
    parameters.scaledPatchScale = options.patchScale * options.patchScaleFactor;
    parameters.patchScale = options.patchScale;
    parameters.waveDirection = options.waveDirection;
    // The peak wavelength here takes g = 9.81.
    parameters.wavelengthTerm =
        -(options.peakPeriod * 9.81f * options.peakPeriod / 6.2831855f) * options.waveLengthFactor;
    parameters.choppiness = options.choppiness;
    parameters.seaLevel = options.seaLevel;
    parameters.effectValue0 = options.effectValue0;
    parameters.effectValue1 = options.effectValue1;
    return parameters;
}

void setOceanCameraFields(OceanParameters& parameters, const OceanOptions& options, double cameraX, double cameraY,
                          uint16_t width, uint16_t height)
{
    // A float product that overflows becomes infinite and takes the zero branch below.
    const double period = static_cast<double>(options.patchSize * options.patchScale);
    parameters.viewportSize[0] = 2.0f * float(width);
    parameters.viewportSize[1] = 2.0f * float(height);
    if (!(period > 0.0) || !std::isfinite(period)) {
        std::fill(std::begin(parameters.cameraPatch), std::end(parameters.cameraPatch), 0);
        std::fill(std::begin(parameters.cameraDetail), std::end(parameters.cameraDetail), 0);
        std::fill(std::begin(parameters.cameraPatchFraction), std::end(parameters.cameraPatchFraction), 0.0f);
        std::fill(std::begin(parameters.cameraDetailFraction), std::end(parameters.cameraDetailFraction), 0.0f);
        parameters.inversePeriod = parameters.detailOverPeriod = 0.0f;
        return;
    }
    const double camera[2] = {cameraX, cameraY};
    for (int axis = 0; axis < 2; ++axis) {
        const double patches = camera[axis] / period;
        // With a period of 100 and a camera at 250, patches is 2.5 (stored as 2 and 0.5) and
        // details is 42.5 (42 and 0.5).
        const double details = 17.0 * camera[axis] / period;
        parameters.cameraPatch[axis] = saturatedFloor(patches);
        parameters.cameraDetail[axis] = saturatedFloor(details);
        parameters.cameraPatchFraction[axis] = fraction(patches);
        parameters.cameraDetailFraction[axis] = fraction(details);
    }
    parameters.inversePeriod = static_cast<float>(1.0 / period);
    parameters.detailOverPeriod = static_cast<float>(17.0 / period);
}
} // namespace Varn
