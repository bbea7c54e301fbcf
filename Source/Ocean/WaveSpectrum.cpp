/*
 * Builds a directional wind-wave spectrum on a square grid of wave numbers and animates it into
 * two mipmapped textures, wavePosition and waveDerivatives. The calls go in the order initialize,
 * resize, generate, then update once per step. Generating turns the spectrum into random complex
 * amplitudes, and an update advances their phases, transforms the resulting spectra and packs the
 * results. The update runs on the processor for a software rasterizer and otherwise as full-screen
 * draws, and both routes start from the same initialAmplitudes and patch. Resizing drops the sea
 * but keeps the last accepted parameters, so regenerate can bring it back.
 */
#include "Ocean/WaveSpectrum.h"

#include "Support/DeviceFailures.h"
#include "Support/Logs.h"
#include "Support/ProfileScope.h"

#include <Varn/Terrain.h>
#include <algorithm>
#include <cmath>
#include <limits>

namespace Varn
{
namespace
{
constexpr float Pi = 3.1415927f;
constexpr float TwoPi = 6.2831855f;
constexpr float GravityFloat = static_cast<float>(WaveSpectrum::Gravity);
// The modulus is 2^31 - 1. A state times the multiplier can reach about 1.04e14, so the products
// must be formed in 64 bits.
constexpr uint64_t GeneratorModulus = 2147483647u;
constexpr uint64_t GeneratorMultiplier = 48271u;

constexpr const char* PassThroughVertexShader = "Terrain/GPGPUPassThroughVS.hlsl";
constexpr const char* DispersionPixelShader = "Terrain/WaveSpectrumDispersionPS.hlsl";
constexpr const char* PackingPixelShader = "Terrain/OceanBuildTexPositionPS.hlsl";

/// The signed wave index of grid index `index`: the upper half are negative, N/2 counts as positive.
int signedIndex(int index, int size)
{
    // With size 8, index 4 stays 4, 5 becomes -3 and 7 becomes -1, which is the usual order of a
    // discrete Fourier transform.
    return index > size / 2 ? index - size : index;
}

bool finite(float value)
{
    return std::isfinite(value);
}
} // namespace

// Rounds the requested size to a power of two times the peak wavelength, so that a whole number of
// peak waves fits the repeating patch. `patch` is written only on success. The negated comparisons
// also refuse NaN.
bool computeWavePatch(float requestedSize, float peakPeriod, WavePatch& patch)
{
    if (!finite(requestedSize) || !finite(peakPeriod) || !(requestedSize > 0.0f) || !(peakPeriod > 0.0f))
        return false;
    // Deep-water wavelength of the peak period: g T^2 / (2 pi).
    const float wavelength = peakPeriod * GravityFloat * peakPeriod / TwoPi;
    if (!finite(wavelength) || !(wavelength > 0.0f))
        return false;
    // The exponent is at least 1, so the patch spans two peak waves or more. For a wavelength of
    // 150 and a request of 1000, log2(6.67) = 2.74 rounds to 3: the side is 1200 and the scale
    // 1.2. A request of 100 gives -0.58, raised to 1: side 300, scale 3.
    const float exponent = std::max(std::round(std::log2(requestedSize / wavelength)), 1.0f);
    const float sideLength = std::exp2(exponent) * wavelength;
    const float scale = sideLength / requestedSize;
    if (!finite(sideLength) || !finite(scale) || !(scale > 0.0f))
        return false;
    patch.peakWavelength = wavelength;
    patch.sideLength = sideLength;
    patch.scale = scale;
    return true;
}

// Factor that makes cos^(2s)(angle / 2) integrate to about one over the full circle: Gamma(s + 1)
// / (2 sqrt(pi) Gamma(s + 1/2)). The ratio of gamma functions comes from its asymptotic series in
// x = s + 1/2, which avoids the overflow of the functions themselves for large s. The error is
// largest for small s: at s = 0 it gives 0.1616 where 1 / (2 pi) = 0.1592 is exact.
float spreadingNormalisation(float spreadingExponent)
{
    const float x = spreadingExponent + 0.5f;
    const float series = std::sqrt(x) * (1.0f - 1.0f / (8.0f * x) + 1.0f / (128.0f * x * x) +
                                         5.0f / (1024.0f * x * x * x) - 21.0f / (32768.0f * x * x * x * x));
    return series * static_cast<float>(1.0 / (2.0 * std::sqrt(M_PI)));
}

// A zero state would stay zero under multiplication, so seeds that are multiples of the modulus
// (0, 2147483647 and 4294967294) start from 1 and give the same sequence as seed 1.
GaussianPairs::GaussianPairs(uint32_t seed) : state(static_cast<uint32_t>(seed % GeneratorModulus))
{
    if (state == 0)
        state = 1;
}

// Advances the generator twice and turns the two uniform values into two independent normal values
// by the Box-Muller transform. The smallest u1 is 2^-30, so the radius never exceeds about 6.45.
void GaussianPairs::next(float& first, float& second)
{
    const uint64_t t = uint64_t(state) * GeneratorMultiplier % GeneratorModulus;
    const uint64_t u = t * GeneratorMultiplier % GeneratorModulus;
    state = static_cast<uint32_t>(u);
    // t + 1 lies in 2 .. 2^31 - 1: the logarithm stays finite.
    const float u1 = static_cast<float>(double(t + 1) * 0x1p-31);
    const float angle = static_cast<float>(double(u) * (2.0 * M_PI) / 2147483647.0);
    const float radius = std::sqrt(-2.0f * std::log(u1));
    first = radius * std::cos(angle);
    second = radius * std::sin(angle);
}

// Stores the device and makes what does not depend on the grid size. The grid itself comes from
// resize. An effect that fails to load is logged and its handle stays invalid, which update and
// updateOnDevice test before using it.
void WaveSpectrum::initialize(IGraphicsDevice& graphicsDevice)
{
    pingPong = 0;
    device = &graphicsDevice;
    // The effects below are loaded on this route too, because update falls back to them when the
    // device refuses the processor's texels.
    processorRoute = graphicsDevice.isSoftwareRasterizer();
    // The pass comes first: the transform and both input layouts are made from its vertex format.
    pass.initialize(graphicsDevice);
    transform.initialize(graphicsDevice, pass.vertexFormat);
    IEffects* effects = graphicsDevice.getEffects();
    IBuffers* buffers = graphicsDevice.getBuffers();
    if (!effects || !buffers) {
        VARN_LOG(logWaveSpectrum, Log::Error, "The graphics device lacks an interface the wave spectrum needs.");
        return;
    }
    dispersionEffect = effects->loadEffect(PassThroughVertexShader, DispersionPixelShader, {}, 0);
    if (HandleIsValid(dispersionEffect)) {
        dispersionInputLayout = made(logWaveSpectrum, buffers->loadInputLayout(&pass.vertexFormat, 1, dispersionEffect),
                                     "dispersion input layout");
        sizeBinding = bound(logWaveSpectrum, effects->getVariableBinding(dispersionEffect, "N"), "N");
        waveNumberStepBinding =
            bound(logWaveSpectrum, effects->getVariableBinding(dispersionEffect, "twoPiOverSideLength"),
                  "twoPiOverSideLength");
        timeStepBinding = bound(logWaveSpectrum, effects->getVariableBinding(dispersionEffect, "dt"), "dt");
    } else {
        VARN_LOG(logWaveSpectrum, Log::Error, "Error loading wave dispersion effect.");
    }
    packingEffect = effects->loadEffect(PassThroughVertexShader, PackingPixelShader, {}, 0);
    if (HandleIsValid(packingEffect)) {
        packingInputLayout = made(logWaveSpectrum, buffers->loadInputLayout(&pass.vertexFormat, 1, packingEffect),
                                  "packing input layout");
        sizeMinusOneBinding =
            bound(logWaveSpectrum, effects->getVariableBinding(packingEffect, "N_minus_1"), "N_minus_1");
        halfTexelLengthBinding =
            bound(logWaveSpectrum, effects->getVariableBinding(packingEffect, "L_over_twoN"), "L_over_twoN");
    } else {
        VARN_LOG(logWaveSpectrum, Log::Error, "Error loading wave packing effect.");
    }
}

// Replaces the grid and its textures and leaves it without a sea until amplitudes are uploaded
// again, for instance by regenerate. Handles of the old textures and render targets become
// invalid, so callers must fetch the new ones.
bool WaveSpectrum::resize(int newLog2Size)
{
    if (!device)
        return false;
    const int largestTexture = device->getMaxTextureSize();
    // The range is tested before the shift, so the exponent is never shifted out of an int's
    // range. A largest texture of zero or less counts as no known limit.
    const bool fits = newLog2Size >= FourierTransform::MinLog2Size && newLog2Size <= FourierTransform::MaxLog2Size &&
                      (largestTexture <= 0 || (1 << newLog2Size) <= largestTexture);
    if (!fits) {
        if (largestTexture > 0)
            VARN_LOG(logWaveSpectrum, Log::Error,
                     "Wave grid exponent %d is outside %d to %d or beyond the device's largest texture (%d); the "
                     "previous grid is kept.",
                     newLog2Size, FourierTransform::MinLog2Size, FourierTransform::MaxLog2Size, largestTexture);
        else
            VARN_LOG(logWaveSpectrum, Log::Error,
                     "Wave grid exponent %d is outside %d to %d; the previous grid is kept.", newLog2Size,
                     FourierTransform::MinLog2Size, FourierTransform::MaxLog2Size);
        return false;
    }
    ITextures* textures = device->getTextures();
    IRenderTargets* targets = device->getRenderTargets();
    // These conditions are tested before releaseGrid, so a refusal here leaves the wave textures
    // and amplitudes in place.
    if (!textures || !targets || !transform.resize(newLog2Size))
        return false;
    // Must come before the new sizes are stored, since it sets log2Size and size to zero.
    releaseGrid();
    log2Size = newLog2Size;
    size = 1 << log2Size;
    pingPong = 0;
    const size_t count = size_t(size) * size_t(size);
    spectrum.resize(count, 0.0f);
    initialAmplitudes.resize(count, {0.0f, 0.0f});

    // Only the two outputs carry mip chains; the intermediate textures are read at grid resolution
    // by the passes that follow.
    constexpr uint32_t OutputFlags = TextureRenderTarget | TextureMipmaps;
    wavePosition =
        made(logWaveSpectrum, textures->loadTexture(nullptr, size, size, Format::R32G32B32A32_FLOAT, OutputFlags),
             "wavePosition texture");
    waveDerivatives =
        made(logWaveSpectrum, textures->loadTexture(nullptr, size, size, Format::R32G32B32A32_FLOAT, OutputFlags),
             "waveDerivatives texture");
    // Both phase textures start at zero, because the first update reads the one it does not write.
    const std::vector<float> zeros(count, 0.0f);
    for (TextureHandle& phase : phaseTextures)
        phase = made(logWaveSpectrum,
                     textures->loadTexture(zeros.data(), size, size, Format::R32_FLOAT, TextureRenderTarget),
                     "wave phase texture");
    // The first and third spectra have four channels and the second has two. The formats must
    // agree with waveXY, waveZ and waveSlopes and with the last argument of the transform calls in
    // updateOnDevice.
    spectrumTextures[0] = made(
        logWaveSpectrum, textures->loadTexture(nullptr, size, size, Format::R32G32B32A32_FLOAT, TextureRenderTarget),
        "wave spectrum texture");
    spectrumTextures[1] =
        made(logWaveSpectrum, textures->loadTexture(nullptr, size, size, Format::R32G32_FLOAT, TextureRenderTarget),
             "wave spectrum texture");
    spectrumTextures[2] = made(
        logWaveSpectrum, textures->loadTexture(nullptr, size, size, Format::R32G32B32A32_FLOAT, TextureRenderTarget),
        "wave spectrum texture");
    waveXY = made(logWaveSpectrum,
                  textures->loadTexture(nullptr, size, size, Format::R32G32B32A32_FLOAT, TextureRenderTarget),
                  "waveXY texture");
    waveZ = made(logWaveSpectrum, textures->loadTexture(nullptr, size, size, Format::R32G32_FLOAT, TextureRenderTarget),
                 "waveZ texture");
    waveSlopes = made(logWaveSpectrum,
                      textures->loadTexture(nullptr, size, size, Format::R32G32B32A32_FLOAT, TextureRenderTarget),
                      "wavedZdu_dZdv texture");
    // A render target is made only over textures the device made: a missing one was reported.
    auto targetOver = [&](const TextureHandle* set, uint32_t setSize) -> RenderTargetHandle {
        for (uint32_t i = 0; i < setSize; ++i) {
            if (!HandleIsValid(set[i]))
                return InvalidHandle;
        }
        return setSize == 1 ? made(logWaveSpectrum, targets->createRenderTarget(set[0]), "wave render target")
                            : made(logWaveSpectrum, targets->createRenderTargets(set, setSize), "wave render targets");
    };
    waveXYTarget = targetOver(&waveXY, 1);
    waveZTarget = targetOver(&waveZ, 1);
    waveSlopesTarget = targetOver(&waveSlopes, 1);
    // Both sets write the same three spectra and differ only in the phase texture, so an update
    // can write one phase texture while reading the other.
    for (int k = 0; k < 2; ++k) {
        const TextureHandle set[4] = {phaseTextures[k], spectrumTextures[0], spectrumTextures[1], spectrumTextures[2]};
        dispersionTargets[k] = targetOver(set, 4);
    }
    const TextureHandle outputs[2] = {wavePosition, waveDerivatives};
    packingTarget = targetOver(outputs, 2);
    return true;
}

// Builds the spectrum for the requested wind and peak period, draws random amplitudes from it and
// uploads them. Returns the reciprocal of the summed energy, or 0 when refused. On a refusal the
// previous sea, patch and parameters are untouched, as the work goes into newPatch and
// candidateSpectrum first.
float WaveSpectrum::generate(const WaveSpectrumParameters& requested)
{
    if (size == 0) {
        VARN_LOG(logWaveSpectrum, Log::Error, "The wave spectrum has no grid; the sea is not generated.");
        return 0.0f;
    }
    WavePatch newPatch;
    const bool valuesFinite = finite(requested.rampStart) && finite(requested.rampEnd) && finite(requested.windSpeed) &&
                              finite(requested.windDirection) && finite(requested.amplitudeScale);
    // The patch size and peak period are not in the list above because computeWavePatch tests them
    // itself.
    if (!valuesFinite || !computeWavePatch(requested.patchSize, requested.peakPeriod, newPatch)) {
        VARN_LOG(logWaveSpectrum, Log::Error,
                 "Wave options refused (patch size %g, peak period %g, wind %g m/s towards %g, ramp %g to %g, "
                 "amplitude %g): sizes and periods must be positive and every value finite; the previous sea is "
                 "kept.",
                 requested.patchSize, requested.peakPeriod, requested.windSpeed, requested.windDirection,
                 requested.rampStart, requested.rampEnd, requested.amplitudeScale);
        return 0.0f;
    }

    const float sideLength = newPatch.sideLength;
    // The floor of 2 also keeps the division in spreadingPeak away from zero and its base
    // positive.
    const float windSpeed = std::max(2.0f, requested.windSpeed);
    // Brings the direction into about -pi to pi: fmod leaves a value between -2 pi and 2 pi, and
    // one turn is added or taken. 4 rad becomes -2.283 rad.
    float direction = std::fmod(requested.windDirection, TwoPi);
    if (direction >= Pi)
        direction -= TwoPi;
    else if (direction < -Pi)
        direction += TwoPi;
    const float windX = std::cos(direction);
    const float windY = std::sin(direction);
    const float peakFrequency = TwoPi / requested.peakPeriod;
    const float waveNumberStep = TwoPi / sideLength;
    // Spreading exponent at the peak frequency. A weaker wind gives a larger exponent and so a
    // narrower fan of waves around the wind direction.
    const float spreadingPeak = 11.5f * std::pow(GravityFloat / (peakFrequency * windSpeed), 2.5f);
    const float k0 = requested.rampStart;
    const float k1 = requested.rampEnd;

    // Zeroing the whole grid also settles entry 0, the constant term, which the loop skips because
    // its wave number is zero and is divided by below.
    candidateSpectrum.assign(size_t(size) * size_t(size), 0.0f);
    // The sum runs in double: a float sum of millions of terms would lose digits.
    double sum = 0.0;
    const char* failedCheck = nullptr;
    for (int i = 0; i < size && !failedCheck; ++i) {
        const float ky = waveNumberStep * static_cast<float>(signedIndex(i, size));
        for (int j = 0; j < size; ++j) {
            if (i == 0 && j == 0)
                continue;
            const float kx = waveNumberStep * static_cast<float>(signedIndex(j, size));
            const float k = std::sqrt(kx * kx + ky * ky);
            // Deep-water dispersion relation: omega^2 = g k.
            const float omega = std::sqrt(k * GravityFloat);
            // Rounding can carry the cosine slightly past 1, where acos would return NaN.
            const float cosAngle = std::clamp((windX * kx + windY * ky) / k, -1.0f, 1.0f);
            const float windWaveAngle = std::acos(cosAngle);
            if (!std::isfinite(windWaveAngle)) {
                failedCheck = "std::isfinite(windWaveAngle)";
                break;
            }
            // Fades waves in between the two wave numbers: with a ramp of 0.1 to 0.3, k = 0.2 gets
            // 0.5. Equal ends switch the ramp off and avoid 0 / 0, and a start above the end makes
            // the ramp fall with k instead.
            const float ramp = k0 == k1 ? 1.0f : std::clamp((k - k0) / (k1 - k0), 0.0f, 1.0f);
            const float ratio = peakFrequency / omega;
            // Pierson-Moskowitz shape over the frequency. The exponential removes waves much
            // longer than the peak: at the peak it is exp(-1.25) = 0.29, at half the peak
            // frequency exp(-20), about 2e-9.
            const float frequencySpectrum =
                0.77898014f / std::pow(omega, 5.0f) * std::exp(-1.25f * ratio * ratio * ratio * ratio);
            // The exponent is largest at the peak, where waves follow the wind most closely, and
            // falls off on both sides: to 0.031 of it at half the peak frequency and 0.177 at
            // twice it.
            const float s_omega = omega <= peakFrequency ? spreadingPeak * std::pow(omega / peakFrequency, 5.0f)
                                                         : spreadingPeak * std::pow(omega / peakFrequency, -2.5f);
            if (!std::isfinite(s_omega)) {
                failedCheck = "isfinite(s_omega)";
                break;
            }
            const float N_s_omega = spreadingNormalisation(s_omega);
            if (!std::isfinite(N_s_omega)) {
                failedCheck = "isfinite(N_s_omega)";
                break;
            }
            // Share of the energy going in this direction. For a wave running straight against the
            // wind, the float pi halved lies just above pi / 2 and its cosine is slightly
            // negative; without the max, pow would return NaN.
            const float D = N_s_omega * std::pow(std::max(std::cos(windWaveAngle * 0.5f), 0.0f), 2.0f * s_omega);
            if (!std::isfinite(D)) {
                failedCheck = "isfinite(D)";
                break;
            }
            // Converts energy per frequency into energy per area of the wave-number plane: sqrt(g
            // / k) / 2 is d omega / dk, and the further 1 / k goes from polar to Cartesian
            // coordinates.
            const float E = frequencySpectrum * ramp * std::sqrt(GravityFloat / k) * (1.0f / (2.0f * k));
            if (!std::isfinite(E)) {
                failedCheck = "isfinite(E)";
                break;
            }
            candidateSpectrum[size_t(i) * size_t(size) + size_t(j)] = E * D;
            // The total takes E without the directional factor D. It is the reciprocal of this
            // total that generate returns.
            sum += E;
        }
    }
    const float floatSum = static_cast<float>(sum);
    // Written as a negation so that NaN fails too. The total is zero when, for example, a rising
    // ramp starts beyond the largest wave number of the grid.
    if (!failedCheck && !(floatSum > 0.0f && std::isfinite(floatSum)))
        failedCheck = "sum > 0";
    if (failedCheck) {
        VARN_LOG(logWaveSpectrum, Log::Error,
                 "Wave spectrum check failed (%s) for patch size %g and peak period %g; the previous sea is kept.",
                 failedCheck, requested.patchSize, requested.peakPeriod);
        return 0.0f;
    }
    candidateSpectrum[0] = 0.0f;
    const float reciprocalSum = 1.0f / floatSum;
    // An amplitude scale of practically zero asks for automatic scaling by the reciprocal of the
    // total; other values are used as given.
    const float scale = std::abs(requested.amplitudeScale) > std::numeric_limits<float>::epsilon()
                            ? requested.amplitudeScale
                            : reciprocalSum;
    for (float& value : candidateSpectrum)
        value *= scale;

    // From here on the new sea is accepted. Swapping keeps both allocations, so the next call on
    // the same grid reuses them.
    spectrum.swap(candidateSpectrum);
    heightVariance = 0;
    for (float value : spectrum)
        heightVariance += value;
    patch = newPatch;
    parameters = requested;
    hasParameters = true;

    // One pair is drawn per entry in row order, even where the spectrum is zero, so changing the
    // ramp or wind leaves the random numbers of the other entries alone. Another grid size assigns
    // them to different waves.
    GaussianPairs random(requested.seed);
    for (size_t n = 0; n < spectrum.size(); ++n) {
        float first = 0.0f, second = 0.0f;
        random.next(first, second);
        // Half the energy goes to the real part and half to the imaginary part, so the mean
        // squared magnitude equals the spectrum value: 0.02 gives an amplitude of 0.1. The max
        // covers a negative amplitude scale, which would otherwise give NaN.
        const float amplitude = std::sqrt(std::max(spectrum[n], 0.0f) * 0.5f);
        initialAmplitudes[n] = {amplitude * first, amplitude * second};
    }
    uploadAmplitudes();
    return reciprocalSum;
}

// Makes the sea of the last accepted parameters again, as is needed after resize. False when none
// were accepted yet or generate refuses them.
bool WaveSpectrum::regenerate()
{
    if (!hasParameters)
        return false;
    // A copy, because generate assigns to `parameters` while it still reads its argument.
    const WaveSpectrumParameters previous = parameters;
    return generate(previous) != 0.0f;
}

// Replaces the random amplitudes with given ones, in row order. The spectrum and heightVariance
// stay those of the last generate, and a later generate overwrites the amplitudes.
void WaveSpectrum::setInitialAmplitudes(const std::vector<std::complex<float>>& amplitudes)
{
    if (size == 0 || amplitudes.size() != size_t(size) * size_t(size)) {
        VARN_LOG(logWaveSpectrum, Log::Error, "Initial amplitudes of %zu values do not fit the %d x %d grid.",
                 amplitudes.size(), size, size);
        return;
    }
    initialAmplitudes = amplitudes;
    // The dispersion needs the patch's side length for its wave-number step, so without a patch
    // the amplitudes are stored but not uploaded.
    if (patch.sideLength > 0.0f)
        uploadAmplitudes();
}

// Remakes the amplitude texture and decides whether there is a sea to update. The phase textures
// are left alone, so on the device route a new sea continues from the phases reached so far.
void WaveSpectrum::uploadAmplitudes()
{
    ITextures* textures = device ? device->getTextures() : nullptr;
    if (!textures)
        return;
    if (HandleIsValid(initialAmplitudeTexture))
        textures->releaseTexture(initialAmplitudeTexture);
    // Tells updateOnProcessor to hand the new amplitudes to its work at the next update.
    processorSeaChanged = true;
    // The vector's memory is uploaded as it stands, two floats per texel.
    static_assert(sizeof(std::complex<float>) == 8);
    initialAmplitudeTexture =
        made(logWaveSpectrum, textures->loadTexture(initialAmplitudes.data(), size, size, Format::R32G32_FLOAT, 0),
             "initial wave amplitude texture");
    if (HandleIsValid(initialAmplitudeTexture))
        textures->setDebugName(initialAmplitudeTexture, "Initial spectrum instance.");
    // This holds for both routes: without the texture update does nothing, although the processor
    // route reads the amplitudes from memory.
    seaReady = HandleIsValid(initialAmplitudeTexture);
}

// Advances the sea by the time step and refreshes the output textures. Without a sea, a grid or a
// context it returns silently.
void WaveSpectrum::update(FrameRecord& record, float deltaSeconds)
{
    if (!seaReady || size == 0 || !record.context)
        return;
    IContext& context = *record.context;
    if (processorRoute) {
        if (updateOnProcessor(context, deltaSeconds))
            return;
        VARN_LOG(logWaveSpectrum, Log::Error,
                 "The device refused the wave textures' texels; the sea is drawn by the device from now on.");
        // Stays off until the next initialize. The same call goes on to the device route, which
        // continues from its own phase textures and not from the processor's phases.
        processorRoute = false;
    }
    if (HandleIsValid(dispersionEffect))
        updateOnDevice(context, record, deltaSeconds);
}

// Computes the sea in memory and uploads it. False means the outputs may be only partly written,
// and update then turns to the device route.
bool WaveSpectrum::updateOnProcessor(IContext& context, float deltaSeconds)
{
    ITextures* textures = device->getTextures();
    if (!textures || !HandleIsValid(wavePosition) || !HandleIsValid(waveDerivatives))
        return false;
    {
        ProfileScope scope(context, "WaveSpectrum::Disperse");
        // The first update of a grid sizes the work once; later updates allocate nothing.
        if (processorUpdate.getSize() != size) {
            if (!processorUpdate.resize(log2Size))
                return false;
            // Work that was just sized has no amplitudes yet, even if the sea itself did not
            // change.
            processorSeaChanged = true;
        }
        if (processorSeaChanged) {
            // As the device route's dispersion is given it: 2 pi / L from doubles.
            const float waveNumberStep =
                static_cast<float>(2.0 * M_PI / (double(patch.scale) * double(parameters.patchSize)));
            processorUpdate.setSea(initialAmplitudes.data(), waveNumberStep);
            processorSeaChanged = false;
        }
        processorUpdate.disperse(deltaSeconds);
    }
    {
        ProfileScope scope(context, "WaveSpectrum::iFFT");
        processorUpdate.transformSpectra();
    }
    ProfileScope scope(context, "WaveSpectrum::Pack");
    // Half a texel in metres, the same value the packing shader gets: a side of 1200 and a size of
    // 512 give 1.17.
    processorUpdate.pack(patch.sideLength / (2.0f * static_cast<float>(size)));
    // Each mip level is uploaded, as this route does not call generateMipmaps.
    for (int level = 0; level < processorUpdate.getLevelCount(); ++level) {
        if (!textures->updateTexture(wavePosition, level, processorUpdate.getPositionLevel(level)) ||
            !textures->updateTexture(waveDerivatives, level, processorUpdate.getDerivativesLevel(level)))
            return false;
    }
    return true;
}

// Runs the same three steps as full-screen draws: dispersion into the phase and spectrum textures,
// the transforms into waveXY, waveZ and waveSlopes, and the packing into the two outputs.
void WaveSpectrum::updateOnDevice(IContext& context, FrameRecord& record, float deltaSeconds)
{
    const float gridSize = static_cast<float>(size);
    const int k = pingPong;
    {
        ProfileScope scope(context, "WaveSpectrum::Disperse");
        context.setRenderTargets(dispersionTargets[k], NoHandle);
        context.setViewport(0.0f, 0.0f, gridSize, gridSize);
        context.setEffect(dispersionEffect);
        context.setInputLayout(dispersionInputLayout);
        pass.bind(context);
        context.setTextureByName("aTex", 0, initialAmplitudeTexture);
        // The shader declares its own unit for each texture; the previous update's phases come
        // from the other phase texture, so that no texture is read and written at once.
        context.setTextureByName("phaseTex", 1, phaseTextures[1 - k]);
        context.setVariableInt(sizeBinding, size);
        // The scale times the requested size gives back the side length, for example 1.2 x 1000 =
        // 1200. updateOnProcessor uses the same expression, so both routes get the same step.
        context.setVariableFloat(waveNumberStepBinding,
                                 static_cast<float>(2.0 * M_PI / (double(patch.scale) * double(parameters.patchSize))));
        context.setVariableFloat(timeStepBinding, deltaSeconds);
        context.draw(PrimitiveTriangleList, 0, FullScreenPass::VertexCount);
        // The spectra are read by the transforms next.
        context.setRenderTargets(NoHandle, NoHandle);
    }
    {
        ProfileScope scope(context, "WaveSpectrum::iFFT");
        // The last argument is true for the four-channel spectra and false for the two-channel
        // one.
        transform.transform(record, pass, waveXYTarget, spectrumTextures[0], true);
        transform.transform(record, pass, waveZTarget, spectrumTextures[1], false);
        transform.transform(record, pass, waveSlopesTarget, spectrumTextures[2], true);
    }
    // Without the packing effect the phases still advance, but the outputs keep their previous
    // contents.
    if (HandleIsValid(packingEffect)) {
        ProfileScope scope(context, "WaveSpectrum::Pack");
        context.setRenderTargets(packingTarget, NoHandle);
        context.setViewport(0.0f, 0.0f, gridSize, gridSize);
        context.setEffect(packingEffect);
        context.setVariableInt(sizeMinusOneBinding, size - 1);
        // Half a texel of the patch, in metres of the patch side L.
        context.setVariableFloat(halfTexelLengthBinding, patch.sideLength / (2.0f * gridSize));
        context.setTextureByName("waveXY", 0, waveXY);
        context.setTextureByName("waveZ", 1, waveZ);
        context.setTextureByName("wavedZdu_dZdv", 2, waveSlopes);
        pass.bind(context);
        context.setInputLayout(packingInputLayout);
        context.draw(PrimitiveTriangleList, 0, FullScreenPass::VertexCount);
        // The mip chains are rebuilt from textures no longer drawn into.
        context.setRenderTargets(NoHandle, NoHandle);
        // A texture the device failed to make has no chain to rebuild.
        if (ITextures* textures = device->getTextures()) {
            for (TextureHandle texture : {wavePosition, waveDerivatives}) {
                if (HandleIsValid(texture))
                    textures->generateMipmaps(texture);
            }
        }
    }
    // The next update reads the phase texture written here: after k = 0 wrote texture 0, k = 1
    // reads texture 1 - 1 = 0.
    pingPong = 1 - pingPong;
}

// Releases what depends on the grid size. The patch and parameters are kept for regenerate, and a
// size of zero makes generate, setInitialAmplitudes and update stop early.
void WaveSpectrum::releaseGrid()
{
    ITextures* textures = device ? device->getTextures() : nullptr;
    IRenderTargets* targets = device ? device->getRenderTargets() : nullptr;
    // The handle is cleared even when the device has no interface to release it with, so a second
    // call finds nothing left to release.
    auto releaseTarget = [targets](RenderTargetHandle& target) {
        if (targets && HandleIsValid(target))
            targets->releaseRenderTarget(target);
        target = InvalidHandle;
    };
    auto releaseTexture = [textures](TextureHandle& texture) {
        if (textures && HandleIsValid(texture))
            textures->releaseTexture(texture);
        texture = InvalidHandle;
    };
    // Render targets go before the textures they were made over.
    for (RenderTargetHandle& target : dispersionTargets)
        releaseTarget(target);
    releaseTarget(packingTarget);
    releaseTarget(waveXYTarget);
    releaseTarget(waveZTarget);
    releaseTarget(waveSlopesTarget);
    for (TextureHandle& phase : phaseTextures)
        releaseTexture(phase);
    for (TextureHandle& texture : spectrumTextures)
        releaseTexture(texture);
    releaseTexture(wavePosition);
    releaseTexture(waveDerivatives);
    releaseTexture(waveXY);
    releaseTexture(waveZ);
    releaseTexture(waveSlopes);
    releaseTexture(initialAmplitudeTexture);
    seaReady = false;
    log2Size = 0;
    size = 0;
    processorUpdate.clear();
    spectrum.clear();
    initialAmplitudes.clear();
}

// Releases the grid and everything initialize made. A second call returns at once, because the
// device pointer is cleared at the end.
void WaveSpectrum::release()
{
    if (!device)
        return;
    releaseGrid();
    transform.release();
    IBuffers* buffers = device->getBuffers();
    IEffects* effects = device->getEffects();
    // The input layouts were made from the effects, so they are released first.
    for (InputLayoutHandle* layout : {&dispersionInputLayout, &packingInputLayout}) {
        if (buffers && HandleIsValid(*layout))
            buffers->releaseInputLayout(*layout);
        *layout = InvalidHandle;
    }
    for (EffectHandle* effect : {&dispersionEffect, &packingEffect}) {
        if (effects && HandleIsValid(*effect))
            effects->releaseEffect(*effect);
        *effect = InvalidHandle;
    }
    // The bindings refer to variables of the effects just released and must not be used with
    // effects loaded later.
    sizeBinding = waveNumberStepBinding = timeStepBinding = sizeMinusOneBinding = halfTexelLengthBinding =
        InvalidHandle;
    pass.release(*device);
    // Cleared last, since releaseGrid and the pass still need the device.
    device = nullptr;
}
} // namespace Varn
