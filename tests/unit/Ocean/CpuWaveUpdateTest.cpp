/*
 * Checks the processor route of the wave simulation against slow reference sums, from the bare
 * inverse transform up to the finished texels. The reference applies the dispersion in double
 * precision and sums the Fourier series term by term, and the float results must agree with it
 * within bounds scaled to the data. Further tests run a whole spectrum on a recording device: they
 * compare the recorded calls to see which texture levels are uploaded in which order, and how a
 * refused upload moves the work to the device's own draws.
 */
#include "Ocean/CpuWaveUpdate.h"

#include "Ocean/CpuFourierTransform.h"
#include "Ocean/WaveSpectrum.h"
#include "support/LogCapture.h"
#include "support/RecordingDevice.h"

#include <Varn/Terrain.h>
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace Varn
{
namespace
{
using Complex = std::complex<double>;
using Testing::Failure;
using Testing::LogCapture;
using Testing::RecordingDevice;

// Enters only through the deep-water dispersion in directSea, angular frequency = sqrt(Gravity *
// k), so another value here would shift the phase of each wave but the one at k = 0.
constexpr double Gravity = 9.80665;

// y(m) = sum over k of x(k) e^(+2 pi i k.m / N) over both axes, summed term by term for every
// output texel: the definition, sharing nothing with the radix-2 stages.
std::vector<Complex> directInverse(const std::vector<Complex>& x, int size)
{
    std::vector<Complex> y(x.size());
    for (int mi = 0; mi < size; ++mi) {
        for (int mj = 0; mj < size; ++mj) {
            Complex sum = 0;
            for (int ki = 0; ki < size; ++ki) {
                for (int kj = 0; kj < size; ++kj) {
                    // A whole turn changes nothing, so the product is reduced modulo size before
                    // it becomes an angle. With size 16, ki = mi = 15 and kj = 0 it is 225, which
                    // leaves 1, an angle of 2 pi / 16.
                    const int turns = (ki * mi + kj * mj) % size;
                    sum += x[size_t(ki) * size + kj] * std::polar(1.0, 2.0 * M_PI * turns / size);
                }
            }
            y[size_t(mi) * size + mj] = sum;
        }
    }
    return y;
}

// Maps the upper half of a transform's indices to negative wave numbers: for size 16, index 8
// stays 8, 9 becomes -7 and 15 becomes -1. The half index keeps its positive sign, which directSea
// has to treat apart.
int signedIndex(int index, int size)
{
    return index > size / 2 ? index - size : index;
}

TEST(CpuFourierTransform, RandomGridsMatchTheDirectTransform)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    // One object serves the sizes in turn, so a resize after earlier use is covered too. The last
    // size, 2^6 = 64, is the one the refused resizes below must leave in place.
    CpuFourierTransform transform;
    for (int log2Size : {1, 2, 3, 5, 6}) {
        SCOPED_TRACE("log2 N = " + std::to_string(log2Size));
        ASSERT_TRUE(transform.resize(log2Size));
        const int size = transform.getSize();
        std::vector<Complex> input(size_t(size) * size);
        std::vector<float> real(input.size()), imaginary(input.size());
        for (size_t n = 0; n < input.size(); ++n) {
            input[n] = {value(random), value(random)};
            real[n] = float(input[n].real());
            imaginary[n] = float(input[n].imag());
            // The reference starts from the rounded floats, not from the doubles drawn, so that
            // the measured error is the transform's alone. This copy is also needed because
            // inverse() writes its result over both float arrays.
            input[n] = {double(real[n]), double(imaginary[n])};
        }
        transform.inverse(real.data(), imaginary.data());
        const std::vector<Complex> expected = directInverse(input, size);
        double worst = 0.0;
        for (size_t n = 0; n < input.size(); ++n)
            worst = std::max(worst, std::abs(Complex(real[n], imaginary[n]) - expected[n]));
        // Float rounding grows with log2 N stages over sums of N^2 terms of size 1.
        EXPECT_LT(worst, 2e-6 * size * log2Size) << "largest error";
    }
    // An exponent out of range keeps the grid.
    EXPECT_FALSE(transform.resize(0));
    EXPECT_FALSE(transform.resize(CpuFourierTransform::MaxLog2Size + 1));
    EXPECT_EQ(transform.getSize(), 64);
}

// The wave fields from the amplitudes after `seconds`, summed directly: heights, displacements
// and slopes as the device route's dispersion and packing define them.
struct DirectSea
{
    std::vector<double> height, dx, dy, slopeX, slopeY;
};

// Builds five spectra in double precision and inverts each on its own. Rows (i) run along y and
// columns (j) along x, here and in the fields returned.
DirectSea directSea(const std::vector<std::complex<float>>& h0, int size, double sideLength, double seconds)
{
    const size_t count = size_t(size) * size;
    const double step = 2.0 * M_PI / sideLength;
    std::vector<Complex> spectra[5];
    for (auto& spectrum : spectra)
        spectrum.assign(count, 0.0);
    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) {
            const size_t n = size_t(i) * size + j;
            // The texel of the wave vector -k. For size 16, row 3 pairs with 13 and row 8 with
            // itself; the outer modulo brings row 0 back to 0, where 16 would lie outside the
            // grid.
            const size_t mirror = size_t((size - i) % size) * size + size_t((size - j) % size);
            const double kx = step * signedIndex(j, size), ky = step * signedIndex(i, size);
            const double k = std::hypot(kx, ky);
            const Complex turn = std::polar(1.0, std::sqrt(Gravity * k) * seconds);
            // Adding the conjugate of the mirrored amplitude, turned the other way, makes H(-k)
            // the conjugate of H(k). The inverse transform of such a spectrum is real, which is
            // why only real parts are kept below.
            const Complex H =
                (Complex(h0[n]) * std::conj(turn) + std::conj(Complex(h0[mirror])) * turn) / std::sqrt(2.0);
            spectra[0][n] = H;
            // At index size / 2 the mirrored texel has the same signed index, so a factor kx or ky
            // does not change sign with k and the product would lose its symmetry. At k = 0 the
            // division by k is undefined. Height needs neither factor and keeps these texels.
            if (i == size / 2 || j == size / 2 || k == 0.0)
                continue;
            const Complex iH = Complex(0.0, 1.0) * H;
            spectra[1][n] = iH * kx / k;
            spectra[2][n] = iH * ky / k;
            spectra[3][n] = iH * kx;
            spectra[4][n] = iH * ky;
        }
    }
    DirectSea sea;
    // The order must match the spectra filled above: height, displacement along x and y, slope
    // along x and y.
    std::vector<double>* fields[5] = {&sea.height, &sea.dx, &sea.dy, &sea.slopeX, &sea.slopeY};
    for (int field = 0; field < 5; ++field) {
        const std::vector<Complex> values = directInverse(spectra[field], size);
        fields[field]->resize(count);
        for (size_t n = 0; n < count; ++n)
            (*fields[field])[n] = values[n].real();
    }
    return sea;
}

TEST(CpuWaveUpdate, TexelsAreTheDirectSumsOfTheDispersedSpectrumWithMeanMipLevels)
{
    const int log2Size = 4, size = 16;
    const double sideLength = 120.0;
    std::mt19937 random(3);
    std::normal_distribution<float> gaussian(0.0f, 0.1f);
    std::vector<std::complex<float>> h0(size_t(size) * size);
    for (auto& amplitude : h0)
        amplitude = {gaussian(random), gaussian(random)};

    CpuWaveUpdate update;
    ASSERT_TRUE(update.resize(log2Size));
    ASSERT_EQ(update.getLevelCount(), log2Size + 1);
    // For 120 over 16 texels, halfTexel is 120 / 32 = 3.75, half the spacing of 7.5 used for the
    // differences below.
    const float step = float(2.0 * M_PI / sideLength), halfTexel = float(sideLength / (2 * size));
    update.setSea(h0.data(), step);
    update.update(halfTexel, 1.5f);
    // Two unequal steps, 1.5 and 2.0, must add up to the single time of 3.5 given to the
    // reference, which shows that the phases carry over from one update to the next.
    update.update(halfTexel, 2.0f);
    const DirectSea sea = directSea(h0, size, sideLength, 3.5);

    const double spacing = sideLength / size;
    const float* position = update.getPositionLevel(0);
    const float* derivatives = update.getDerivativesLevel(0);
    double worst = 0.0, scale = 0.0;
    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) {
            const size_t n = size_t(i) * size + j;
            // Neighbours wrap round the edges because the patch is periodic: for j = 0 the western
            // neighbour is column 15.
            const size_t east = size_t(i) * size + (j + 1) % size, west = size_t(i) * size + (j + size - 1) % size;
            const size_t north = size_t((i + 1) % size) * size + j, south = size_t((i + size - 1) % size) * size + j;
            // Texel layout, four floats in each of the two images: dx, dy, height, 0 and then
            // slope x, slope y, change of dx along x, change of dy along y. The last two are
            // central differences of the displaced texels, not sums over the spectrum.
            const double expected[8] = {sea.dx[n],
                                        sea.dy[n],
                                        sea.height[n],
                                        0.0,
                                        sea.slopeX[n],
                                        sea.slopeY[n],
                                        (sea.dx[east] - sea.dx[west]) / (2 * spacing),
                                        (sea.dy[north] - sea.dy[south]) / (2 * spacing)};
            for (int c = 0; c < 8; ++c) {
                const double got = c < 4 ? position[n * 4 + size_t(c)] : derivatives[n * 4 + size_t(c - 4)];
                worst = std::max(worst, std::abs(got - expected[c]));
                scale = std::max(scale, std::abs(expected[c]));
            }
        }
    }
    // The bound below is relative to the largest expected value, so a sea of zeros would make the
    // comparison meaningless.
    ASSERT_GT(scale, 0.0);
    EXPECT_LT(worst, 1e-5 * scale);

    // Every mip level is the mean of the 2 x 2 texels above it, down to one texel.
    for (int level = 1; level < update.getLevelCount(); ++level) {
        const int side = size >> level;
        // Member pointers let the same check run over both images.
        for (const float* (CpuWaveUpdate::*levelOf)(int) const :
             {&CpuWaveUpdate::getPositionLevel, &CpuWaveUpdate::getDerivativesLevel}) {
            const float* above = (update.*levelOf)(level - 1);
            const float* here = (update.*levelOf)(level);
            for (int i = 0; i < side; ++i) {
                for (int j = 0; j < side; ++j) {
                    for (int c = 0; c < 4; ++c) {
                        // Reads the finer level, whose rows hold 2 * side texels of four floats.
                        // At level 1, side is 8, so row 3, column 5 starts at float (3 * 16 + 5) *
                        // 4 = 212.
                        auto at = [&](int row, int column) { return above[(size_t(row) * 2 * side + column) * 4 + c]; };
                        const float mean = (at(2 * i, 2 * j) + at(2 * i, 2 * j + 1) + at(2 * i + 1, 2 * j) +
                                            at(2 * i + 1, 2 * j + 1)) /
                                           4.0f;
                        EXPECT_NEAR(here[(size_t(i) * side + j) * 4 + c], mean, 1e-6 * scale)
                            << "level " << level << " texel " << j << ", " << i;
                    }
                }
            }
        }
    }
    // Phases have to be wrapped for this to hold: the shortest wave here, at index 8 on both axes,
    // turns by about 2.41 a second, which is 8.4 after 3.5 seconds and more than 2 pi.
    for (float phase : update.getPhases())
        EXPECT_TRUE(phase >= 0.0f && phase < float(2.0 * M_PI)) << phase;
}

// A generated spectrum on a device that reports a software rasterizer. The flag has to be set
// before initialize(), where the route is chosen, and the calls are cleared last so that a test
// sees only those of its own updates. The record points into this object, so a copy would still
// refer to the first one's device.
struct SoftwareDeviceSea
{
    SoftwareDeviceSea()
    {
        device.setSoftwareRasterizer(true);
        spectrum.initialize(device);
        EXPECT_TRUE(spectrum.usesProcessorRoute());
        EXPECT_TRUE(spectrum.resize(4));
        EXPECT_GT(spectrum.generate(WaveSpectrumParameters{}), 0.0f);
        record.device = &device;
        record.context = &device.immediateContext();
        device.clearCalls();
    }
    // Runs before the members are destroyed, so the device is still alive when the spectrum gives
    // its objects back.
    ~SoftwareDeviceSea() { spectrum.release(); }

    RecordingDevice device;
    WaveSpectrum spectrum;
    FrameRecord record;
};

TEST(WaveSpectrum, OnASoftwareRasterizerTheUpdateUploadsEveryMipLevelAndDrawsNothing)
{
    SoftwareDeviceSea sea;
    sea.spectrum.update(sea.record, 0.5f);
    // Ten uploads, both textures at each of the levels 0 to 4. The comparison filters for draws,
    // mipmap generation and target changes as well, so one such call would break the equality.
    std::vector<std::string> expected;
    for (int level = 0; level <= 4; ++level) {
        expected.push_back("updateTexture(" + RecordingDevice::handleText(sea.spectrum.wavePosition) + ", " +
                           std::to_string(level) + ")");
        expected.push_back("updateTexture(" + RecordingDevice::handleText(sea.spectrum.waveDerivatives) + ", " +
                           std::to_string(level) + ")");
    }
    EXPECT_EQ(sea.device.callTexts({"updateTexture", "draw", "generateMipmaps", "setRenderTargets"}), expected);
    EXPECT_EQ(sea.device.callTexts({"beginScope"}),
              (std::vector<std::string>{"beginScope(\"WaveSpectrum::Disperse\")", "beginScope(\"WaveSpectrum::iFFT\")",
                                        "beginScope(\"WaveSpectrum::Pack\")"}));
    EXPECT_EQ(sea.device.openScopes(), 0);
    EXPECT_EQ(sea.device.misuses(), std::vector<std::string>());

    // A device on hardware draws the passes.
    RecordingDevice hardware;
    // The recording device is left at its default here, without the software flag.
    WaveSpectrum onHardware;
    onHardware.initialize(hardware);
    EXPECT_FALSE(onHardware.usesProcessorRoute());
    onHardware.release();
}

TEST(WaveSpectrum, ARefusedUploadFallsBackToTheDeviceRouteWithOneError)
{
    SoftwareDeviceSea sea;
    LogCapture logs;
    // Going by the upload order of the test above, level 0 of both textures goes through and the
    // third upload, level 1 of wavePosition, is refused. The count of 3 below shows that no upload
    // follows it, in this update or the next.
    sea.device.failCall("updateTexture", Failure::InvalidHandle, 3);
    sea.spectrum.update(sea.record, 0.5f);
    EXPECT_FALSE(sea.spectrum.usesProcessorRoute());
    const std::string fallback =
        "The device refused the wave textures' texels; the sea is drawn by the device from now on.";
    EXPECT_EQ(logs.summaries("WaveSpectrum"), std::vector<std::string>{"WaveSpectrum:4: " + fallback});
    // The same frame is drawn by the passes, and so is the next.
    EXPECT_EQ(sea.device.count("draw"), 2u + 3u * 4u);
    sea.spectrum.update(sea.record, 0.5f);
    EXPECT_EQ(sea.device.count("updateTexture"), 3u);
    EXPECT_EQ(logs.count(fallback), 1u);
}
} // namespace
} // namespace Varn
