// Longitudes either side of 180 degrees: any longitude a whole number of turns from the terrain's
// span is taken onto it, for query points (QuerySampleTest), cameras, --look-at targets and view
// scripts; a point no turn brings onto the terrain is still refused.

#include "host/HostCommand.h"

#include <Commands/CommandOptions.h>
#include <Common/HostError.h>
#include <Common/Longitudes.h>
#include <Rasters/GdalRasterSource.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Varn::HostTest;
using Varn::Host::intoLongitudeSpan;

namespace
{
TEST(LongitudeSpan, ALongitudeIsTakenWholeTurnsOntoTheSpan)
{
    struct Case
    {
        double longitude, west, east, expected;
    };
    for (const Case& c : std::vector<Case>{
             {-179.5, 179.0, 181.0, 180.5},   // across 180 degrees
             {180.5, 179.0, 181.0, 180.5},    // already on it, untouched
             {-539.5, 179.0, 181.0, 180.5},   // two turns
             {179.5, -181.0, -179.0, -180.5}, // a span written west of -180
             {10.0, 0.0, 360.0, 10.0},
             {-10.0, 0.0, 360.0, 350.0},
             {-10.0, -720.0, 720.0, -10.0}, // a span of several turns holds it as it is
             {90.0, 179.0, 181.0, 90.0},    // no turn brings it on: the one nearest the middle
             {-100.0, 179.0, 181.0, 260.0},
         }) {
        EXPECT_EQ(intoLongitudeSpan(c.longitude, c.west, c.east), c.expected)
            << c.longitude << " onto " << c.west << ".." << c.east;
    }
    EXPECT_TRUE(std::isnan(intoLongitudeSpan(std::nan(""), 179.0, 181.0)));
}

class AcrossTheDateLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // 179.5 to 180.5 degrees in pixels of 1/120 degree.
        TestRaster dem = makeElevation(120, 60, 179.5, -16.0, 1.0 / 120.0);
        writeGeoTiff(folder.file("dem.tif"), dem);
    }
    TemporaryFolder folder;
};

TEST_F(AcrossTheDateLine, CamerasWestOfMinus180AreOnTheTerrain)
{
    const auto source =
        Varn::Host::GdalRasterSource::openElevation(folder.file("dem.tif"), Varn::Host::SourceSettings{});
    struct Case
    {
        const char* camera;
        double longitude; // NaN: refused
    };
    for (const Case& c : std::vector<Case>{{"-179.75,-16.2,3000", 180.25},
                                           {"180.25,-16.2,3000", 180.25},
                                           {"-539.75,-16.2,3000", 180.25},
                                           {"179.75,-16.2,3000", 179.75},
                                           {"-178,-16.2,3000", std::nan("")},
                                           {"100,-16.2,3000", std::nan("")}}) {
        SCOPED_TRACE(c.camera);
        if (std::isnan(c.longitude)) {
            EXPECT_THROW(Varn::Host::resolveCamera(c.camera, *source, 3000.0), Varn::Host::HostError);
            continue;
        }
        EXPECT_EQ(Varn::Host::resolveCamera(c.camera, *source, 3000.0).longitude, c.longitude);
    }
}

TEST_F(AcrossTheDateLine, PickAndRenderTakeCamerasAndTargetsEitherSide)
{
    // The same view given at -179.75 and at 180.25 picks the same ground; a --look-at target at
    // -179.9 is looked at the short way round, as 180.1 is.
    std::vector<std::string> rows;
    for (const char* camera : {"-179.75,-16.25,1500", "180.25,-16.25,1500"}) {
        const RunResult run =
            runHost(folder, {"pick", "--dem", folder.file("dem.tif"), "--camera", camera, "--pitch=-40", "--size",
                             "64x48", "--pixel", "32,30", "--pixel", "10,40", "--threads", "2"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        rows.push_back(run.out);
    }
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_NE(rows[0].find(",ok\n"), std::string::npos) << rows[0];
    for (const char* target : {"-179.9,-16.3,0", "180.1,-16.3,0"}) {
        SCOPED_TRACE(target);
        const RunResult run =
            runHost(folder, {"render", "--dem", folder.file("dem.tif"), "--camera", "180.25,-16.25,1500", "--look-at",
                             target, "--size", "64x48", "--out", folder.file("out"), "--threads", "2"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string summary = readFile(folder.file("out/render.json"));
        rows.push_back(summary.substr(summary.find("\"viewMatrix\""), 400));
    }
    EXPECT_EQ(rows[2], rows[3]) << "the same view matrix";
}
} // namespace
