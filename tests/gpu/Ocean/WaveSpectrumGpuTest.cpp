/*
 * Checks the wave textures of WaveSpectrum against references worked out here in double precision:
 * deep-water phases, a plain term-by-term Fourier transform, and the motion of wave crests. The
 * fixture builds a sea with makeSea(), a test advances it with update(), and read() brings a
 * render target back as floats for comparison. The reference side starts from frequencies() and
 * the sea's own initial amplitudes, or from the heights read back. Bounds on texture values are
 * mostly scaled by a root mean square, so they follow the size of the sea. Several tests repeat
 * their check for updates by device passes and for updates by the processor.
 */
#include "../OpenGLDeviceFixture.h"
#include "Ocean/WaveSpectrum.h"

#include <Varn/Terrain.h>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace Varn::Testing
{
namespace
{
using Complex = std::complex<double>;
using Grid = std::vector<Complex>; ///< N x N, row-major (row i, column j)

// Metres per second squared. Both the expected frequencies and the expected crest speed use it, so
// lengths here have to be in metres and times in seconds.
constexpr double Gravity = 9.80665;

// Turns a grid index into a signed wave number: the upper half of the indices stands for negative
// waves. With size 8, index 3 stays 3, index 4 stays 4 and index 5 becomes -3.
int signedIndex(int index, int size)
{
    return index > size / 2 ? index - size : index;
}

// The transform along both axes, summed term by term along each axis; sign +1 is the inverse
// (unnormalised), -1 the forward one.
Grid directTransform(const Grid& input, int size, int sign)
{
    // The factors repeat after `size` steps, so one turn of them is enough and the exponent k * m
    // is reduced modulo `size`. Looking them up also avoids calling std::polar in the inner loops.
    std::vector<Complex> twiddle(static_cast<size_t>(size));
    for (int k = 0; k < size; ++k)
        twiddle[size_t(k)] = std::polar(1.0, sign * 2.0 * M_PI * k / size);
    // The two-dimensional sum separates: the first pass transforms within each row into `rows`,
    // the second transforms the columns of that. For a 64 x 64 grid this takes 2 * 64^3 = 524288
    // terms instead of 64^4, about 16.8 million.
    Grid rows(input.size()), result(input.size());
    for (int i = 0; i < size; ++i) {
        for (int m = 0; m < size; ++m) {
            Complex sum = 0;
            for (int k = 0; k < size; ++k)
                sum += input[size_t(i) * size + k] * twiddle[size_t((k * m) % size)];
            rows[size_t(i) * size + m] = sum;
        }
    }
    for (int j = 0; j < size; ++j) {
        for (int m = 0; m < size; ++m) {
            Complex sum = 0;
            for (int k = 0; k < size; ++k)
                sum += rows[size_t(k) * size + j] * twiddle[size_t((k * m) % size)];
            result[size_t(m) * size + j] = sum;
        }
    }
    return result;
}

// Used to scale tolerances and to recover sums of squares. The list must not be empty, because the
// mean divides by its length.
double rootMeanSquare(const std::vector<double>& values)
{
    double squares = 0.0;
    for (double value : values)
        squares += value * value;
    return std::sqrt(squares / double(values.size()));
}

/// Where the per-frame work runs: passes on the device, or the processor with uploads.
enum class Route
{
    Device,
    Processor,
};
constexpr Route BothRoutes[] = {Route::Device, Route::Processor};

const char* routeName(Route route)
{
    return route == Route::Device ? "device route" : "processor route";
}

// Owns the seas a test creates and the frame record their updates are given. The helpers also form
// the reference spectrum, so device results and expectations share one index layout: row i for y,
// column j for x.
class WaveSpectrumGpuTest : public OpenGLDeviceTest
{
protected:
    void SetUp() override
    {
        OpenGLDeviceTest::SetUp();
        // The base fixture may skip the test, and a return from its SetUp() does not end this one.
        // Without this check device() and context() would be asked for after a skip.
        if (IsSkipped())
            return;
        record.device = &device();
        record.context = &context();
    }

    void TearDown() override
    {
        // The seas release what they hold before the base fixture's TearDown() runs. After a
        // skipped SetUp() the list is empty and the loop does nothing.
        for (auto& spectrum : spectra)
            spectrum->release();
        spectra.clear();
        OpenGLDeviceTest::TearDown();
    }

    /// A spectrum with a grid of 2^log2Size and the sea of `parameters`, updated by `route`.
    WaveSpectrum& makeSea(int log2Size, const WaveSpectrumParameters& parameters = {}, Route route = Route::Device)
    {
        // The list holds pointers, so the returned reference stays valid when a later call makes
        // the list grow. Tests rely on that when they keep two seas at once.
        spectra.push_back(std::make_unique<WaveSpectrum>());
        WaveSpectrum& spectrum = *spectra.back();
        spectrum.initialize(device());
        // The route is chosen before the grid is sized and the amplitudes are generated, so the
        // sea is set up for it from the start.
        spectrum.setProcessorRoute(route == Route::Processor);
        // EXPECT rather than ASSERT, since the fatal assertions of GoogleTest can only be used in
        // functions that return void.
        EXPECT_TRUE(spectrum.resize(log2Size));
        EXPECT_GT(spectrum.generate(parameters), 0.0f);
        EXPECT_EQ(takeErrors(), std::vector<std::string>());
        return spectrum;
    }

    /// Attachment `attachment` of a render target of the grid, `floats` per texel.
    std::vector<float> read(const WaveSpectrum& spectrum, RenderTargetHandle target, uint32_t attachment,
                            uint32_t floats)
    {
        context().setRenderTargets(target, NoHandle);
        const int size = spectrum.getSize();
        // A texel takes `floats` times four bytes. `floats` has to match the channels the caller
        // wants, because the returned vector is indexed with that stride.
        std::vector<float> values = bytesAs<float>(readBytes(0, 0, size, size, attachment, floats * 4));
        context().setRenderTargets(NoHandle, NoHandle);
        return values;
    }

    /// Every texel's wave frequency sqrt(g |k|), |k| from the patch side the dispersion is given.
    static std::vector<double> frequencies(const WaveSpectrum& spectrum)
    {
        const int size = spectrum.getSize();
        // Patch scale times patch size is the side length L in metres, and neighbouring wave
        // numbers lie 2 pi / L apart. The texel at (0, 0) gets frequency 0 and so never turns.
        const double step = 2.0 * M_PI / (double(spectrum.getPatchScale()) * spectrum.getParameters().patchSize);
        std::vector<double> result(size_t(size) * size);
        for (int i = 0; i < size; ++i) {
            for (int j = 0; j < size; ++j)
                result[size_t(i) * size + j] =
                    std::sqrt(Gravity * step * std::hypot(signedIndex(j, size), signedIndex(i, size)));
        }
        return result;
    }

    /// The height spectrum after `seconds`, from the amplitudes, as the dispersion forms it.
    static Grid heightSpectrum(const WaveSpectrum& spectrum, double seconds)
    {
        const int size = spectrum.getSize();
        const std::vector<double> omega = frequencies(spectrum);
        Grid result(size_t(size) * size);
        for (int i = 0; i < size; ++i) {
            for (int j = 0; j < size; ++j) {
                const size_t index = size_t(i) * size + j;
                // The texel of the opposite wave vector. The modulo keeps index 0 on itself: with
                // size 32, row 0 maps to 0, row 1 to 31 and row 16 to 16.
                const size_t mirror = size_t((size - i) % size) * size + size_t((size - j) % size);
                const Complex h0 = spectrum.initialAmplitudes[index];
                const Complex h0Mirror = spectrum.initialAmplitudes[mirror];
                const Complex turn = std::polar(1.0, omega[index] * seconds);
                // Opposite wave vectors share a frequency, so the value at the mirror texel is the
                // complex conjugate of this one, which makes the heights real. The conjugated turn
                // on h0 sends its wave along +k as time grows.
                result[index] = (h0 * std::conj(turn) + std::conj(h0Mirror) * turn) / std::sqrt(2.0);
            }
        }
        return result;
    }

    /// Updates `sea` by `seconds` and checks the packed textures against the heights' own spectrum.
    void expectDerivativesOfTheHeights(WaveSpectrum& sea, double seconds);
    /// Single waves in `sea`: their crests move along their wave vector at sqrt(g / k).
    void expectCrestsAtThePhaseSpeed(WaveSpectrum& sea);

    FrameRecord record;
    std::vector<std::unique_ptr<WaveSpectrum>> spectra;
};

// Compares the stored phases with time times frequency, both for their value within a turn and for
// staying in the range from 0 to 2 pi.
TEST_F(WaveSpectrumGpuTest, PhasesAdvanceByTheDeepWaterDispersionAndStayWrapped)
{
    WaveSpectrum& sea = makeSea(5);
    const std::vector<double> omega = frequencies(sea);
    double seconds = 0.0;
    auto expectPhases = [&](double tolerance) {
        // After an update the current phases are in the one of the two targets that pingPong does
        // not select.
        const std::vector<float> phases = read(sea, sea.dispersionTargets[1 - sea.pingPong], 0, 1);
        int wrong = 0;
        for (size_t texel = 0; texel < phases.size(); ++texel) {
            const double expected = std::fmod(seconds * omega[texel], 2.0 * M_PI);
            // The distance is taken modulo a full turn, so a stored 0.00001 and an expected
            // 6.28318 count as close. The range test is separate because this measure would accept
            // a phase that was never wrapped.
            const double difference = std::remainder(phases[texel] - expected, 2.0 * M_PI);
            const bool inRange = phases[texel] >= 0.0f && phases[texel] < float(2.0 * M_PI);
            // Each bad texel is counted, but just the first three are printed, so a broken pass
            // does not flood the log. The increment sits behind the && and runs for failing texels
            // only.
            if ((!inRange || std::abs(difference) > tolerance) && ++wrong <= 3)
                ADD_FAILURE() << "texel " << texel << " after " << seconds << " s: " << phases[texel] << " instead of "
                              << expected;
        }
        EXPECT_EQ(wrong, 0);
    };
    for (double step : {0.4, 1.7, 0.05, 3.0}) {
        sea.update(record, float(step));
        seconds += step;
        expectPhases(2e-5);
    }
    // An hour in one step and then a second at sixty frames: the phases stay in one turn, so the
    // small steps keep their precision.
    sea.update(record, 3600.0f);
    seconds += 3600.0;
    // The bound is looser because a long step magnifies the rounding of the frequency: a relative
    // error of 1e-7 at 1 rad/s gives 3.6e-4 rad after 3600 s.
    expectPhases(3e-3);
    for (int frame = 0; frame < 60; ++frame) {
        sea.update(record, 1.0f / 60.0f);
        // Adds the float value that update() receives, not the exact sixtieth, so its rounding
        // does not build up as a difference over the 60 frames.
        seconds += double(1.0f / 60.0f);
    }
    expectPhases(3e-3);
}

// Both seas come from the same parameters, so the test also needs generate() to give equal
// amplitudes for equal input.
TEST_F(WaveSpectrumGpuTest, OneUpdateOfATimeEqualsTwoOfItsHalves)
{
    for (Route route : BothRoutes) {
        SCOPED_TRACE(routeName(route));
        WaveSpectrum& once = makeSea(6, {}, route);
        WaveSpectrum& twice = makeSea(6, {}, route);
        // 2.5 and 1.25 are exact in float, so both seas reach precisely the same time and any
        // difference comes from the phases and transforms.
        once.update(record, 2.5f);
        twice.update(record, 1.25f);
        twice.update(record, 1.25f);
        for (uint32_t attachment : {0u, 1u}) {
            const std::vector<float> a = read(once, once.packingTarget, attachment, 4);
            const std::vector<float> b = read(twice, twice.packingTarget, attachment, 4);
            double squares = 0.0, worst = 0.0;
            for (size_t n = 0; n < a.size(); ++n) {
                squares += double(a[n]) * a[n];
                worst = std::max(worst, std::abs(double(a[n]) - b[n]));
            }
            const double rms = std::sqrt(squares / double(a.size()));
            EXPECT_GT(rms, 0.0);
            EXPECT_LT(worst, 1e-4 * rms) << "attachment " << attachment;
        }
    }
}

TEST_F(WaveSpectrumGpuTest, BothRoutesWriteTheSameWaveTextures)
{
    // The same sea updated by passes on the device and on the processor with uploads, over
    // uneven steps, on a small grid and on the default one: the packed textures agree to float
    // rounding of the transforms.
    WaveSpectrumParameters parameters;
    // An angle off both grid axes, so that the x and y components both carry waves.
    parameters.windDirection = 0.6f;
    for (int log2Size : {4, 8}) {
        SCOPED_TRACE("grid exponent " + std::to_string(log2Size));
        WaveSpectrum& onDevice = makeSea(log2Size, parameters, Route::Device);
        WaveSpectrum& onProcessor = makeSea(log2Size, parameters, Route::Processor);
        // The steps add up on the same two seas, so a difference in how the routes carry their
        // phases from one update to the next would show in the later rounds.
        for (float step : {0.4f, 1.0f / 60.0f, 2.5f}) {
            onDevice.update(record, step);
            onProcessor.update(record, step);
            for (uint32_t attachment : {0u, 1u}) {
                const std::vector<float> a = read(onDevice, onDevice.packingTarget, attachment, 4);
                const std::vector<float> b = read(onProcessor, onProcessor.packingTarget, attachment, 4);
                ASSERT_EQ(a.size(), b.size());
                // Components are judged one by one against their own size. A shared scale would
                // let an error in a small slope hide behind much larger heights.
                for (size_t component = 0; component < 4; ++component) {
                    double squares = 0.0, worst = 0.0;
                    for (size_t n = component; n < a.size(); n += 4) {
                        squares += double(a[n]) * a[n];
                        worst = std::max(worst, std::abs(double(a[n]) - b[n]));
                    }
                    const double rms = std::sqrt(squares / double(a.size() / 4));
                    // The fourth component of "wavePosition" is 0 on both routes.
                    EXPECT_LE(worst, 1e-5 * rms + (rms == 0.0 ? 0.0 : 1e-12))
                        << "attachment " << attachment << " component " << component << " after a step of " << step;
                }
            }
        }
    }
    // Confirms that asking for the processor really selects it. Otherwise the comparison above
    // could pass by running the device route twice.
    EXPECT_TRUE(makeSea(6, parameters, Route::Processor).usesProcessorRoute());
    EXPECT_EQ(takeErrors(), std::vector<std::string>());
}

TEST_F(WaveSpectrumGpuTest, OutputsAreRealAndAgreeWithTheSpectralDerivativesOfTheHeights)
{
    WaveSpectrumParameters parameters;
    parameters.windDirection = 0.6f;
    for (Route route : BothRoutes) {
        SCOPED_TRACE(routeName(route));
        expectDerivativesOfTheHeights(makeSea(6, parameters, route), 2.5);
    }
}

void WaveSpectrumGpuTest::expectDerivativesOfTheHeights(WaveSpectrum& sea, double seconds)
{
    sea.update(record, float(seconds));
    const int size = sea.getSize();
    const size_t count = size_t(size) * size;

    if (!sea.usesProcessorRoute()) {
        // The transforms' outputs: imaginary parts at rounding level, for the odd spectra too.
        struct Output
        {
            const char* name;
            RenderTargetHandle target;
            uint32_t floats;
        };
        for (const Output& output : {Output{"height", sea.waveZTarget, 2}, Output{"displacements", sea.waveXYTarget, 4},
                                     Output{"slopes", sea.waveSlopesTarget, 4}}) {
            // The values are complex numbers stored as pairs: two floats hold one, four floats
            // hold two, and `part` steps from pair to pair.
            const std::vector<float> values = read(sea, output.target, 0, output.floats);
            for (uint32_t part = 0; part < output.floats; part += 2) {
                std::vector<double> real(count), imaginary(count);
                for (size_t n = 0; n < count; ++n) {
                    real[n] = values[n * output.floats + part];
                    imaginary[n] = values[n * output.floats + part + 1];
                }
                double worst = 0.0;
                for (double value : imaginary)
                    worst = std::max(worst, std::abs(value));
                EXPECT_LT(worst, 1e-5 * rootMeanSquare(real)) << output.name << " value " << part / 2;
            }
        }
    }

    const std::vector<float> position = read(sea, sea.packingTarget, 0, 4);
    const std::vector<float> derivatives = read(sea, sea.packingTarget, 1, 4);
    Grid heights(count);
    std::vector<double> heightValues(count);
    for (size_t n = 0; n < count; ++n)
        heightValues[n] = position[n * 4 + 2], heights[n] = position[n * 4 + 2];

    // Parseval: the patch's squared heights are N^2 times the squared spectrum.
    double spectrumSquares = 0.0;
    // With H the spectrum and h its unnormalised inverse transform, the sum of h^2 is N^2 times
    // the sum of |H|^2. A single wave h = 2|H| cos(...) shows it: its squares sum to N^2 * 2|H|^2,
    // from the two opposite texels.
    for (const Complex& value : heightSpectrum(sea, seconds))
        spectrumSquares += std::norm(value);
    const double heightSquares = rootMeanSquare(heightValues) * rootMeanSquare(heightValues) * double(count);
    EXPECT_NEAR(heightSquares, double(count) * spectrumSquares, 1e-4 * heightSquares);

    // The derivatives from the heights' own spectrum: i k H for the slopes, i k/|k| H for the
    // displacements and i sin(k d) / d times those for their central differences over d = 2 L / N.
    const Grid spectrum = directTransform(heights, size, -1);
    const double sideLength = double(sea.getPatch().sideLength);
    const double step = 2.0 * M_PI / sideLength;
    // One texel. The difference of the neighbours one texel to either side, divided by two texels,
    // multiplies a wave exp(i k x) by i sin(k * spacing) / spacing, the factor used below.
    const double spacing = sideLength / size;
    // The six entries are in the order of `fields` further down; the loop that compares them pairs
    // the two by index.
    std::vector<Grid> expected(6, Grid(count));
    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) {
            const size_t index = size_t(i) * size + j;
            // Index N / 2 stands for both +N/2 and -N/2, so an odd factor such as i k has no
            // definite sign there. These texels stay zero in the reference, which keeps it real.
            if (i == size / 2 || j == size / 2)
                continue;
            const double kx = step * signedIndex(j, size), ky = step * signedIndex(i, size);
            const double k = std::hypot(kx, ky);
            // The mean height has no direction, and dividing by its zero length would give NaN
            // that the transform spreads over the whole field.
            if (k == 0.0)
                continue;
            // Neither direction of directTransform() is normalised, so a forward and an inverse
            // transform together scale by N^2. Dividing here undoes that.
            const Complex iH = Complex(0.0, 1.0) * spectrum[index] / double(count);
            expected[0][index] = iH * kx;     // dh/dx
            expected[1][index] = iH * ky;     // dh/dy
            expected[2][index] = iH * kx / k; // Dx
            expected[3][index] = iH * ky / k; // Dy
            expected[4][index] = Complex(0.0, std::sin(kx * spacing) / spacing) * iH * kx / k;
            expected[5][index] = Complex(0.0, std::sin(ky * spacing) / spacing) * iH * ky / k;
        }
    }
    struct Field
    {
        const char* name;
        const std::vector<float>& texels;
        int component;
    };
    const Field fields[] = {{"dh/dx", derivatives, 0}, {"dh/dy", derivatives, 1},  {"Dx", position, 0},
                            {"Dy", position, 1},       {"dDx/dx", derivatives, 2}, {"dDy/dy", derivatives, 3}};
    for (size_t field = 0; field < 6; ++field) {
        const Grid reference = directTransform(expected[field], size, +1);
        std::vector<double> want(count), error(count);
        for (size_t n = 0; n < count; ++n) {
            want[n] = reference[n].real();
            error[n] = fields[field].texels[n * 4 + size_t(fields[field].component)] - want[n];
        }
        const double rms = rootMeanSquare(want);
        EXPECT_GT(rms, 0.0) << fields[field].name;
        double worst = 0.0;
        for (double value : error)
            worst = std::max(worst, std::abs(value));
        EXPECT_LT(worst, 2e-4 * rms) << fields[field].name;
    }
}

TEST_F(WaveSpectrumGpuTest, CrestsMoveAlongTheirWaveVectorAtThePhaseSpeed)
{
    for (Route route : BothRoutes) {
        SCOPED_TRACE(routeName(route));
        expectCrestsAtThePhaseSpeed(makeSea(5, {}, route));
    }
}

void WaveSpectrumGpuTest::expectCrestsAtThePhaseSpeed(WaveSpectrum& sea)
{
    const int size = sea.getSize();
    const double sideLength = double(sea.getPatchScale()) * sea.getParameters().patchSize;
    struct Wave
    {
        // Whole waves across the patch: mj along x (columns), mi along y (rows). The list covers
        // each axis alone and diagonals with either sign.
        int mj, mi;
    };
    for (Wave wave : {Wave{3, 0}, Wave{0, 5}, Wave{-2, 3}, Wave{1, -1}}) {
        SCOPED_TRACE("wave (" + std::to_string(wave.mj) + ", " + std::to_string(wave.mi) + ")");
        std::vector<std::complex<float>> amplitudes(size_t(size) * size);
        // Negative wave numbers wrap to the upper indices: for size 32, mj = -2 goes to column 30.
        // The opposite texel stays zero, so the sea is one travelling wave rather than a standing
        // one.
        amplitudes[size_t((wave.mi + size) % size) * size + size_t((wave.mj + size) % size)] = {0.5f, 0.25f};
        ASSERT_TRUE(sea.resize(sea.getLog2Size()));
        ASSERT_TRUE(sea.regenerate());
        // Set after resize() and regenerate(), so that the single wave is what the next update
        // uses.
        sea.setInitialAmplitudes(amplitudes);
        // The crest line's position along the wave vector, from the phase of the heights' component.
        const double kx = 2.0 * M_PI / sideLength * wave.mj, ky = 2.0 * M_PI / sideLength * wave.mi;
        const double k = std::hypot(kx, ky);
        auto crestPosition = [&]() {
            const std::vector<float> position = read(sea, sea.packingTarget, 0, 4);
            Complex projection = 0;
            for (int i = 0; i < size; ++i) {
                for (int j = 0; j < size; ++j) {
                    const double x = j * sideLength / size, y = i * sideLength / size;
                    // Multiplying by exp(-i k.x) and summing over whole periods cancels the
                    // opposite component and leaves the wave's own, whose argument is arg h0 -
                    // phase.
                    projection +=
                        double(position[(size_t(i) * size + j) * 4 + 2]) * std::polar(1.0, -(kx * x + ky * y));
                }
            }
            // h = c cos(k.x - phase + arg h0): its crest sits at k.x = phase - arg h0.
            return -std::arg(projection) / k;
        };
        // A step of zero writes the textures for the new amplitudes without advancing time. Only
        // the difference from this start is used, so the initial phase does not matter.
        sea.update(record, 0.0f);
        const double start = crestPosition();
        const double seconds = 0.75;
        sea.update(record, float(seconds));
        const double speed = std::sqrt(Gravity / k); // omega / k with omega^2 = g k, in metres
        const double wavelength = 2.0 * M_PI / k;
        // The argument jumps by 2 pi, which is one wavelength in position, so the shift is folded
        // into half a wavelength either way. It is unambiguous while the wave turns less than pi
        // in the step, which at 0.75 s means a frequency below about 4.19 rad/s.
        const double moved = std::remainder(crestPosition() - start, wavelength);
        EXPECT_NEAR(moved, speed * seconds, 1e-4 * wavelength);
        // A wave running backwards would give a negative shift, so this states the direction
        // separately from the distance.
        EXPECT_GT(moved, 0.0);
    }
}

TEST_F(WaveSpectrumGpuTest, GeneratedSeaRunsDownwind)
{
    for (float direction : {0.0f, 2.2f, -1.0f}) {
        SCOPED_TRACE("wind towards " + std::to_string(direction));
        WaveSpectrumParameters parameters;
        parameters.windDirection = direction;
        // One route per direction: both are compared texel for texel above.
        WaveSpectrum& sea = makeSea(6, parameters, direction == 2.2f ? Route::Processor : Route::Device);
        const int size = sea.getSize();
        sea.update(record, 5.0f);
        const std::vector<float> before = read(sea, sea.packingTarget, 0, 4);
        sea.update(record, 3.0f);
        const std::vector<float> after = read(sea, sea.packingTarget, 0, 4);
        // The shift of the patch that best maps the earlier heights onto the later ones.
        double best = -1e300;
        int bestX = 0, bestY = 0;
        // Tries each shift from -N/2 to N/2 - 1 on both axes, treating the patch as periodic.
        // Motion of half a patch or more would be mistaken for a shorter or opposite one, so the
        // interval between the two readings has to stay short.
        for (int dy = -size / 2; dy < size / 2; ++dy) {
            for (int dx = -size / 2; dx < size / 2; ++dx) {
                double correlation = 0.0;
                for (int i = 0; i < size; ++i) {
                    // Adding `size` before the modulo keeps the index from going negative: with
                    // size 64, i = 0 and dy = -32 give row 32.
                    const size_t row = size_t((i + dy + size) % size) * size;
                    for (int j = 0; j < size; ++j)
                        correlation += double(before[(size_t(i) * size + j) * 4 + 2]) *
                                       after[(row + size_t((j + dx + size) % size)) * 4 + 2];
                }
                if (correlation > best)
                    best = correlation, bestX = dx, bestY = dy;
            }
        }
        // Rotates the shift into the wind's axes. For direction 2.2 a shift of (-2, 3) gives about
        // 3.60 along and -0.15 across, which meets both bounds.
        const double along = bestX * std::cos(direction) + bestY * std::sin(direction);
        const double across = -bestX * std::sin(direction) + bestY * std::cos(direction);
        // The peak waves' phase speed, 9.4 m/s, covers about four texels of 7 m in three seconds.
        EXPECT_GT(along, 2.0) << "shift " << bestX << ", " << bestY;
        // Allows the shift to be off the wind by up to about 27 degrees, as it is measured in
        // whole texels and the sea holds waves of many directions.
        EXPECT_LT(std::abs(across), 0.5 * along) << "shift " << bestX << ", " << bestY;
    }
}
} // namespace
} // namespace Varn::Testing
