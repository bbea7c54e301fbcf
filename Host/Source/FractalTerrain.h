#pragma once

#include <cstdint>

namespace Varn::Host
{
/// A deterministic fractal landscape of continents, seas and ridged mountains, defined at every
/// longitude and latitude by hash-based gradient noise: any post of any level can be computed on
/// its own, in any order, on any thread, with the same result.
///
/// The landscape is a sum of octaves, each of half the wavelength and half the amplitude of the
/// one before. A level evaluates only the octaves its post spacing can carry (wavelength of at
/// least two posts), so a coarser level is the band-limited form of a finer one: at a shared post
/// the two differ by the octaves the coarser level leaves out.
class FractalTerrain
{
public:
    /// Wavelength of the first octave, degrees: the size of the continents.
    static constexpr double BaseWavelength = 4.0;
    /// Octaves beyond this one are below a centimetre and are never evaluated.
    static constexpr int MaxOctaves = 18;

    explicit FractalTerrain(uint32_t seed = 1) : seed(seed) {}

    /// Octaves a grid of `postSpacing` degrees evaluates.
    static int octavesForSpacing(double postSpacing);

    /// Elevation in metres at (longitude, latitude) from the first `octaves` octaves; below 0 is sea.
    float heightAt(double longitude, double latitude, int octaves) const;

private:
    float gradientNoise(double x, double y, uint32_t octave) const;

    uint32_t seed;
};
} // namespace Varn::Host
