/*
 * Checks the sea's mathematics against independent formulas in double precision, and its handling
 * of refused input on a recording device. A requested patch size and a peak period become a patch
 * that holds a whole number of peak wavelengths. On the grid made by resize, generate fills a
 * directional spectrum, turns it into complex amplitudes with Gaussian pairs drawn from the seed,
 * and uploads these as a texture. The tests follow the order initialize, resize, generate,
 * release, and a refused resize or generate must leave the earlier sea in use.
 */
#include "Ocean/WaveSpectrum.h"

#include "support/LogCapture.h"
#include "support/RecordingDevice.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace Varn
{
namespace
{
using Testing::LogCapture;
using Testing::RecordingDevice;

// Standard gravity in metres per second squared, from which the expected wavelengths and wave
// heights are derived.
constexpr double Gravity = 9.80665;

TEST(WavePatch, IsThePowerOfTwoMultipleOfThePeakWavelengthNearestTheRequest)
{
    struct Case
    {
        float requested, peakPeriod;
        double sideLength; ///< 0: refused
    };
    // The deep-water wavelength g T^2 / (2 pi) for a period of 6 s, hence the 36.
    const double wavelength6 = 36.0 * Gravity / (2.0 * M_PI); // 56.188 m
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // The exponent is what gets rounded: 3.154 becomes 3, so 500 m turns into 8 wavelengths, and
    // 7.475 becomes 7, which gives 128. For 50 m the logarithm is about -0.17 and would round to
    // one wavelength, but the lower limit of two applies.
    const Case cases[] = {
        {500.0f, 6.0f, 8.0 * wavelength6},     // log2(500 / 56.188) = 3.154
        {10000.0f, 6.0f, 128.0 * wavelength6}, // 7.475
        {50.0f, 6.0f, 2.0 * wavelength6},      // below two wavelengths: still two
        {1.0f, 6.0f, 2.0 * wavelength6},
        {700.0f, 10.0f, 4.0 * 100.0 * Gravity / (2.0 * M_PI)}, // 700 / 156.08 = 4.48: 2^2
        {0.0f, 6.0f, 0.0},
        {-500.0f, 6.0f, 0.0},
        {500.0f, 0.0f, 0.0},
        {500.0f, -6.0f, 0.0},
        {nan, 6.0f, 0.0},
        {500.0f, nan, 0.0},
        {infinity, 6.0f, 0.0},
        {500.0f, infinity, 0.0},
        {500.0f, 1e-30f, 0.0}, // the wavelength is no longer a float
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(std::to_string(entry.requested) + " m, " + std::to_string(entry.peakPeriod) + " s");
        WavePatch patch;
        const bool accepted = computeWavePatch(entry.requested, entry.peakPeriod, patch);
        EXPECT_EQ(accepted, entry.sideLength > 0.0);
        // A refused request has no patch to compare.
        if (!accepted)
            continue;
        EXPECT_NEAR(patch.sideLength, entry.sideLength, 1e-5 * entry.sideLength);
        // The scale is the ratio of the side obtained to the side requested, such as 449.50 / 500
        // = 0.899.
        EXPECT_NEAR(patch.scale, entry.sideLength / entry.requested, 1e-5 * entry.sideLength / entry.requested);
    }
    WavePatch example;
    ASSERT_TRUE(computeWavePatch(500.0f, 6.0f, example));
    EXPECT_NEAR(example.peakWavelength, 56.188f, 1e-3f);
    EXPECT_NEAR(example.sideLength, 449.50f, 1e-2f);
    EXPECT_NEAR(example.scale, 0.89901f, 1e-5f);
}

TEST(WaveSpreading, NormalisationMakesTheSpreadingIntegrateToOne)
{
    // The series is asymptotic: good to a few thousandths near s = 0, far better above 1.
    struct Case
    {
        float exponent;
        // Allowed distance of the integral from 1, wider for small exponents where the series is
        // poorer.
        double tolerance;
    };
    const Case cases[] = {{0.0f, 2e-2},  {0.2f, 1e-2},  {1.0f, 2e-4},  {2.5f, 1e-5},
                          {9.76f, 1e-5}, {40.0f, 1e-5}, {300.0f, 1e-5}};
    for (const Case& entry : cases) {
        // The factor is tested by its purpose: multiplied by the integral of cos(angle / 2)^(2 s)
        // over a full turn it must give 1. For s = 0 the integrand is 1 and the integral 2 pi, so
        // the factor must be near 1 / (2 pi).
        const double normalisation = spreadingNormalisation(entry.exponent);
        // Simpson's rule over a full turn, in double.
        const int intervals = 20000;
        const double step = 2.0 * M_PI / intervals;
        double integral = 0.0;
        for (int n = 0; n <= intervals; ++n) {
            const double angle = -M_PI + n * step;
            // Weights run 1, 4, 2, 4, ..., 4, 1, and the sum is multiplied by step / 3 after the
            // loop.
            const double weight = (n == 0 || n == intervals) ? 1.0 : (n % 2 ? 4.0 : 2.0);
            // At the ends of the turn the cosine is zero and may round to a tiny negative number;
            // pow of that with a fractional exponent would be NaN, so it is cut off at 0.
            integral += weight * std::pow(std::max(std::cos(angle / 2.0), 0.0), 2.0 * entry.exponent);
        }
        integral *= normalisation * step / 3.0;
        EXPECT_NEAR(integral, 1.0, entry.tolerance) << "s = " << entry.exponent;
    }
}

/// A wave spectrum on a recording device with a grid of 2^log2Size.
struct SpectrumOnRecordingDevice
{
    explicit SpectrumOnRecordingDevice(int log2Size)
    {
        spectrum.initialize(device);
        // A fatal assertion cannot be used in a constructor, so a failed resize is recorded and
        // the test goes on.
        EXPECT_TRUE(spectrum.resize(log2Size));
    }
    // The spectrum gives its objects back while the device still exists, as members are destroyed
    // after this body.
    ~SpectrumOnRecordingDevice() { spectrum.release(); }

    RecordingDevice device;
    WaveSpectrum spectrum;
};

TEST(WaveSpectrum, SignificantWaveHeightIsThatOfTheFullyDevelopedSea)
{
    // 4 sqrt(m0) of S(w) = 0.0081 g^2 / w^5 exp(-1.25 (wp / w)^4) is 0.161 g / wp^2; the grid
    // misses the waves shorter than its Nyquist wave number.
    struct Case
    {
        int log2Size;
        float peakPeriod;
        double tolerance;
    };
    const Case cases[] = {{6, 6.0f, 0.04}, {8, 6.0f, 0.01}, {9, 6.0f, 0.01}, {8, 9.0f, 0.01}};
    for (const Case& entry : cases) {
        SCOPED_TRACE("N = " + std::to_string(1 << entry.log2Size) + ", Tp = " + std::to_string(entry.peakPeriod));
        SpectrumOnRecordingDevice ocean(entry.log2Size);
        WaveSpectrumParameters parameters;
        parameters.peakPeriod = entry.peakPeriod;
        // The return value is one over the undirected sum, and 0 stands for refusal.
        const float reciprocalSum = ocean.spectrum.generate(parameters);
        ASSERT_GT(reciprocalSum, 0.0f);
        // With A = 0 the spectrum was divided by its undirected sum: multiplying back by the sum and
        // by the wave vector cell gives the variance per cell in square metres.
        const double cell = std::pow(2.0 * M_PI / ocean.spectrum.getPatch().sideLength, 2.0);
        // Added in double, since the 512 by 512 grid has 262144 values of very different size.
        double variance = 0.0;
        for (float value : ocean.spectrum.spectrum)
            variance += double(value);
        variance *= cell / double(reciprocalSum);
        const double peakFrequency = 2.0 * M_PI / entry.peakPeriod;
        const double expected = 0.161 * Gravity / (peakFrequency * peakFrequency);
        // For a period of 6 s the peak frequency is 1.0472 rad/s and the expected height 1.44 m.
        // The grid of 64 is allowed 4 percent because it leaves out more of the short waves.
        EXPECT_NEAR(4.0 * std::sqrt(variance), expected, entry.tolerance * expected);
    }
}

TEST(WaveSpectrum, EnergyLiesInTheWindDirectionAndTheSeedChoosesTheSea)
{
    SpectrumOnRecordingDevice ocean(6);
    // The directions include one beyond pi and a negative one, so an angle need not lie within a
    // half turn of zero.
    for (float direction : {0.0f, 1.5707964f, 2.0f, -2.5f, 4.0f, 3.1415927f}) {
        WaveSpectrumParameters parameters;
        parameters.windDirection = direction;
        ASSERT_GT(ocean.spectrum.generate(parameters), 0.0f);
        const int size = ocean.spectrum.getSize();
        double x = 0.0, y = 0.0;
        for (int i = 0; i < size; ++i) {
            for (int j = 0; j < size; ++j) {
                // Indices above the middle stand for negative wave numbers, in the order of a
                // Fourier transform: with a size of 64, index 63 is -1 and 32 stays 32. Columns j
                // run along x and rows i along y.
                const double mj = j > size / 2 ? j - size : j, mi = i > size / 2 ? i - size : i;
                const double length = std::hypot(mj, mi);
                // The zero wave vector has no direction, and dividing by its length would give
                // NaN.
                if (length == 0.0)
                    continue;
                const double value = ocean.spectrum.spectrum[size_t(i) * size + j];
                x += value * mj / length;
                y += value * mi / length;
            }
        }
        // The sine and cosine wrap the difference into a half turn either side of zero. For a
        // direction of 4.0 the inner atan2 gives about -2.283; the plain difference would be
        // -6.283, a full turn, and the wrapped one is 0.
        EXPECT_NEAR(std::atan2(std::sin(std::atan2(y, x) - direction), std::cos(std::atan2(y, x) - direction)), 0.0,
                    2e-3)
            << "wind towards " << direction;
    }

    WaveSpectrumParameters parameters;
    ocean.spectrum.generate(parameters);
    // A copy, because the next generate overwrites the amplitudes.
    const std::vector<std::complex<float>> seed42 = ocean.spectrum.initialAmplitudes;
    parameters.seed = 43;
    ocean.spectrum.generate(parameters);
    EXPECT_NE(ocean.spectrum.initialAmplitudes, seed42);
    parameters.seed = 42;
    ocean.spectrum.generate(parameters);
    // The sequence starts afresh from the seed in each generate, so returning to 42 gives the same
    // bits whatever was generated in between.
    EXPECT_EQ(ocean.spectrum.initialAmplitudes, seed42);
}

// An independent minimal standard generator with the Box-Muller transform, in double.
struct ReferencePairs
{
    explicit ReferencePairs(uint64_t seed) : state(seed) {}
    void next(double& first, double& second)
    {
        // The factor is below 2^16 and the state below 2^31, so the product fits easily into 64
        // bits before the remainder is taken.
        const uint64_t t = state * 48271 % 2147483647;
        const uint64_t u = t * 48271 % 2147483647;
        state = u;
        // With t between 1 and 2^31 - 2, adding 1 and dividing by 2^31 keeps the argument above 0
        // and below 1, so the logarithm is finite and the root real.
        const double radius = std::sqrt(-2.0 * std::log(double(t + 1) / 2147483648.0));
        const double angle = double(u) / 2147483647.0 * 2.0 * M_PI;
        first = radius * std::cos(angle);
        second = radius * std::sin(angle);
    }
    uint64_t state;
};

TEST(WaveSpectrum, AmplitudesFollowTheFixedRandomSequence)
{
    // The first two draws from 42: 42 * 48271 = 2027382, then 2027382 * 48271 mod (2^31 - 1).
    GaussianPairs pairs(42);
    float first = 0.0f, second = 0.0f;
    pairs.next(first, second);
    // A pair uses two draws, and the state left behind is the second of them.
    EXPECT_EQ(pairs.getState(), 1226992407u);
    const double radius = std::sqrt(-2.0 * std::log(2027383.0 / 2147483648.0));
    const double angle = 1226992407.0 / 2147483647.0 * 2.0 * M_PI;
    EXPECT_NEAR(first, radius * std::cos(angle), 2e-6);
    EXPECT_NEAR(second, radius * std::sin(angle), 2e-6);
    EXPECT_NEAR(first, -3.36342, 1e-5);
    EXPECT_NEAR(second, -1.61803, 1e-5);
    EXPECT_EQ(GaussianPairs(0).getState(), 1u); // the generator cannot leave 0

    for (uint32_t seed : {42u, 7u, 2000000000u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SpectrumOnRecordingDevice ocean(4);
        WaveSpectrumParameters parameters;
        parameters.seed = seed;
        ASSERT_GT(ocean.spectrum.generate(parameters), 0.0f);
        ReferencePairs reference(seed);
        const std::vector<float>& spectrum = ocean.spectrum.spectrum;
        // One pair is drawn for each grid cell in storage order, so a cell's random numbers depend
        // on its index and the seed. Skipping a draw for one cell would shift the sequence for
        // those after it.
        for (size_t n = 0; n < spectrum.size(); ++n) {
            double g1 = 0.0, g2 = 0.0;
            reference.next(g1, g2);
            // The real and imaginary parts share the energy equally, half the spectrum value each,
            // so their expected squares add up to it.
            const double amplitude = std::sqrt(spectrum[n] * 0.5);
            const std::complex<float> value = ocean.spectrum.initialAmplitudes[n];
            // The tolerance grows with the amplitude, so a cell without energy must have an
            // amplitude of exactly zero.
            ASSERT_NEAR(value.real(), amplitude * g1, 1e-5 * amplitude * (1.0 + std::abs(g1))) << n;
            ASSERT_NEAR(value.imag(), amplitude * g2, 1e-5 * amplitude * (1.0 + std::abs(g2))) << n;
        }
        // The texture holds the same values, named for debugging tools.
        const Testing::DeviceObject texture = ocean.device.object(ocean.spectrum.initialAmplitudeTexture);
        EXPECT_EQ(texture.debugName, "Initial spectrum instance.");
        EXPECT_EQ(texture.format, Format::R32G32_FLOAT);
        EXPECT_EQ(texture.flags, 0u);
        // Two floats take eight bytes per texel.
        ASSERT_EQ(texture.bytes.size(), spectrum.size() * 8);
        EXPECT_EQ(std::memcmp(texture.bytes.data(), ocean.spectrum.initialAmplitudes.data(), texture.bytes.size()), 0);
    }
}

TEST(WaveSpectrum, RefusedOptionsKeepThePreviousSea)
{
    SpectrumOnRecordingDevice ocean(5);
    LogCapture logs;
    WaveSpectrumParameters good;
    const float reciprocalSum = ocean.spectrum.generate(good);
    ASSERT_GT(reciprocalSum, 0.0f);
    const std::vector<float> spectrum = ocean.spectrum.spectrum;
    const TextureHandle amplitudes = ocean.spectrum.initialAmplitudeTexture;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Nine copies of accepted parameters, each with one field spoilt, so a refusal can be traced
    // to that field.
    std::vector<WaveSpectrumParameters> refused(9, good);
    refused[0].patchSize = 0.0f;
    refused[1].patchSize = -10.0f;
    refused[2].peakPeriod = 0.0f;
    refused[3].peakPeriod = -6.0f;
    refused[4].patchSize = nan;
    refused[5].peakPeriod = infinity;
    refused[6].windDirection = nan;
    refused[7].windSpeed = infinity;
    refused[8].peakPeriod = 1e15f; // the longest waves' energy is no longer a float
    for (const WaveSpectrumParameters& parameters : refused) {
        logs.clear();
        // Besides returning 0, a refusal logs one message and leaves the spectrum, the texture and
        // the parameters of the last accepted sea as they were.
        EXPECT_EQ(ocean.spectrum.generate(parameters), 0.0f);
        EXPECT_EQ(logs.summaries("WaveSpectrum").size(), 1u);
        EXPECT_EQ(ocean.spectrum.spectrum, spectrum);
        EXPECT_EQ(ocean.spectrum.initialAmplitudeTexture, amplitudes);
        EXPECT_TRUE(ocean.device.isLive(amplitudes));
        EXPECT_EQ(ocean.spectrum.getParameters().patchSize, good.patchSize);
    }
    // The log is cleared in each round, so this is the message for the last entry, the period of
    // 1e15.
    EXPECT_NE(logs.summaries("WaveSpectrum").back().find("check failed"), std::string::npos)
        << logs.summaries("WaveSpectrum").back();
    // With an amplitude scale the spectrum is scaled by it instead of by 1 / sum.
    WaveSpectrumParameters scaled = good;
    scaled.amplitudeScale = 2.0f;
    // The returned reciprocal sum does not depend on the amplitude scale.
    EXPECT_EQ(ocean.spectrum.generate(scaled), reciprocalSum);
    // The earlier values were multiplied by the reciprocal sum; dividing by it recovers the
    // unscaled value, and the scale of 2 doubles that.
    EXPECT_NEAR(ocean.spectrum.spectrum[5], 2.0f * spectrum[5] / reciprocalSum, 1e-6f * spectrum[5] / reciprocalSum);
}

TEST(WaveSpectrum, GridIsRefusedBeyondItsExponentsAndTheDevicesLargestTexture)
{
    SpectrumOnRecordingDevice ocean(5);
    LogCapture logs;
    // The largest texture of 64 admits an exponent of 6, while 7 would need 128 and is refused for
    // this device.
    ocean.device.setMaxTextureSize(64);
    WaveSpectrumParameters parameters;
    ASSERT_GT(ocean.spectrum.generate(parameters), 0.0f);
    const std::vector<Handle> textures = ocean.device.liveHandles(DeviceObjectKind::Texture);
    for (int exponent : {0, -3, 7, 12, 13, 40}) {
        logs.clear();
        EXPECT_FALSE(ocean.spectrum.resize(exponent)) << exponent;
        EXPECT_EQ(logs.summaries().size(), 1u) << exponent;
        EXPECT_EQ(ocean.spectrum.getLog2Size(), 5);
        EXPECT_TRUE(ocean.spectrum.hasSea());
        EXPECT_EQ(ocean.device.liveHandles(DeviceObjectKind::Texture), textures);
    }
    // A grid the device holds replaces every texture and target of the earlier one.
    const std::vector<Handle> targets = ocean.device.liveHandles(DeviceObjectKind::RenderTarget);
    ASSERT_TRUE(ocean.spectrum.resize(6));
    for (Handle handle : textures)
        EXPECT_FALSE(ocean.device.isLive(handle));
    for (Handle handle : targets)
        EXPECT_FALSE(ocean.device.isLive(handle));
    // A resize drops the sea with the old textures, so one must be generated before the new grid
    // is of use.
    EXPECT_FALSE(ocean.spectrum.hasSea());
    // Takes no parameters: the sea is made again from those kept from the last generate.
    EXPECT_TRUE(ocean.spectrum.regenerate());
    EXPECT_EQ(ocean.device.object(ocean.spectrum.initialAmplitudeTexture).width, 64);
    // The helper's destructor releases the spectrum again, so release has to allow a second call.
    ocean.spectrum.release();
    EXPECT_EQ(ocean.device.getStatistics().totalLiveObjects(), 0u);
    EXPECT_TRUE(ocean.device.misuses().empty());
}
} // namespace
} // namespace Varn
