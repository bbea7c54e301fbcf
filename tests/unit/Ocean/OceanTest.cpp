/*
 * Runs the ocean's pre-render step on test devices and checks what it asks of them. Options go in
 * first, each preRender compares them with what is in use, and the recorded calls and log messages
 * show whether the grid, the sea, both or neither was remade. One test uses a silent device and an
 * allocation counter to show that settled frames leave the heap alone. The last fixture goes
 * through the terrain's exported functions, where the ocean stays idle until a frame record
 * requests it.
 */
#include "Ocean/Ocean.h"

#include "support/AllocationCounter.h"
#include "support/LevelSource.h"
#include "support/LogCapture.h"
#include "support/RecordingDevice.h"
#include "support/SilentDevice.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <Varn/Foundation/Clock.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Varn
{
namespace
{
using Testing::LogCapture;
using Testing::RecordingDevice;

/// Installs a manual clock for the life of the object.
struct ManualTime
{
    // The clock member is initialized before this body runs, although it is declared below, so the
    // pointer installed here is already valid.
    ManualTime() { Clock::setCurrent(clock); }
    // The current clock is process-wide; passing null puts the steady clock back for the tests
    // that follow.
    ~ManualTime() { Clock::setCurrent(nullptr); }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000.0);
};

// One ocean and one options object live through all the steps, so each row builds on the rows
// above it and their order matters.
TEST(Ocean, RebuildsTheGridAndTheSeaOnlyWhenTheirOptionsChange)
{
    ManualTime time;
    RecordingDevice device;
    LogCapture logs;
    Ocean ocean;
    ocean.initialize(device);
    FrameRecord record;
    record.device = &device;
    record.context = &device.createContext("frame");
    OceanOptions options;
    options.gridExponent = 5;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Step
    {
        const char* change;
        std::function<void(OceanOptions&)> apply;
        int resizes;     ///< grids made
        int seas;        ///< seas uploaded
        size_t errors;   ///< messages of the step
        int log2Size;    ///< the grid afterwards
        float patchSize; ///< of the sea afterwards
    };
    // A refusal is logged when the options change, not on each frame: the row after a refused grid
    // repeats it and expects 0 messages. Grid and sea are judged separately. In "grid with the
    // refused patch" the patch size is still NaN, so the grid goes to exponent 5 while the sea
    // keeps 800.
    const Step steps[] = {
        {"first frame", [](OceanOptions&) {}, 1, 1, 0, 5, 500.0f},
        {"nothing", [](OceanOptions&) {}, 0, 0, 0, 5, 500.0f},
        {"an option the sea does not read", [](OceanOptions& o) { o.reserved = 1.0f; }, 0, 0, 0, 5, 500.0f},
        {"patch size", [](OceanOptions& o) { o.patchSize = 800.0f; }, 0, 1, 0, 5, 800.0f},
        {"peak period", [](OceanOptions& o) { o.peakPeriod = 8.0f; }, 0, 1, 0, 5, 800.0f},
        {"grid", [](OceanOptions& o) { o.gridExponent = 4; }, 1, 1, 0, 4, 800.0f},
        {"grid too large", [](OceanOptions& o) { o.gridExponent = 13; }, 0, 0, 1, 4, 800.0f},
        {"the same grid again", [](OceanOptions&) {}, 0, 0, 0, 4, 800.0f},
        {"grid of one", [](OceanOptions& o) { o.gridExponent = 0; }, 0, 0, 1, 4, 800.0f},
        {"patch size not a number", [nan](OceanOptions& o) { o.patchSize = nan; }, 0, 0, 1, 4, 800.0f},
        {"the same again", [](OceanOptions&) {}, 0, 0, 0, 4, 800.0f},
        // A new grid with refused options gets the sea of the last accepted ones.
        {"grid with the refused patch", [](OceanOptions& o) { o.gridExponent = 5; }, 1, 1, 1, 5, 800.0f},
        {"negative peak period",
         [](OceanOptions& o) {
             // A valid patch size set together with a bad period is held back too: the sea stays
             // at 800 here and takes 300 in the next row, once the period is valid.
             o.patchSize = 300.0f;
             o.peakPeriod = -1.0f;
         },
         0, 0, 1, 5, 800.0f},
        {"accepted again", [](OceanOptions& o) { o.peakPeriod = 5.0f; }, 0, 1, 0, 5, 300.0f},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply(options);
        // Options are handed over in every step, changed or not, so a row expecting no work shows
        // that equal values are recognized.
        ocean.setOptions(options);
        device.clearCalls();
        logs.clear();
        // 0.125 is exact in binary, so the step passed to the shader can be matched as text
        // further down.
        time.clock->advance(0.125);
        ocean.preRender(record);
        // Making one grid takes three createRenderTargets calls, hence the factor.
        EXPECT_EQ(int(device.count("createRenderTargets")), 3 * step.resizes);
        // Each sea upload names one object, which makes setDebugName a count of uploads.
        EXPECT_EQ(int(device.count("setDebugName")), step.seas);
        EXPECT_EQ(logs.summaries().size(), step.errors) << ::testing::PrintToString(logs.summaries());
        const WaveSpectrum& spectrum = ocean.getSpectrum();
        EXPECT_EQ(spectrum.getLog2Size(), step.log2Size);
        ASSERT_TRUE(spectrum.hasSea());
        EXPECT_EQ(spectrum.getParameters().patchSize, step.patchSize);
        // Every frame advances the sea by the clock's step: dispersion, three transforms, packing.
        EXPECT_EQ(int(device.count("draw")), 1 + 3 * step.log2Size + 1);
        bool stepSet = false;
        for (const Testing::RecordedCall& call : device.callsNamed("setVariableFloat")) {
            // The recorded arguments begin with the handle as "#" and a number; substr(1) drops
            // the "#" and stoull stops at the comma. The handle then leads to the name it was
            // bound under.
            if (device.bindingName(Handle(std::stoull(call.arguments.substr(1)))).find("\"dt\"") != std::string::npos)
                stepSet = call.arguments.find(", 0.125") != std::string::npos;
        }
        EXPECT_TRUE(stepSet) << ::testing::PrintToString(device.callTexts({"setVariableFloat"}));
    }
    EXPECT_EQ(device.openScopes(), 0);
    // Release has to come before the live-object count, which would otherwise include the ocean's
    // own targets and buffers.
    ocean.release();
    EXPECT_EQ(device.getStatistics().totalLiveObjects(), 0u);
    EXPECT_TRUE(device.misuses().empty());
}

TEST(Ocean, SteadyFramesAllocateNothing)
{
    LogCapture logs;
    Testing::SilentDevice device;
    Ocean ocean;
    ocean.initialize(device);
    OceanOptions options;
    options.gridExponent = 6;
    ocean.setOptions(options);
    FrameRecord record;
    record.device = &device;
    record.context = &device;
    // Warm-up frames: the grid and sea are created here, before the counter exists.
    for (int frame = 0; frame < 3; ++frame)
        ocean.preRender(record);
    const uint64_t drawsBefore = device.draws;
    Testing::AllocationCounter counter;
    for (int frame = 0; frame < 20; ++frame)
        ocean.preRender(record);
    EXPECT_EQ(counter.count(), 0u);
    // 20 frames of 20 draws each, 400 in all, prove that the frames without allocations still did
    // their full work.
    EXPECT_EQ(device.draws - drawsBefore, 20u * (1 + 3 * 6 + 1));
    ocean.release();
}

// Leaves the terrain's setup to build(), so that a test can set ocean options on a terrain that
// has no parameters or height source yet.
class TerrainOcean : public Testing::TerrainFixture
{
protected:
    void build()
    {
        height = Testing::LevelSource::pyramid(3, 4, 4, 16);
        ClipmapParameters parameters;
        parameters.clipmapSize = 31;
        terrainSetParameters(terrain, &parameters);
        terrain->setRasterSources(height, {});
        terrainUpdate(terrain);
        // With entry 11 at -1 and entry 15 at 0, w becomes minus the view-space z, as a
        // perspective projection needs; 1.7320508 is 1 / tan(30 degrees).
        record.projectionMatrix[5] = 1.7320508f;
        record.projectionMatrix[11] = -1.0f;
        record.projectionMatrix[15] = 0.0f;
        // Clearing comes last so that calls and messages of the setup do not count in the test.
        device.clearCalls();
        logs.clear();
    }
    std::shared_ptr<Testing::LevelSource> height;
};

TEST_F(TerrainOcean, OptionsReachTheOceanAndTheRequestedOceanRunsInEveryPreRender)
{
    OceanOptions options;
    options.gridExponent = 4;
    options.patchSize = 321.0f;
    options.bindImagery = 0;
    oceanSetOptions(terrain, &options);
    // Compares the stored options byte for byte, which also covers fields not set above.
    EXPECT_EQ(std::memcmp(&internals(terrain).ocean.getOptions(), &options, OceanOptionsSize), 0);
    build();

    terrainPreRender(terrain, &record);
    EXPECT_EQ(device.count("createRenderTargets"), 0u) << "no ocean before the host asks for one";
    record.oceanRequested = 1;
    terrainPreRender(terrain, &record);
    EXPECT_EQ(internals(terrain).ocean.getSpectrum().getLog2Size(), 4);
    EXPECT_EQ(internals(terrain).ocean.getSpectrum().getParameters().patchSize, 321.0f);
    // Once requested, the ocean stays on.
    record.oceanRequested = 0;
    // Drops the frame that created the grid, leaving just the calls of the frame without a
    // request: 1 + 12 + 1 = 14 draws.
    device.clearCalls();
    terrainPreRender(terrain, &record);
    EXPECT_EQ(device.count("draw"), size_t(1 + 3 * 4 + 1));
    const std::vector<std::string> scopes = device.callTexts({"beginScope"});
    EXPECT_NE(std::find(scopes.begin(), scopes.end(), "beginScope(\"Ocean::preRender\")"), scopes.end());
    // The host's render target is restored after the ocean's passes.
    const std::vector<std::string> targets = device.callTexts({"setRenderTargets"});
    ASSERT_FALSE(targets.empty());
    // Only the final binding is compared, since the passes before it may bind targets of their
    // own.
    EXPECT_EQ(targets.back(), "setRenderTargets(" + RecordingDevice::handleText(record.colorTarget) + ", " +
                                  RecordingDevice::handleText(record.depthStencilTarget) + ")");
    EXPECT_TRUE(logs.summaries("WaveSpectrum").empty());
}
} // namespace
} // namespace Varn
