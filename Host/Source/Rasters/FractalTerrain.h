#pragma once

#include <cstdint>
#include <vector>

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

    explicit FractalTerrain(uint32_t noiseSeed = 1) : seed(noiseSeed) {}

    /// Octaves a grid of `postSpacing` degrees evaluates.
    static int octavesForSpacing(double postSpacing);

    /// Elevation in metres at (longitude, latitude) from the first `octaves` octaves; below 0 is sea.
    float heightAt(double longitude, double latitude, int octaves) const;

    /// heightAt at every post of a grid, bit for bit: `heights` (rows of `columns` values, row r
    /// at r * columns) gets the height at (longitudes[c], latitudes[r]). The terms of each
    /// octave that depend on one coordinate only are computed once per column and once per row,
    /// and the per-post work runs across the posts of a row.
    void heightsOnGrid(const double* longitudes, int columns, const double* latitudes, int rows, int octaves,
                       float* heights) const;

private:
    float gradientNoise(double x, double y, uint32_t octave) const;

    /// The terms of one octave along one axis at a post coordinate.
    struct AxisTerms
    {
        std::vector<uint32_t> hash0; ///< the cell's lattice index times the axis's hash factor
        std::vector<uint32_t> hash1; ///< the same for the next cell
        std::vector<double> offset;  ///< position inside the cell, 0..1
        std::vector<double> offsetLess1;
        std::vector<double> fade;
    };
    /// Fills `terms` for the coordinates `values` (degrees) of octave `octave` along the axis
    /// with lattice shift `shift` and hash factor `factor`.
    static void axisTerms(const double* values, int count, int octave, double shift, uint32_t factor, AxisTerms& terms);

    uint32_t seed;
};
} // namespace Varn::Host
