/*
 * Checks the GPU Fourier transform against references worked out on the CPU in double precision: a
 * term-by-term sum for random grids, and closed forms for impulses and plane waves. Both tests go
 * through transformOnDevice, which packs one or two complex grids into float texels, runs the
 * transform from one target into another and unpacks what it reads back. The full-screen pass has
 * to be initialised before the transform, which takes its vertex format. Both are released before
 * the base fixture counts the objects still alive.
 */
#include "../OpenGLDeviceFixture.h"
#include "Ocean/FourierTransform.h"
#include "Ocean/FullScreenPass.h"

#include <Varn/Terrain.h>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

namespace Varn::Testing
{
namespace
{
using Complex = std::complex<double>;

/// An N x N grid of complex values, row-major (row y, column x).
using Grid = std::vector<Complex>;

// The unnormalised inverse transform along both axes, summed term by term along each axis.
Grid directInverseTransform(const Grid& input, int size)
{
    // One turn in `size` steps. The factors repeat after a turn, so the sums below look up k * m
    // modulo the size: for size 8, k = 3 and m = 5 give entry 15 % 8 = 7.
    std::vector<Complex> twiddle(static_cast<size_t>(size));
    for (int k = 0; k < size; ++k)
        twiddle[size_t(k)] = std::polar(1.0, 2.0 * M_PI * k / size);
    Grid rows(input.size()), result(input.size());
    // Summing one axis at a time takes 2 N^3 products instead of N^4: about 34 million rather than
    // 4.3 billion for N = 256.
    for (int y = 0; y < size; ++y) {
        for (int m = 0; m < size; ++m) {
            Complex sum = 0;
            for (int k = 0; k < size; ++k)
                sum += input[size_t(y) * size + k] * twiddle[size_t((k * m) % size)];
            rows[size_t(y) * size + m] = sum;
        }
    }
    // The column sums read `rows`, which already carries the transform along x. Nothing is divided
    // by N^2 afterwards, so a grid of ones gives N^2 at the origin.
    for (int x = 0; x < size; ++x) {
        for (int m = 0; m < size; ++m) {
            Complex sum = 0;
            for (int k = 0; k < size; ++k)
                sum += rows[size_t(k) * size + x] * twiddle[size_t((k * m) % size)];
            result[size_t(m) * size + x] = sum;
        }
    }
    return result;
}

class FourierTransformGpuTest : public OpenGLDeviceTest
{
protected:
    void SetUp() override
    {
        OpenGLDeviceTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // lines below would use a device that was not created.
        if (IsSkipped())
            return;
        pass.initialize(device());
        transform.initialize(device(), pass.vertexFormat);
        record.device = &device();
        record.context = &context();
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when there is no device and nothing was
        // initialised. Otherwise these releases must come before the base TearDown, which expects
        // no live objects and then destroys the device.
        if (graphicsDevice) {
            transform.release();
            pass.release(device());
        }
        OpenGLDeviceTest::TearDown();
    }

    /// Transforms one grid (one value per texel) or two (two values per texel) on the GPU.
    std::vector<Grid> transformOnDevice(const std::vector<Grid>& grids, int log2Size)
    {
        const int size = 1 << log2Size;
        const bool twoValues = grids.size() == 2;
        const int floatsPerTexel = twoValues ? 4 : 2;
        const Format format = twoValues ? Format::R32G32B32A32_FLOAT : Format::R32G32_FLOAT;
        std::vector<float> texels(size_t(size) * size * floatsPerTexel);
        // Each grid takes two neighbouring floats of a texel, real part first. With two grids,
        // texel 1 starts at float 4, and its second value lies in floats 6 and 7.
        for (size_t texel = 0; texel < size_t(size) * size; ++texel) {
            for (size_t grid = 0; grid < grids.size(); ++grid) {
                texels[texel * floatsPerTexel + grid * 2] = float(grids[grid][texel].real());
                texels[texel * floatsPerTexel + grid * 2 + 1] = float(grids[grid][texel].imag());
            }
        }
        // The transform is sized again on every call, because successive calls in one test may use
        // different grids.
        EXPECT_TRUE(transform.resize(log2Size));
        TestTarget source = makeTarget(format, size, size, texels.data());
        TestTarget destination = makeTarget(format, size, size);
        transform.transform(record, pass, destination.target, source.texture, twoValues);
        const std::vector<float> result = readFloats(destination);
        release(source);
        release(destination);
        // Unpacking mirrors the packing above, so outputs[g] belongs to grids[g] and keeps its
        // row-major order.
        std::vector<Grid> outputs(grids.size(), Grid(size_t(size) * size));
        for (size_t texel = 0; texel < outputs[0].size(); ++texel) {
            for (size_t grid = 0; grid < grids.size(); ++grid)
                outputs[grid][texel] = {result[texel * floatsPerTexel + grid * 2],
                                        result[texel * floatsPerTexel + grid * 2 + 1]};
        }
        return outputs;
    }

    FullScreenPass pass;
    FourierTransform transform;
    FrameRecord record;
};

// The inputs are rounded to floats before the reference sees them, so that only the transform's
// own error is measured.
Grid randomGrid(std::mt19937& random, int size)
{
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Grid grid(size_t(size) * size);
    // The braces fix the order of the two draws, real part first, so a given seed yields the same
    // grid everywhere the distribution does.
    for (Complex& element : grid)
        element = {value(random), value(random)};
    return grid;
}

// The sizes are 8, 64 and 256, each with one and with two values per texel. The generator is
// seeded once, so every combination gets different grids, but each run repeats them.
TEST_F(FourierTransformGpuTest, RandomGridsMatchTheDirectTransform)
{
    std::mt19937 random(2024);
    for (int log2Size : {3, 6, 8}) {
        const int size = 1 << log2Size;
        for (int values : {1, 2}) {
            SCOPED_TRACE("N = " + std::to_string(size) + ", values per texel " + std::to_string(values));
            std::vector<Grid> inputs;
            for (int grid = 0; grid < values; ++grid)
                inputs.push_back(randomGrid(random, size));
            const std::vector<Grid> outputs = transformOnDevice(inputs, log2Size);
            for (int grid = 0; grid < values; ++grid) {
                const Grid expected = directInverseTransform(inputs[size_t(grid)], size);
                double squares = 0, errorSquares = 0, worst = 0;
                for (size_t texel = 0; texel < expected.size(); ++texel) {
                    const double error = std::abs(outputs[size_t(grid)][texel] - expected[texel]);
                    squares += std::norm(expected[texel]);
                    errorSquares += error * error;
                    worst = std::max(worst, error);
                }
                // The unnormalised output grows with N, so the errors are judged against its root
                // mean square. Parts drawn from -1 to 1 have a variance of 1/3, which makes the
                // rms about N * sqrt(2/3), or 209 for N = 256; the mean error may then reach about
                // 1e-3.
                const double rms = std::sqrt(squares / double(expected.size()));
                const double rmsError = std::sqrt(errorSquares / double(expected.size()));
                EXPECT_LT(rmsError, 5e-6 * rms) << "value " << grid;
                // A single texel may be off by four times the bound of the average.
                EXPECT_LT(worst, 2e-5 * rms) << "value " << grid;
            }
        }
    }
}

TEST_F(FourierTransformGpuTest, ImpulsesAndPlaneWavesGiveTheirTransforms)
{
    const int log2Size = 5;
    const int size = 1 << log2Size;
    const double n = size;
    struct Case
    {
        const char* name;
        std::function<Complex(int x, int y)> input;
        std::function<Complex(int x, int y)> expected;
        double tolerance; ///< 0: exact
    };
    // A wave with u periods across the grid along x and v along y, evaluated at texel (x, y).
    auto wave = [n](double u, double v, int x, int y) { return std::polar(1.0, 2.0 * M_PI * (u * x + v * y) / n); };
    // The plane wave's input is the conjugate of wave (7, -2), which is wave (-7, 2). The inverse
    // transform gathers it where the exponents cancel: x = 7 and y = -2, which wraps to 32 - 2 =
    // 30. All 1024 terms add up there, hence n * n and a tolerance scaled by it.
    const Case cases[] = {
        {"impulse at the origin", [](int x, int y) { return Complex(x == 0 && y == 0 ? 1.0 : 0.0); },
         [](int, int) { return Complex(1.0); }, 0.0},
        {"constant", [](int, int) { return Complex(1.0, -2.0); },
         [n](int x, int y) { return x == 0 && y == 0 ? Complex(n * n, -2.0 * n * n) : Complex(0.0); }, 0.0},
        {"impulse at (3, 5)", [](int x, int y) { return Complex(x == 3 && y == 5 ? 2.0 : 0.0); },
         [wave](int x, int y) { return 2.0 * wave(3, 5, x, y); }, 2e-6},
        {"plane wave (-7, 2)", [wave](int x, int y) { return std::conj(wave(7, -2, x, y)); },
         [n](int x, int y) { return x == 7 && y == 30 ? Complex(n * n) : Complex(0.0); }, 1e-6 * n * n},
    };
    for (const Case& entry : cases) {
        for (int values : {1, 2}) {
            SCOPED_TRACE(std::string(entry.name) + ", values per texel " + std::to_string(values));
            Grid input(size_t(size) * size);
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x)
                    input[size_t(y) * size + x] = entry.input(x, y);
            }
            // The second value of a texel carries the first one doubled, so the halves differ.
            std::vector<Grid> inputs{input};
            if (values == 2) {
                inputs.push_back(input);
                for (Complex& element : inputs[1])
                    element *= 2.0;
            }
            const std::vector<Grid> outputs = transformOnDevice(inputs, log2Size);
            int wrong = 0;
            for (int grid = 0; grid < values; ++grid) {
                for (int y = 0; y < size; ++y) {
                    for (int x = 0; x < size; ++x) {
                        // The transform is linear, so the doubled second value must come out
                        // doubled. Its tolerance grows by the same factor.
                        const Complex want = entry.expected(x, y) * double(grid + 1);
                        const Complex have = outputs[size_t(grid)][size_t(y) * size + x];
                        const bool close = entry.tolerance == 0.0
                                               ? have == want
                                               : std::abs(have - want) <= entry.tolerance * (grid + 1);
                        // The count goes up for each bad texel, but only the first three are
                        // printed.
                        if (!close && ++wrong <= 3)
                            ADD_FAILURE() << "texel " << x << ", " << y << " of value " << grid << ": " << have
                                          << " instead of " << want;
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}
} // namespace
} // namespace Varn::Testing
