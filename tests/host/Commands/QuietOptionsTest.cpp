// Options that would do nothing are refused or warned about, each with its reason: ocean options
// without the ocean, a sun below the horizon, a screenshot after a script's last frame, a DEM
// without a cell to draw, more imagery layers than the terrain takes; a camera under the ground
// (also when --height-scale lifts the ground above it), imagery beside the elevation and a memory
// budget too small for the view are warned about by render as by levels.

#include "host/HostCommand.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Varn::HostTest;

namespace
{
// Fixture shared by both tests: SetUp writes small input files into a folder, and check() runs the
// host program once per case and inspects its exit code and standard error. GoogleTest builds a
// fresh fixture for each test, so the inputs are written again for each one.
class QuietOptions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Ground about 70 m high at 10.02, 45.02.
        writeGeoTiff(folder.file("dem.tif"), makeElevation(90, 90, 10.0, 45.05, 0.0005));
        // A single post spans no cell, since a cell needs posts on both sides.
        writeGeoTiff(folder.file("one.tif"), makeElevation(1, 1, 10.0, 45.05, 0.0005));
        TestRaster imagery;
        imagery.width = imagery.height = 8;
        imagery.bands = 3;
        imagery.bytes = true;
        // Upper left corner at 30.0, 10.0 with 0.01 degree pixels, so the 8 x 8 raster ends at
        // 30.08, 9.92, while dem.tif covers 10.0 to 10.045 and 45.005 to 45.05.
        const double transform[6] = {30.0, 0.01, 0, 10.0, 0, -0.01}; // far from the elevation
        std::copy(transform, transform + 6, imagery.geoTransform);
        imagery.pixels.assign(8 * 8 * 3, 90);
        writeGeoTiff(folder.file("elsewhere.tif"), imagery);
        // Two lines, one separated by spaces and one by commas, make a script of two frames. The
        // unnamed stream closes at the end of the statement, so the file is complete before a run
        // reads it.
        std::ofstream(folder.file("two.path")) << "10.02 45.02 900\n10.021,45.021,900\n";
    }

    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        // A fragment is enough, because check() searches for it.
        std::string message; // on standard error
    };

    // Runs each case and applies one of two rules by its expected exit code: a refusal (1) must
    // print exactly one line, while a run that goes on may print others but must give its warning
    // once.
    void check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<std::string> arguments = c.arguments;
            for (std::string& argument : arguments) {
                // Cases name their inputs without a folder because the folder exists only at run
                // time. Output paths are already complete and contain neither ending, so they pass
                // unchanged.
                if (argument.find(".tif") != std::string::npos || argument.find(".path") != std::string::npos)
                    argument = folder.file(argument);
            }
            const RunResult run = runHost(folder, arguments);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            if (c.exitCode == 1) {
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            } else {
                // First and last match coincide when the text occurs once. They also coincide when
                // it is absent, as both are npos, so the search above has to stay.
                EXPECT_EQ(run.err.find(c.message), run.err.rfind(c.message)) << "warned once: " << run.err;
            }
        }
    }

    TemporaryFolder folder;
};

TEST_F(QuietOptions, OptionsThatWouldDoNothingAreRefusedWithTheirReason)
{
    const std::vector<std::string> render = {"render", "--dem", "dem.tif",         "--size",
                                             "32x24",  "--out", folder.file("out")};
    // Extends a copy of a complete render command, so the added option is the only reason for a
    // refusal.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = render;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };
    check({
        {"--time without --ocean", with({"--time", "3"}), 1, "--time needs --ocean"},
        {"--wind without --ocean", with({"--wind", "9,250"}), 1, "--wind needs --ocean"},
        {"--frames-out without --ocean", with({"--frames-out", "3"}), 1, "--frames-out needs --ocean"},
        {"a sun below the horizon", with({"--sun", "120,-5"}), 1, "below the horizon"},
        {"a screenshot after the script's last frame",
         {"view", "--dem", "dem.tif", "--script", "two.path", "--screenshot-at", "3=" + folder.file("a.png")},
         1,
         "the script ends after frame 2"},
        {"a window screenshot after it",
         {"view", "--dem", "dem.tif", "--script", "two.path", "--window-screenshot-at", "5=" + folder.file("a.png")},
         1,
         "--window-screenshot-at 5="},
        {"a DEM of one pixel", {"info", "--dem", "one.tif"}, 1, "1 x 1 pixels has no cell between its posts"},
        {"five imagery layers for info",
         {"info", "--dem", "dem.tif", "--imagery", "elsewhere.tif", "--imagery", "elsewhere.tif", "--imagery",
          "elsewhere.tif", "--imagery", "elsewhere.tif", "--imagery", "elsewhere.tif"},
         1,
         "the terrain takes at most 4 imagery layers, not 5"},
    });
}

TEST_F(QuietOptions, RenderWarnsWhereLevelsDoes)
{
    // Exit code 0 in each case: these are warnings, and the command still completes. The ground is
    // about 70 m high, so a camera at 10 m is under it. One at 200 m is above it until
    // --height-scale 4 lifts the ground to about 280 m. The memory budget case names no DEM.
    check({
        {"a camera under the ground",
         {"render", "--dem", "dem.tif", "--camera", "10.02,45.02,10", "--size", "32x24", "--out", folder.file("out")},
         0,
         "the camera at 10 m lies below the ground under it"},
        {"a camera under the ground that --height-scale lifts",
         {"render", "--dem", "dem.tif", "--camera", "10.02,45.02,200", "--height-scale", "4", "--size", "32x24",
          "--out", folder.file("out")},
         0,
         "with --height-scale 4"},
        {"a camera under the ground for pick",
         {"pick", "--dem", "dem.tif", "--camera", "10.02,45.02,10", "--size", "32x24", "--pixel", "3,3"},
         0,
         "lies below the ground under it"},
        {"imagery beside the elevation",
         {"render", "--dem", "dem.tif", "--imagery", "elsewhere.tif", "--size", "32x24", "--out", folder.file("out")},
         0,
         "does not overlap the elevation"},
        {"a memory budget below the view's tiles",
         {"render", "--memory-budget", "0.5", "--frames", "20", "--size", "32x24", "--out", folder.file("out")},
         0,
         "reached its memory budget of 0.5 MiB before every tile of the view arrived"},
    });
}
} // namespace
