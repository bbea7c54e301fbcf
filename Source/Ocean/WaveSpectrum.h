#pragma once

#include "Ocean/CpuWaveUpdate.h"
#include "Ocean/FourierTransform.h"
#include "Ocean/FullScreenPass.h"

#include <Varn/Rendering/GraphicsDevice.h>
#include <complex>
#include <cstdint>
#include <vector>

namespace Varn
{
struct FrameRecord;

/// The periodic patch a requested size gives for a peak period.
struct WavePatch
{
    float peakWavelength = 0.0f; ///< deep-water wavelength of the peak period, metres
    float sideLength = 0.0f;     ///< L: 2^e peak wavelengths (e >= 1), nearest the request on a log scale
    float scale = 0.0f;          ///< s = L / requested size
};

/// The patch of `requestedSize` metres for `peakPeriod` seconds; false, `patch` untouched, when
/// either is not a positive finite number or the patch would not be finite.
bool computeWavePatch(float requestedSize, float peakPeriod, WavePatch& patch);

/// The factor that makes the directional spreading N(s) max(cos(theta / 2), 0)^(2s) integrate to 1
/// over a full turn of theta: an asymptotic series for Gamma(s + 1) / (2 sqrt(pi) Gamma(s + 1/2)).
float spreadingNormalisation(float spreadingExponent);

/// Standard normal pairs from a minimal standard (Park-Miller) generator through the Box-Muller
/// transform; two generator steps per pair. The sequence depends on the seed only.
class GaussianPairs
{
public:
    /// A seed of 0 (or a multiple of 2147483647), which the generator cannot leave, starts from 1.
    explicit GaussianPairs(uint32_t seed);

    /// The next pair.
    void next(float& first, float& second);

    uint32_t getState() const { return state; }

private:
    uint32_t state;
};

/// The values a sea is generated from.
struct WaveSpectrumParameters
{
    float patchSize = 500.0f;    ///< requested patch side a, metres
    float rampStart = 0.0f;      ///< k0: wave numbers below it are faded out (no ramp when k0 = k1)
    float rampEnd = 0.0f;        ///< k1
    float peakPeriod = 6.0f;     ///< Tp, seconds
    float windSpeed = 10.0f;     ///< U, metres per second (at least 2 is used)
    float windDirection = 0.0f;  ///< radians from +x (east) towards +y (north): the waves run that way
    float amplitudeScale = 0.0f; ///< A: the spectrum's scale; 0 normalises the undirected spectrum to sum 1
    uint32_t seed = 42;          ///< of the random amplitudes
};

/// The animated sea as one periodic patch, by the FFT method. On the CPU it builds a directional
/// Pierson-Moskowitz spectrum on an N x N grid of wave vectors and draws one random complex
/// amplitude h0 per wave vector. Every update the GPU advances each wave's phase, transforms the
/// height, displacement and slope spectra back to the patch and packs them into "wavePosition"
/// and "waveDerivatives".
///
/// Scale convention shared with the ocean effect:
/// - Texel (j, i) of the wave textures is the patch point (j, i) L / N, L = s a being the patch
///   side in metres (patchScale s). The ocean effect maps a world position w (metres) to the
///   texture coordinate w / (P s), P being its tiling period (OceanParameters 80 holds 1 / P,
///   160 holds 1 / s), and samples with wrapping: then the drawn patch is L metres wide for a
///   patch scale option of 1, and the waves obey omega^2 = g k in world metres.
/// - Wave vector (mj, mi) is 2 pi / L (mj, mi), the signed indices of column j and row i (N/2
///   counts as positive). The component h0(k) travels along +k: the wind direction's waves run
///   downwind. The height spectrum is H(k) = (h0(k) e^(-i phase) + conj(h0(-k)) e^(+i phase)) / sqrt 2,
///   so the heights' expected variance is the sum of the spectrum.
/// - "wavePosition" texel: (x displacement, y displacement, height, 0); displacements are
///   i k/|k| H, which gathers points towards the crests, in the heights' unit; the effect scales
///   all three by one amplitude. "waveDerivatives" texel: (dh/dx, dh/dy, dDx/dx, dDy/dy) per metre.
/// - The Nyquist row and column of the odd spectra (displacements, slopes) are zero, so every
///   output is real.
///
/// Two routes give the same textures (to float rounding): the device route draws dispersion,
/// transforms and packing as passes and rebuilds the mip chains on the device; the processor
/// route (CpuWaveUpdate) computes them on the calling thread and uploads every mip level. A
/// device that rasterizes in software takes the processor route: there one core does the
/// transforms of a 256 x 256 grid some forty times faster than the passes. Every other device
/// takes the device route.
///
/// Render thread only.
class WaveSpectrum
{
public:
    static constexpr double Gravity = 9.80665;

    WaveSpectrum() = default;
    WaveSpectrum(const WaveSpectrum&) = delete;
    WaveSpectrum& operator=(const WaveSpectrum&) = delete;

    /// Creates the full-screen pass state, the Fourier transform and the dispersion and packing
    /// effects. A failed effect is logged; its pass is then skipped.
    void initialize(IGraphicsDevice& device);

    /// Sets the grid to 2^log2Size per side and makes its textures and targets, releasing those of
    /// the earlier grid and its sea (generate must follow). An exponent outside 1 to 12, or a grid
    /// larger than the device's largest texture, is logged and refused (false): the previous grid
    /// and its sea stay.
    bool resize(int log2Size);

    /// Builds the spectrum and the random amplitudes and uploads them. Returns the reciprocal of
    /// the undirected spectrum's sum. Options that are not positive and finite where they must be
    /// (patch size, peak period), or that give a spectrum that is not finite, are logged and
    /// refused: the result is 0 and the previous sea stays.
    float generate(const WaveSpectrumParameters& parameters);

    /// Generates again with the last accepted parameters (after a resize); false when there are none.
    bool regenerate();

    /// Replaces the random amplitudes by the caller's (N x N, row-major) and uploads them.
    void setInitialAmplitudes(const std::vector<std::complex<float>>& amplitudes);

    /// Advances the sea by `deltaSeconds` and writes the two wave textures, on the record's
    /// context. Does nothing before a grid and a sea exist.
    void update(FrameRecord& record, float deltaSeconds);

    /// Releases every device object.
    void release();

    /// Chooses the route of the per-frame work (initialize takes the processor route on a device
    /// that rasterizes in software). The processor route starts its phases at 0 when it first
    /// runs on a grid; each route keeps its own phases.
    void setProcessorRoute(bool processor) { processorRoute = processor; }
    bool usesProcessorRoute() const { return processorRoute; }

    int getLog2Size() const { return log2Size; }
    int getSize() const { return size; }
    bool hasSea() const { return seaReady; }
    /// The parameters of the current sea (valid while hasSea).
    const WaveSpectrumParameters& getParameters() const { return parameters; }
    const WavePatch& getPatch() const { return patch; }
    /// s = L / a.
    float getPatchScale() const { return patch.scale; }
    /// The sum of the current spectrum (0 before the first sea): the expected variance of the
    /// heights of "wavePosition", which a host divides by to draw heights of a chosen deviation.
    /// Without the directional factor the spectrum sums to 1 (with amplitude scale 0); the factor
    /// spreads each ring of wave vectors over the wind's directions and leaves about 1 / (2 pi).
    double getHeightVariance() const { return heightVariance; }
    /// The phase texture the last update wrote (one float per wave vector, in [0, 2 pi)).
    TextureHandle getCurrentPhaseTexture() const { return phaseTextures[1 - pingPong]; }

    // Device objects and state, in their order of creation; handles start invalid.
    FullScreenPass pass;
    FourierTransform transform;
    IGraphicsDevice* device = nullptr; ///< the host's; not owned
    WavePatch patch;
    int log2Size = 0;
    int size = 0;
    int pingPong = 0; ///< the dispersion target set the next update writes
    TextureHandle phaseTextures[2] = {InvalidHandle, InvalidHandle};
    RenderTargetHandle dispersionTargets[2] = {InvalidHandle, InvalidHandle}; ///< (phase k, S0, S1, S2)
    EffectHandle packingEffect = InvalidHandle;
    InputLayoutHandle packingInputLayout = InvalidHandle;
    VariableBindingHandle sizeMinusOneBinding = InvalidHandle;    ///< "N_minus_1"
    VariableBindingHandle halfTexelLengthBinding = InvalidHandle; ///< "L_over_twoN"
    EffectHandle dispersionEffect = InvalidHandle;
    InputLayoutHandle dispersionInputLayout = InvalidHandle;
    VariableBindingHandle sizeBinding = InvalidHandle;           ///< "N"
    VariableBindingHandle waveNumberStepBinding = InvalidHandle; ///< "twoPiOverSideLength"
    VariableBindingHandle timeStepBinding = InvalidHandle;       ///< "dt"
    std::vector<float> spectrum;                                 ///< N x N, row-major: variance per wave vector
    double heightVariance = 0;                                   ///< the sum of `spectrum`, in double
    std::vector<std::complex<float>> initialAmplitudes;          ///< h0, N x N, row-major
    TextureHandle initialAmplitudeTexture = InvalidHandle;       ///< "Initial spectrum instance."
    TextureHandle spectrumTextures[3] = {InvalidHandle, InvalidHandle, InvalidHandle}; ///< S0, S1, S2
    TextureHandle wavePosition = InvalidHandle;
    TextureHandle waveDerivatives = InvalidHandle;
    RenderTargetHandle packingTarget = InvalidHandle;
    TextureHandle waveXY = InvalidHandle;
    TextureHandle waveZ = InvalidHandle;
    TextureHandle waveSlopes = InvalidHandle; ///< "wavedZdu_dZdv"
    RenderTargetHandle waveXYTarget = InvalidHandle;
    RenderTargetHandle waveZTarget = InvalidHandle;
    RenderTargetHandle waveSlopesTarget = InvalidHandle;

private:
    void releaseGrid();
    void uploadAmplitudes();
    void updateOnDevice(IContext& context, FrameRecord& record, float deltaSeconds);
    /// False when the device refused a texture write: the caller falls back to the device route.
    bool updateOnProcessor(IContext& context, float deltaSeconds);

    CpuWaveUpdate processorUpdate;
    bool processorRoute = false;
    bool processorSeaChanged = true; ///< the amplitudes or the patch changed since the processor route took them

    WaveSpectrumParameters parameters;
    bool hasParameters = false;
    bool seaReady = false;
    std::vector<float> candidateSpectrum; ///< generate's work, committed only when every value is finite
};
} // namespace Varn
