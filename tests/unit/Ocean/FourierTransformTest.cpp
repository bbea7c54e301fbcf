/*
 * Checks the butterfly table of the inverse transform on the CPU and then the render passes that
 * use it on a recording device. The table is applied pass by pass to random input and compared
 * with a sum taken term by term. The device tests follow one order: the full-screen pass is
 * initialised first, because its vertex format goes into the transform's initialize, then resize
 * makes the table and targets, then transform draws one pass per power of two. Both objects are
 * released at the end, and two of the tests then expect no live object on the device.
 */
#include "Ocean/FourierTransform.h"

#include "Ocean/FullScreenPass.h"
#include "support/LogCapture.h"
#include "support/RecordingDevice.h"

#include <Varn/Terrain.h>
#include <cmath>
#include <complex>
#include <cstring>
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

// y[m] = sum over k of x[k] e^(+2 pi i k m / N), summed term by term.
std::vector<Complex> directInverseTransform(const std::vector<Complex>& x)
{
    // Takes N x N steps and shares nothing with the table, which makes it an independent
    // reference. The result is not divided by N, so the table has to leave that factor out as
    // well.
    const size_t size = x.size();
    std::vector<Complex> y(size);
    for (size_t m = 0; m < size; ++m) {
        Complex sum = 0;
        // The remainder keeps the angle below one full turn, where its rounding error stays small.
        // For N = 1024 and k = m = 1023 the product 1046529 is reduced to 1.
        for (size_t k = 0; k < size; ++k)
            sum += x[k] * std::polar(1.0, 2.0 * M_PI * double((k * m) % size) / double(size));
        y[m] = sum;
    }
    return y;
}

TEST(FourierTransform, TableAppliedPassByPassIsTheInverseTransform)
{
    // The fixed seed gives the same input on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (int log2Size = 1; log2Size <= 10; ++log2Size) {
        SCOPED_TRACE("log2 N = " + std::to_string(log2Size));
        const size_t size = size_t(1) << log2Size;
        const std::vector<FourierButterfly> table = FourierTransform::bakeTable(log2Size);
        ASSERT_EQ(table.size(), size * size_t(log2Size));
        std::vector<Complex> input(size);
        for (Complex& element : input)
            element = {value(random), value(random)};

        // Two arrays are needed: an element of one pass reads two elements of the pass before, and
        // writing in place would overwrite values that later elements still need. After each swap,
        // current holds the newest result, the final one included.
        std::vector<Complex> current = input, next(size);
        for (int pass = 0; pass < log2Size; ++pass) {
            for (size_t j = 0; j < size; ++j) {
                const FourierButterfly& entry = table[size_t(pass) * size + j];
                ASSERT_LT(entry.a, size);
                ASSERT_LT(entry.b, size);
                // The sign is already part of the weight, so both halves of a butterfly use the
                // same sum. For N = 2 the weights 1 and -1 give x[0] + x[1] and x[0] - x[1].
                next[j] = current[entry.a] + Complex(entry.wr, entry.wi) * current[entry.b];
            }
            current.swap(next);
        }
        const std::vector<Complex> expected = directInverseTransform(input);
        // The limit of 1e-12 is absolute, for inputs between -1 and 1. Weights rounded to single
        // precision, with errors near 6e-8, would not meet it.
        double worst = 0;
        for (size_t m = 0; m < size; ++m)
            worst = std::max(worst, std::abs(current[m] - expected[m]));
        EXPECT_LT(worst, 1e-12);
    }
}

TEST(FourierTransform, ResizeUploadsTheTableAndReplacesTheTargetsOfTheEarlierSize)
{
    RecordingDevice device;
    LogCapture logs;
    FullScreenPass pass;
    pass.initialize(device);
    FourierTransform transform;
    transform.initialize(device, pass.vertexFormat);
    ASSERT_TRUE(transform.resize(3));

    // The first pass of N = 8 reads bit-reversed pairs; a texel is (a, b, wr, wi) as floats.
    const Testing::DeviceObject table = device.object(transform.bakedTable);
    EXPECT_EQ(table.width, 8);
    EXPECT_EQ(table.height, 3);
    EXPECT_EQ(table.format, Format::R32G32B32A32_FLOAT);
    EXPECT_EQ(table.flags, 0u);
    ASSERT_EQ(table.bytes.size(), size_t(8 * 3 * 16));
    std::vector<float> texels(8 * 3 * 4);
    std::memcpy(texels.data(), table.bytes.data(), table.bytes.size());
    // With three bits, 1 = 001 reverses to 100 = 4, which puts 0 and 4 together first. Each pair
    // fills two neighbouring texels, once with weight 1 and once with -1.
    const std::vector<float> firstRow = {0, 4, 1, 0, 0, 4, -1, 0, 2, 6, 1, 0, 2, 6, -1, 0,
                                         1, 5, 1, 0, 1, 5, -1, 0, 3, 7, 1, 0, 3, 7, -1, 0};
    EXPECT_EQ(std::vector<float>(texels.begin(), texels.begin() + 32), firstRow);
    // Row 2, column 5: a = 1, b = 5, angle pi/4, sign -1.
    const float* entry = &texels[(2 * 8 + 5) * 4];
    // Indices are small whole numbers and exact as floats. The weight is -(cos pi/4 + i sin pi/4),
    // so both of its parts are -sqrt(1/2), compared with a tolerance for rounding.
    EXPECT_EQ(entry[0], 1.0f);
    EXPECT_EQ(entry[1], 5.0f);
    EXPECT_FLOAT_EQ(entry[2], -std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(entry[3], -std::sqrt(0.5f));

    // The handles are copied before the second resize, so that afterwards each old one can be
    // looked up and found released.
    const std::vector<Handle> firstTextures = device.liveHandles(DeviceObjectKind::Texture);
    const std::vector<Handle> firstTargets = device.liveHandles(DeviceObjectKind::RenderTarget);
    EXPECT_EQ(firstTextures.size(), 5u); // the table and two ping-pong textures per variant
    EXPECT_EQ(firstTargets.size(), 4u);

    ASSERT_TRUE(transform.resize(5));
    for (Handle handle : firstTextures)
        EXPECT_FALSE(device.isLive(handle));
    for (Handle handle : firstTargets)
        EXPECT_FALSE(device.isLive(handle));
    EXPECT_EQ(device.liveHandles(DeviceObjectKind::Texture).size(), 5u);
    EXPECT_EQ(device.object(transform.oneValue.pingPong[1]).width, 32);

    // Sizes the shift of the grid cannot take are refused, and the grid stays.
    for (int refused : {0, -1, 13, 31, 64}) {
        // Cleared for each value, so that the count of one message belongs to this refusal. The
        // refusal has to come before any shift: for a 32-bit int, shifting by -1, 31 or 64 gives
        // no valid size.
        logs.clear();
        EXPECT_FALSE(transform.resize(refused));
        EXPECT_EQ(transform.getLog2Size(), 5);
        EXPECT_EQ(logs.summaries("FourierTransform").size(), 1u) << refused;
    }

    transform.release();
    pass.release(device);
    EXPECT_EQ(device.getStatistics().totalLiveObjects(), 0u);
    EXPECT_TRUE(device.misuses().empty());
}

TEST(FourierTransform, PassesReadTheSourceThenThePreviousTargetAndEndOnTheDestination)
{
    RecordingDevice device;
    LogCapture logs;
    FullScreenPass pass;
    pass.initialize(device);
    FourierTransform transform;
    transform.initialize(device, pass.vertexFormat);
    ASSERT_TRUE(transform.resize(3));
    FrameRecord record;
    record.context = &device.immediateContext();
    const Handle source = 1000, destination = 2000; // handles of the caller, only passed on
    device.clearCalls();
    transform.transform(record, pass, destination, source, true);

    const auto& two = transform.twoValues;
    std::vector<std::string> targets, sources;
    for (const Testing::RecordedCall& call :
         device.callsNamed(std::vector<std::string>{"setRenderTargets", "setTextureByName"})) {
        // Other textures may be bound by name in the same pass, so only calls whose first argument
        // is "source" are kept.
        if (call.name == "setRenderTargets")
            targets.push_back(call.arguments);
        else if (call.arguments.rfind("\"source\"", 0) == 0)
            sources.push_back(call.arguments);
    }
    auto text = RecordingDevice::handleText;
    // N = 8 takes three passes: source to pingPong[0], that to pingPong[1], and that to the
    // destination. No pass reads the texture it writes. The last call unbinds the destination, so
    // that it can be read afterwards.
    EXPECT_EQ(targets, (std::vector<std::string>{text(two.pingPongTargets[0]) + ", NoHandle",
                                                 text(two.pingPongTargets[1]) + ", NoHandle",
                                                 text(destination) + ", NoHandle", "NoHandle, NoHandle"}));
    EXPECT_EQ(sources,
              (std::vector<std::string>{"\"source\", 1, " + text(source), "\"source\", 1, " + text(two.pingPong[0]),
                                        "\"source\", 1, " + text(two.pingPong[1])}));
    EXPECT_EQ(device.count("draw"), 3u);
    EXPECT_TRUE(logs.summaries().empty());

    transform.release();
    pass.release(device);
}

TEST(FourierTransform, MissingEffectIsReportedOnceAndDrawsNothing)
{
    struct Case
    {
        const char* failingArguments; ///< which load fails
        bool twoValues;               ///< the variant transformed
        std::vector<std::string> initializeErrors;
        std::vector<std::string> transformErrors;
    };
    // The text {} picks the load without macros, DOUBLE the other one. In the third case the
    // variant that failed is not the one transformed, so the work goes on undisturbed.
    const Case cases[] = {
        {"{}",
         false,
         {"FourierTransform:4: Error loading passRadix2x2 effect."},
         {"FourierTransform:4: The passRadix2x2 transform effect is not loaded; nothing is transformed."}},
        {"DOUBLE",
         true,
         {"FourierTransform:4: Error loading passRadix2x2Double effect."},
         {"FourierTransform:4: The passRadix2x2Double transform effect is not loaded; nothing is transformed."}},
        {"DOUBLE", false, {"FourierTransform:4: Error loading passRadix2x2Double effect."}, {}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(std::string(entry.failingArguments) + (entry.twoValues ? ", two values" : ", one value"));
        for (Failure failure : {Failure::InvalidHandle, Failure::NoHandle}) {
            RecordingDevice device;
            LogCapture logs;
            device.failCall("loadEffect", failure, 0, entry.failingArguments);
            FullScreenPass pass;
            pass.initialize(device);
            FourierTransform transform;
            transform.initialize(device, pass.vertexFormat);
            EXPECT_EQ(logs.summaries(), entry.initializeErrors);
            logs.clear();
            ASSERT_TRUE(transform.resize(4));
            FrameRecord record;
            record.context = &device.immediateContext();
            device.clearCalls();
            // Three frames against one expected message show that the error is not repeated per
            // frame. With the effect present, 3 frames of 4 passes for N = 16 give the 12 draws.
            for (int frame = 0; frame < 3; ++frame)
                transform.transform(record, pass, 2000, 1000, entry.twoValues);
            EXPECT_EQ(logs.summaries(), entry.transformErrors);
            EXPECT_EQ(device.count("draw"), entry.transformErrors.empty() ? 12u : 0u);
            transform.release();
            pass.release(device);
            EXPECT_EQ(device.getStatistics().totalLiveObjects(), 0u);
        }
    }
}
} // namespace
} // namespace Varn
