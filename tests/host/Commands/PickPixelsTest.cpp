// pick's pixels from a file, its height scale, and rays into a hole of no-data posts reported as
// no-data rather than sky.

#include "host/HostCommand.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using namespace Varn::HostTest;

namespace
{
// Splits on newlines and commas alone, so a quoted cell holding a comma would come apart. Two
// commas in a row give an empty cell, and an empty line gives a row of no cells.
std::vector<std::vector<std::string>> rowsOf(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');)
            cells.push_back(cell);
        // getline yields nothing after a final comma, so "a,b," would end at "b"; the empty last
        // cell is added here to keep the column count true.
        if (!line.empty() && line.back() == ',')
            cells.push_back("");
        rows.push_back(cells);
    }
    return rows;
}

// A plateau 300 m high of 120 x 120 pixels with a square hole of no-data in its middle.
class PickPixels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The raster spans 10.00 to 10.06 degrees east and 45.00 to 45.06 north. Columns and rows
        // 40 to 79 are then the hole, 10.02 to 10.04 by 45.02 to 45.04, with its middle at
        // 10.03,45.03.
        TestRaster dem = makeElevation(120, 120, 10.0, 45.06, 0.0005);
        dem.noData = -9999.0;
        for (int row = 0; row < 120; ++row)
            for (int column = 0; column < 120; ++column)
                dem.pixels[size_t(row) * 120 + size_t(column)] =
                    column >= 40 && column < 80 && row >= 40 && row < 80 ? -9999.0 : 300.0;
        writeGeoTiff(folder.file("dem.tif"), dem);
    }

    // The pitch is joined with "=" so that a negative angle stays in one argument with its option.
    // The picture is 64x48, which makes 32,24 the pixel at its middle.
    RunResult pick(const std::string& camera, const std::string& pitch, std::vector<std::string> extra)
    {
        std::vector<std::string> arguments = {
            "pick",      "--dem", folder.file("dem.tif"), "--camera", camera, "--pitch=" + pitch, "--size", "64x48",
            "--threads", "2"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runHost(folder, arguments);
    }

    TemporaryFolder folder;
};

TEST_F(PickPixels, RaysIntoANoDataHoleAreNoDataAndRaysPastTheTerrainSky)
{
    struct Case
    {
        const char* name;
        std::string camera, pitch, pixel, status;
    };
    const std::vector<Case> cases = {
        {"straight down into the hole", "10.03,45.03,1500", "-90", "32,24", "no-data"},
        {"straight down beside it", "10.008,45.008,1500", "-90", "32,24", "ok"},
        {"over the horizon", "10.008,45.008,1500", "-5", "32,0", "sky"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = pick(c.camera, c.pitch, {"--pixel", c.pixel});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto rows = rowsOf(run.out);
        ASSERT_EQ(rows.size(), 2u);
        ASSERT_EQ(rows[1].size(), 7u);
        EXPECT_EQ(rows[1][6], c.status);
        // Comparing the two truths checks both directions: a height must be there when the status
        // is ok and be missing for no-data and sky.
        EXPECT_EQ(rows[1][4].empty(), c.status != "ok");
    }
}

TEST_F(PickPixels, PixelsComeFromAFileAfterThoseOnTheCommandLine)
{
    {
        std::ofstream file(folder.file("pixels.txt"));
        // The comment, the blank line and the spaces around "60,40" must not count as pixels or
        // errors: two pixels come from here and one from the command line, so four rows with the
        // header.
        file << "# two pixels\n3,4\n\n 60,40 \n";
    }
    const RunResult run =
        pick("10.008,45.008,1500", "-60", {"--pixel", "10,11", "--pixels", folder.file("pixels.txt")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto rows = rowsOf(run.out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1][0] + "," + rows[1][1], "10,11");
    EXPECT_EQ(rows[2][0] + "," + rows[2][1], "3,4");
    EXPECT_EQ(rows[3][0] + "," + rows[3][1], "60,40");

    // The temporary stream closes at the end of this statement, before the host reads the file.
    // Columns run from 0 to 63, so 64 on the second line is the first one outside.
    std::ofstream(folder.file("bad.txt")) << "3,4\n64,2\n";
    const RunResult bad = pick("10.008,45.008,1500", "-60", {"--pixels", folder.file("bad.txt")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("bad.txt:2: --pixel takes X,Y in whole pixels inside the 64x48 picture"), std::string::npos)
        << bad.err;
}

TEST_F(PickPixels, HeightsAreTheGroundsOwnUnderAHeightScale)
{
    // Straight down onto the plateau, 1500 m above the sea: the ground is 300 m high, drawn at
    // 300 x K; the distance is that of the drawn ground.
    for (const double scale : {1.0, 3.0}) {
        SCOPED_TRACE(scale);
        const RunResult run =
            pick("10.008,45.008,1500", "-90", {"--pixel", "32,24", "--height-scale", std::to_string(scale)});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto rows = rowsOf(run.out);
        ASSERT_EQ(rows.size(), 2u);
        ASSERT_EQ(rows[1][6], "ok");
        EXPECT_NEAR(std::stod(rows[1][4]), 300.0, 0.05);
        // The height stays 300 at both scales while the distance shrinks: 1500 - 300 = 1200 m at
        // scale 1, and 1500 - 900 = 600 m at scale 3.
        EXPECT_NEAR(std::stod(rows[1][5]), 1500.0 - 300.0 * scale, 0.5);
    }
}
} // namespace
