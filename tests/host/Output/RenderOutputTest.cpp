// What render writes, read back through GDAL (its own PNG and TIFF readers): the picture's bytes
// and the distances exactly as given, whatever encoding the writers choose; and the files written
// side by side report their first failure after all of them ended.

#include "host/HostTestRasters.h"

#include <Common/HostError.h>
#include <Output/ConcurrentWrites.h>
#include <Output/RenderOutput.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>

using namespace Varn::Host;
using namespace Varn::HostTest;

namespace
{
TEST(RenderOutput, FilesHoldExactlyThePixelsAndDistancesGiven)
{
    TemporaryFolder folder;
    // Noise (the worst case for a compressor and its row filters), flat runs and gradients, at a
    // width that is no multiple of any strip or block.
    const int width = 173, height = 61;
    std::mt19937 random(7);
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    std::vector<float> distances(size_t(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const size_t i = size_t(row) * width + size_t(column);
            for (int channel = 0; channel < 4; ++channel)
                rgba[i * 4 + size_t(channel)] =
                    row < 20 ? uint8_t(random()) : uint8_t(row < 40 ? 90 : column + channel);
            distances[i] = row < 10 ? std::numeric_limits<float>::quiet_NaN()
                                    : float(std::ldexp(double(random() % 100000 + 1), int(random() % 20) - 5));
        }
    }
    RenderOutput::writeColourPng(folder.file("view.png"), rgba, width, height);
    RenderOutput::writeDepthTiff(folder.file("depth.tif"), distances, width, height);
    RenderOutput::writeDepthPng(folder.file("depth.png"), distances, width, height);

    const TestRaster view = readRaster(folder.file("view.png"));
    ASSERT_EQ(view.width, width);
    ASSERT_EQ(view.height, height);
    ASSERT_EQ(view.bands, 3);
    size_t wrongBytes = 0;
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        for (size_t channel = 0; channel < 3; ++channel)
            wrongBytes += view.pixels[i * 3 + channel] != double(rgba[i * 4 + channel]) ? 1 : 0;
    }
    EXPECT_EQ(wrongBytes, 0u);

    const TestRaster depth = readRaster(folder.file("depth.tif"));
    ASSERT_EQ(depth.width, width);
    ASSERT_EQ(depth.height, height);
    ASSERT_TRUE(depth.noData.has_value());
    EXPECT_TRUE(std::isnan(*depth.noData));
    size_t wrongDistances = 0;
    for (size_t i = 0; i < distances.size(); ++i) {
        const double read = depth.pixels[i];
        wrongDistances += std::isnan(distances[i]) ? !std::isnan(read) : read != double(distances[i]);
    }
    EXPECT_EQ(wrongDistances, 0u);

    // The grey picture: sky black, the nearest distance lightest, every pixel as the scale gives it.
    const TestRaster grey = readRaster(folder.file("depth.png"));
    ASSERT_EQ(grey.bands, 1);
    float nearest = std::numeric_limits<float>::max(), farthest = 0;
    for (float distance : distances) {
        if (std::isfinite(distance)) {
            nearest = std::min(nearest, distance);
            farthest = std::max(farthest, distance);
        }
    }
    size_t wrongGrey = 0;
    for (size_t i = 0; i < distances.size(); ++i) {
        const double expected =
            std::isnan(distances[i])
                ? 0.0
                : double(std::lround(255.0 - 215.0 * (std::log(double(distances[i]) / double(nearest)) /
                                                      std::log(double(farthest) / double(nearest)))));
        wrongGrey += grey.pixels[i] != expected ? 1 : 0;
    }
    EXPECT_EQ(wrongGrey, 0u);
}

TEST(ConcurrentWrites, TheFirstFailureInOrderComesAfterEveryWriteEnded)
{
    std::atomic<int> ended{0};
    ConcurrentWrites writes(2);
    const auto sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    writes.add([&] {
        sleep();
        ++ended;
    });
    writes.add([&] {
        sleep();
        ++ended;
        throw HostError("cannot write second");
    });
    // Beyond the limit: each waits for the oldest; the second's failure is kept for wait.
    writes.add([&] {
        ++ended;
        throw std::runtime_error("cannot write third");
    });
    writes.add([&] {
        sleep();
        ++ended;
    });
    try {
        writes.wait();
        FAIL() << "no failure reported";
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(), "cannot write second");
    }
    EXPECT_EQ(ended.load(), 4);
    // Nothing left: a second wait has nothing to report.
    EXPECT_NO_THROW(writes.wait());
}
} // namespace
