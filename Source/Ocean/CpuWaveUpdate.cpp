#include "Ocean/CpuWaveUpdate.h"

#include <cmath>

namespace Varn
{
namespace
{
// The constants of the device route's shaders, so that both routes round alike.
constexpr float TwoPi = 6.2831853f;
constexpr float GravityFloat = static_cast<float>(CpuWaveUpdate::Gravity);
constexpr float InverseRootTwo = 0.70710678f;

// pi / 2 in two parts, so that the reduction of a phase below 2 pi keeps float precision.
constexpr float HalfPiHigh = 1.5707963705062866f;
constexpr float HalfPiLow = -4.3711388e-8f;
constexpr float TwoOverPi = 0.63661977f;

void clearVector(std::vector<float>& values)
{
    std::vector<float>().swap(values);
}

/// floor(turns) for |turns| below 2^31, by truncation: the library's floor would be called for
/// every wave vector on processors without a rounding instruction.
inline float floorTurns(float turns)
{
    const float truncated = float(int(turns));
    return truncated > turns ? truncated - 1.0f : truncated;
}

/// sin and cos of `angle` in [0, 2 pi]: reduced to a quarter turn r in [-pi/4, pi/4] and
/// minimax polynomials there (errors of a float's last bits), with no branch, so that the
/// dispersion loop is vectorised rather than calling the library for every wave vector.
inline void sineAndCosine(float angle, float& sine, float& cosine)
{
    // The angle is not negative: truncation of x + 1/2 rounds it (and vectorises without SSE4);
    // which way a tie goes does not matter, r stays within a quarter turn either way.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    const float quarter = float(int(angle * TwoOverPi + 0.5f));
    const float r = (angle - quarter * HalfPiHigh) - quarter * HalfPiLow;
    const float r2 = r * r;
    const float s = r + r * r2 * (-1.6666654611e-1f + r2 * (8.3321608736e-3f + r2 * -1.9515295891e-4f));
    const float c = 1.0f - 0.5f * r2 +
                    r2 * r2 * (4.166664568298827e-2f + r2 * (-1.388731625493765e-3f + r2 * 2.443315711809948e-5f));
    // (sin, cos) of r + q pi / 2 for the quarter turns q = 0 .. 4, in selects without branches
    // (hence | rather than ||).
    const bool odd = (quarter == 1.0f) | (quarter == 3.0f);
    const float swappedSine = odd ? c : s;
    const float swappedCosine = odd ? s : c;
    sine = ((quarter == 2.0f) | (quarter == 3.0f)) ? -swappedSine : swappedSine;
    cosine = ((quarter == 1.0f) | (quarter == 2.0f)) ? -swappedCosine : swappedCosine;
}
} // namespace

bool CpuWaveUpdate::resize(int log2Size)
{
    if (!transform.resize(log2Size))
        return false;
    size = 1 << log2Size;
    const size_t count = size_t(size) * size_t(size);
    phases.assign(count, 0.0f);
    for (std::vector<float>* plane :
         {&displacementReal, &displacementImaginary, &heightReal, &heightImaginary, &slopeReal, &slopeImaginary,
          &amplitudeReal, &amplitudeImaginary, &mirrorReal, &mirrorImaginary, &frequencies, &inverseWaveNumbers})
        plane->assign(count, 0.0f);
    hasSea = false;
    levelCount = log2Size + 1;
    levelOffsets.resize(size_t(levelCount));
    size_t offset = 0;
    for (int level = 0; level < levelCount; ++level) {
        levelOffsets[size_t(level)] = offset;
        const size_t side = size_t(size >> level);
        offset += side * side * 4;
    }
    position.assign(offset, 0.0f);
    derivatives.assign(offset, 0.0f);
    return true;
}

void CpuWaveUpdate::clear()
{
    size = 0;
    levelCount = 0;
    hasSea = false;
    for (std::vector<float>* values :
         {&phases, &displacementReal, &displacementImaginary, &heightReal, &heightImaginary, &slopeReal,
          &slopeImaginary, &amplitudeReal, &amplitudeImaginary, &mirrorReal, &mirrorImaginary, &frequencies,
          &inverseWaveNumbers, &position, &derivatives})
        clearVector(*values);
    std::vector<size_t>().swap(levelOffsets);
}

void CpuWaveUpdate::setSea(const std::complex<float>* amplitudes, float step)
{
    if (size == 0 || amplitudes == nullptr)
        return;
    waveNumberStep = step;
    const int half = size / 2;
    const int mask = size - 1;
    for (int i = 0; i < size; ++i) {
        const int mi = i > half ? i - size : i;
        const size_t mirrorRow = size_t((size - i) & mask) * size_t(size);
        for (int j = 0; j < size; ++j) {
            const size_t n = size_t(i) * size_t(size) + size_t(j);
            const int mj = j > half ? j - size : j;
            const float kx = float(mj) * step;
            const float ky = float(mi) * step;
            const float waveNumber = std::sqrt(kx * kx + ky * ky);
            frequencies[n] = std::sqrt(GravityFloat * waveNumber);
            inverseWaveNumbers[n] = waveNumber > 0.0f ? 1.0f / waveNumber : 0.0f;
            amplitudeReal[n] = amplitudes[n].real();
            amplitudeImaginary[n] = amplitudes[n].imag();
            const std::complex<float> mirror = amplitudes[mirrorRow + size_t((size - j) & mask)];
            mirrorReal[n] = mirror.real();
            mirrorImaginary[n] = mirror.imag();
        }
    }
    hasSea = true;
}

void CpuWaveUpdate::update(float halfTexelLength, float deltaSeconds)
{
    if (!hasSea)
        return;
    disperse(deltaSeconds);
    transformSpectra();
    pack(halfTexelLength);
}

void CpuWaveUpdate::transformSpectra()
{
    if (size == 0)
        return;
    transform.inverse(displacementReal.data(), displacementImaginary.data());
    transform.inverse(heightReal.data(), heightImaginary.data());
    transform.inverse(slopeReal.data(), slopeImaginary.data());
}

void CpuWaveUpdate::disperse(float deltaSeconds)
{
    if (!hasSea)
        return;
    // The fastest wave turns sqrt(g |k|) dt / 2 pi times, |k| at most the grid's corner: the
    // truncating floor serves while that stays far inside an int.
    const float cornerFrequency = std::sqrt(GravityFloat * waveNumberStep * float(size));
    if (std::abs(deltaSeconds) * cornerFrequency < 1.0e8f)
        disperseRows<true>(deltaSeconds);
    else
        disperseRows<false>(deltaSeconds);
}

template <bool Truncating> void CpuWaveUpdate::disperseRows(float deltaSeconds)
{
    const int half = size / 2;
    for (int i = 0; i < size; ++i) {
        const int mi = i > half ? i - size : i;
        const float ky = float(mi) * waveNumberStep;
        const bool nyquistRow = i == half;
        const size_t row = size_t(i) * size_t(size);
        float* __restrict rowPhases = phases.data() + row;
        const float* __restrict h0Re = amplitudeReal.data() + row;
        const float* __restrict h0Im = amplitudeImaginary.data() + row;
        const float* __restrict mirrorRe = mirrorReal.data() + row;
        const float* __restrict mirrorIm = mirrorImaginary.data() + row;
        const float* __restrict omega = frequencies.data() + row;
        const float* __restrict inverseK = inverseWaveNumbers.data() + row;
        float* __restrict outDisplacementRe = displacementReal.data() + row;
        float* __restrict outDisplacementIm = displacementImaginary.data() + row;
        float* __restrict outHeightRe = heightReal.data() + row;
        float* __restrict outHeightIm = heightImaginary.data() + row;
        float* __restrict outSlopeRe = slopeReal.data() + row;
        float* __restrict outSlopeIm = slopeImaginary.data() + row;
        for (int j = 0; j < size; ++j) {
            const int mj = j > half ? j - size : j;
            const float kx = float(mj) * waveNumberStep;

            float phase = rowPhases[j] + omega[j] * deltaSeconds;
            phase -= TwoPi * (Truncating ? floorTurns(phase / TwoPi) : std::floor(phase / TwoPi));
            phase = phase >= TwoPi ? 0.0f : phase;
            rowPhases[j] = phase;

            float s = 0.0f, c = 1.0f;
            sineAndCosine(phase, s, c);
            // h0(k) e^(-i phase) + conj(h0(-k)) e^(+i phase), written out: std::complex
            // products would check for infinities on every multiplication.
            const float heightRe = (h0Re[j] * c + h0Im[j] * s + mirrorRe[j] * c + mirrorIm[j] * s) * InverseRootTwo;
            const float heightIm = (h0Im[j] * c - h0Re[j] * s + mirrorRe[j] * s - mirrorIm[j] * c) * InverseRootTwo;

            // i H, zero where the odd spectra would not be Hermitian (the Nyquist row and column).
            const bool nyquist = nyquistRow | (j == half);
            const float iHRe = nyquist ? 0.0f : -heightIm;
            const float iHIm = nyquist ? 0.0f : heightRe;
            const float directionX = kx * inverseK[j];
            const float directionY = ky * inverseK[j];
            // Two real fields per transform: X + i Y with X, Y the fields' spectra.
            outDisplacementRe[j] = iHRe * directionX - iHIm * directionY;
            outDisplacementIm[j] = iHIm * directionX + iHRe * directionY;
            outHeightRe[j] = heightRe - iHIm * kx;
            outHeightIm[j] = heightIm + iHRe * kx;
            outSlopeRe[j] = iHRe * ky;
            outSlopeIm[j] = iHIm * ky;
        }
    }
}

void CpuWaveUpdate::pack(float halfTexelLength)
{
    if (size == 0)
        return;
    const int mask = size - 1;
    // Neighbours two texels apart are 4 halfTexelLength metres apart.
    const float inverseSpan = 0.25f / halfTexelLength;
    for (int i = 0; i < size; ++i) {
        const size_t row = size_t(i) * size_t(size);
        const size_t north = size_t((i + 1) & mask) * size_t(size);
        const size_t south = size_t((i - 1) & mask) * size_t(size);
        for (int j = 0; j < size; ++j) {
            const size_t n = row + size_t(j);
            float* positionTexel = position.data() + n * 4;
            positionTexel[0] = displacementReal[n];
            positionTexel[1] = displacementImaginary[n];
            positionTexel[2] = heightReal[n];
            positionTexel[3] = 0.0f;
            float* derivativeTexel = derivatives.data() + n * 4;
            derivativeTexel[0] = heightImaginary[n];
            derivativeTexel[1] = slopeReal[n];
            derivativeTexel[2] =
                (displacementReal[row + size_t((j + 1) & mask)] - displacementReal[row + size_t((j - 1) & mask)]) *
                inverseSpan;
            derivativeTexel[3] =
                (displacementImaginary[north + size_t(j)] - displacementImaginary[south + size_t(j)]) * inverseSpan;
        }
    }
    buildMipLevels(position);
    buildMipLevels(derivatives);
}

void CpuWaveUpdate::buildMipLevels(std::vector<float>& texels)
{
    for (int level = 1; level < levelCount; ++level) {
        const size_t side = size_t(size >> level);
        const size_t above = side * 2;
        const float* source = texels.data() + levelOffsets[size_t(level - 1)];
        float* target = texels.data() + levelOffsets[size_t(level)];
        for (size_t i = 0; i < side; ++i) {
            const float* lower = source + (2 * i) * above * 4;
            const float* upper = lower + above * 4;
            for (size_t j = 0; j < side; ++j) {
                for (size_t channel = 0; channel < 4; ++channel) {
                    const size_t left = 2 * j * 4 + channel;
                    target[(i * side + j) * 4 + channel] =
                        (lower[left] + lower[left + 4] + upper[left] + upper[left + 4]) * 0.25f;
                }
            }
        }
    }
}
} // namespace Varn
