/*
 * Turns a visibility and a sun direction into shader-ready vectors once, at construction. Setting
 * the uniforms then only passes the stored values on, together with the camera position of the
 * moment.
 */
#include "Atmosphere.h"

#include <cmath>

namespace Varn::Host
{
Atmosphere::Atmosphere(double visibilityMetres, const std::array<float, 3>& sun)
    : visibility(visibilityMetres > 0 ? visibilityMetres : 0)
{
    const double length = std::sqrt(double(sun[0]) * sun[0] + double(sun[1]) * sun[1] + double(sun[2]) * sun[2]);
    // A zero vector has no direction, so the default sun at the zenith stays.
    if (length > 0) {
        sunDirection = {float(sun[0] / length), float(sun[1] / length), float(sun[2] / length), 0.0f};
    }
    // For 150 km the extinction is 3.912 / 150000, about 0.000026 per metre, and the edge fade
    // 15000 m.
    if (visibility > 0) {
        // Koschmieder: a dark object's contrast falls to 2 % (ln 50 = 3.912) at the visibility.
        haze = {float(3.912 / visibility), float(1.0 / ScaleHeight), float(EdgeFadeShareOfVisibility * visibility),
                float(EdgeFadeShareOfRaster)};
    }
}

void Atmosphere::setUniforms(IContext& context, const std::array<float, 4>& camera) const
{
    context.setVector4("cameraRenderPosition", camera.data());
    context.setVector4("hazeParameters", haze.data());
    context.setVector4("skyHorizon", horizon.data());
    context.setVector4("skyZenith", zenith.data());
    context.setVector4("skySunGlow", sunGlow.data());
    context.setVector4("skySun", sunDirection.data());
}
} // namespace Varn::Host
