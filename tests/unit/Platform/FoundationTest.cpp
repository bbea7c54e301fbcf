/*
 * Checks logging, timers and the size lookups for texel formats and vertex layouts. The log sink
 * and the current clock are shared by the whole process, so tests that replace them directly put
 * the default back before they end. Timer tests use a manual clock where exact values are expected
 * and compare only the order of readings on the steady clock.
 */
#include "support/LogCapture.h"

#include <Varn/Foundation/Clock.h>
#include <Varn/Foundation/Log.h>
#include <Varn/Foundation/Timer.h>
#include <Varn/Rendering/Format.h>
#include <Varn/Rendering/VertexFormat.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
const Log testLog("FoundationTest");

TEST(Log, FormatsMessagesAndHandsThemToTheSink)
{
    LogCapture logs;
    VARN_LOG(testLog, Log::Warning, "Tile %d, %d at %.1f.", 3, -4, 2.5);
    const std::string longText(3000, 'x');
    // Passes file and line by hand instead of through the macro; the 3000 characters show that
    // long messages are not cut.
    testLog.logFileLine("somewhere.cpp", 12, Log::Error, "%s!", longText.c_str());

    std::vector<CapturedMessage> messages = logs.messages();
    ASSERT_EQ(messages.size(), 2u);
    // A summary joins the log's name, the category's number (3 for a warning) and the text.
    EXPECT_EQ(messages[0].summary(), "FoundationTest:3: Tile 3, -4 at 2.5.");
    EXPECT_NE(messages[0].file.find("FoundationTest.cpp"), std::string::npos);
    EXPECT_GT(messages[0].line, 0);
    EXPECT_EQ(messages[1].text, longText + "!");
    EXPECT_EQ(messages[1].file, "somewhere.cpp");
    EXPECT_EQ(messages[1].line, 12);
    EXPECT_EQ(messages[1].category, Log::Error);
}

TEST(Log, SinkTakesMessagesFromSeveralThreadsWhole)
{
    LogCapture logs;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([thread] {
            for (int i = 0; i < 100; ++i)
                VARN_LOG(testLog, Log::Information, "thread %d message %d", thread, i);
        });
    }
    // Joining first makes sure that all 4 * 100 messages have arrived before they are counted.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(logs.messages().size(), 400u);
    EXPECT_EQ(logs.count("thread 2 message 99"), 1u);
}

TEST(Log, AThrowingSinkLosesNoMessageAndLetsNothingThrough)
{
    static const Log log("Thrower");
    Log::setSink([](const LogMessage&) { throw std::runtime_error("sink full"); });
    // When the sink throws, the message goes to stderr instead, so that stream is captured around
    // the call.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(VARN_LOG(log, Log::Error, "lost? %d", 3));
    const std::string written = testing::internal::GetCapturedStderr();
    Log::resetSink();
    EXPECT_NE(written.find("[Thrower] error: lost? 3"), std::string::npos) << written;
    EXPECT_NE(written.find("the log sink threw an exception"), std::string::npos) << written;
}

TEST(Timer, MeasuresFromItsLastStart)
{
    Timer older;
    // Spins until the steady clock has visibly moved, so that the two timers get distinct start
    // times.
    while (older.elapsedSeconds() <= 0.0) {
    }
    Timer newer;
    double newerElapsed = newer.elapsedSeconds();
    EXPECT_GE(newerElapsed, 0.0);
    EXPECT_LE(newerElapsed, older.elapsedSeconds());
    // Restarting makes this timer the younger one, which reverses the comparison.
    older.start();
    EXPECT_LE(older.elapsedSeconds(), newer.elapsedSeconds());
}

TEST(Timer, ReadsAManualClockExactlyAndTakesAnInstalledClockAtItsNextStart)
{
    auto clock = std::make_shared<ManualClock>(100.0);
    Timer own(clock);
    clock->advance(0.25);
    EXPECT_EQ(own.elapsedSeconds(), 0.25);
    clock->set(99.0); // a manual clock never runs backwards
    clock->advance(-1.0);
    EXPECT_EQ(own.elapsedSeconds(), 0.25);

    Timer process; // on the steady clock until its next start
    Clock::setCurrent(clock);
    process.start();
    // 1/30 has no exact binary form, hence the tolerance below, while 0.25 above is compared
    // exactly.
    clock->advance(1.0 / 30.0);
    EXPECT_NEAR(process.elapsedSeconds(), 1.0 / 30.0, 1e-12);
    // Constructed while the manual clock is installed, so it starts at 100.25 + 1/30 without being
    // given a clock.
    Timer later;
    clock->set(200.0);
    EXPECT_EQ(later.elapsedSeconds(), 200.0 - (100.25 + 1.0 / 30.0));

    Clock::setCurrent(nullptr);
    process.start();
    clock->advance(1000.0);
    EXPECT_LT(process.elapsedSeconds(), 1.0); // back on the steady clock
    // A timer given its own clock ignores the switch: 200 + 1000 - 100 = 1100.
    EXPECT_EQ(own.elapsedSeconds(), 1100.0);
}

TEST(Format, TableGivesBytesPerTexelOfEveryCodeTheTerrainNames)
{
    struct Case
    {
        uint16_t code;
        uint32_t bytes;
    };
    // A size of 0 marks a code that must be unknown, so one table serves both getBpp and
    // isKnownFormat.
    const Case cases[] = {{3, 3},  {4, 4},  {44, 8}, {45, 4}, {46, 8}, {47, 12}, {48, 16},
                          {59, 4}, {60, 4}, {69, 1}, {70, 1}, {78, 4}, {5, 0},   {0, 0}};
    for (Case entry : cases) {
        EXPECT_EQ(getBpp(static_cast<Format>(entry.code)), entry.bytes) << "format " << entry.code;
        EXPECT_EQ(isKnownFormat(entry.code), entry.bytes != 0) << "format " << entry.code;
    }
    EXPECT_TRUE(findFormat(Format::BC3_UNORM)->blockCompressed);
}

TEST(VertexFormat, SizeIsTheEndOfTheFurthestElement)
{
    VertexFormat grid;
    grid.add(VertexSemantic::Position, Format::R32G32_FLOAT, 0);
    EXPECT_EQ(getSize(grid), 8u);

    VertexFormat quad; // elements need not come in offset order
    quad.add(VertexSemantic::TextureCoordinate, Format::R32G32_FLOAT, 12);
    quad.add(VertexSemantic::Position, Format::R32G32B32_FLOAT, 0);
    // The texture coordinate starts at 12 and takes 8 bytes, so the end is 20 although it was
    // added first.
    EXPECT_EQ(getSize(quad), 20u);
    EXPECT_EQ(getSize(VertexFormat()), 0u);
}
} // namespace
