#pragma once

#include <Varn/Rendering/GraphicsDevice.h>
#include <array>

namespace Varn::Host
{
/// The sky and the haze of the host's pictures: the values of the uniforms that
/// Effects/Atmosphere.glsl declares, which the sky, terrain colour and ocean effects share.
///
/// The haze has the given meteorological visibility at sea level (the distance at which it leaves
/// 2 % of a dark object's contrast: extinction 3.912 / visibility) and thins with height over a
/// scale height of ScaleHeight; the far edge of the data fades into it. Without haze
/// (visibility 0) the effects draw the ground as it is, and the sky keeps its colours.
class Atmosphere
{
public:
    /// Visibility when the command line says nothing, in kilometres: a clear day's. Ground 40 km
    /// away keeps about 60 % of its own light seen from 1500 m, 90 % seen from 18 km; the sea 300 km
    /// away seen from there about 40 %.
    static constexpr double DefaultVisibilityKm = 150.0;
    /// Height over which the haze's density falls by e, metres.
    static constexpr double ScaleHeight = 2000.0;
    /// The far edge of the data fades over at most this share of the visibility...
    static constexpr double EdgeFadeShareOfVisibility = 0.1;
    /// ... and at most this share of the raster's smaller side.
    static constexpr double EdgeFadeShareOfRaster = 0.05;

    /// No haze, the sun at the zenith.
    Atmosphere() = default;
    /// Haze of `visibilityMetres` (0: none) under the sun towards `sun` (x east, y north, z up).
    Atmosphere(double visibilityMetres, const std::array<float, 3>& sun);

    /// Sets the uniforms on the effect bound to `context`; `camera` is the camera's render-space
    /// position. Uniforms an effect does not declare are left alone.
    void setUniforms(IContext& context, const std::array<float, 4>& camera) const;

    /// The sky's linear colour at the horizon, for the parts of a picture nothing covers.
    const std::array<float, 4>& getHorizonColour() const { return horizon; }
    double getVisibility() const { return visibility; }

private:
    double visibility = 0;
    std::array<float, 4> haze{};
    std::array<float, 4> horizon{0.66f, 0.76f, 0.88f, 1.0f};
    std::array<float, 4> zenith{0.20f, 0.36f, 0.72f, 1.0f};
    std::array<float, 4> sunGlow{1.0f, 0.85f, 0.62f, 0.6f};
    std::array<float, 4> sunDirection{0.0f, 0.0f, 1.0f, 0.0f};
};
} // namespace Varn::Host
