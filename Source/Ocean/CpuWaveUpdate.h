#pragma once

#include "Ocean/CpuFourierTransform.h"

#include <complex>
#include <cstddef>
#include <vector>

namespace Varn
{
/// The wave spectrum's per-frame work done on one processor core, for devices that rasterize in
/// software, where the device's many small passes cost far more than the arithmetic: the
/// dispersion, the inverse transforms and the packing that the device route draws, giving the
/// texels of "wavePosition" and "waveDerivatives" with their whole mip chains for upload.
///
/// It computes what the device route's shaders compute, in the same order and precision (see
/// WaveSpectrum for the conventions): the phase of wave vector k advances by omega dt, omega^2 =
/// g |k|, kept in [0, 2 pi); H = (h0(k) e^(-i phase) + conj(h0(-k)) e^(+i phase)) / sqrt 2; the
/// displacements i k/|k| H and slopes i k H (zero on the Nyquist row and column); packing with
/// central differences of the displacements. The five real fields go through three complex
/// transforms, two real fields in one (their spectra are Hermitian, so the real part of the
/// result is one field and the imaginary part the other). Mip levels are 2 x 2 means.
///
/// Everything is allocated by resize; an update allocates nothing. Not re-entrant.
class CpuWaveUpdate
{
public:
    static constexpr double Gravity = 9.80665;

    /// Sets the grid to 2^log2Size per side with every phase at 0; false, unchanged, for an
    /// exponent the transform refuses.
    bool resize(int log2Size);
    /// Releases the memory; the next use must resize.
    void clear();

    int getSize() const { return size; }
    int getLevelCount() const { return levelCount; }

    /// Takes the sea to advance: the initial amplitudes h0 (N x N, row-major) and the wave number
    /// step 2 pi / L, L being the patch side in metres. The phases are kept.
    void setSea(const std::complex<float>* amplitudes, float waveNumberStep);

    /// Advances the sea by `deltaSeconds` and writes both textures' texels; `halfTexelLength` is
    /// L / 2N. Does nothing before resize and setSea.
    void update(float halfTexelLength, float deltaSeconds);
    // The three steps of update, for callers that time them apart.
    /// The dispersion: phases and the spectra of the five fields.
    void disperse(float deltaSeconds);
    /// The three inverse transforms.
    void transformSpectra();
    /// The packing into both textures' texels and their mip levels.
    void pack(float halfTexelLength);

    /// Mip level `level` of "wavePosition": (x displacement, y displacement, height, 0) per
    /// texel, rows bottom first, (N >> level)^2 texels.
    const float* getPositionLevel(int level) const { return position.data() + levelOffsets[size_t(level)]; }
    /// Mip level `level` of "waveDerivatives": (dh/dx, dh/dy, dDx/dx, dDy/dy) per texel.
    const float* getDerivativesLevel(int level) const { return derivatives.data() + levelOffsets[size_t(level)]; }
    /// The phase of every wave vector after the last update, in [0, 2 pi).
    const std::vector<float>& getPhases() const { return phases; }

private:
    /// The dispersion's loop; `Truncating` takes floors by truncation, for steps that keep the
    /// turn counts inside an int.
    template <bool Truncating> void disperseRows(float deltaSeconds);
    void buildMipLevels(std::vector<float>& texels);

    CpuFourierTransform transform;
    int size = 0;
    int levelCount = 0;
    bool hasSea = false;
    float waveNumberStep = 0.0f;
    std::vector<float> phases;
    // The sea, per wave vector: h0(k), h0(-k), omega and 1 / |k| (0 at k = 0).
    std::vector<float> amplitudeReal, amplitudeImaginary, mirrorReal, mirrorImaginary;
    std::vector<float> frequencies, inverseWaveNumbers;
    /// The three transforms' planes: (x + i y displacement), (height + i dh/dx), (dh/dy).
    std::vector<float> displacementReal, displacementImaginary;
    std::vector<float> heightReal, heightImaginary;
    std::vector<float> slopeReal, slopeImaginary;
    std::vector<size_t> levelOffsets; ///< the first float of each mip level
    std::vector<float> position;      ///< four floats per texel, every level
    std::vector<float> derivatives;
};
} // namespace Varn
