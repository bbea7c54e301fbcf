// render names every file it writes, in its "wrote" line and in render.json, the ocean's frames
// among them, and writes the depth compressed.

#include "host/HostCommand.h"

#include <filesystem>
#include <gdal.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace Varn::HostTest;

// Compares three accounts of one run: the names in render.json, the text on standard output and
// the files in the output folder. A file missing from any of them fails the test.
TEST(RenderFiles, EveryFileWrittenIsNamedAndTheDepthIsCompressed)
{
    TemporaryFolder folder;
    TestRaster dem = makeElevation(60, 60, 10.0, 45.03, 0.0005);
    for (double& value : dem.pixels)
        value -= 150.0; // partly below the sea, so that the ocean has water to draw
    writeGeoTiff(folder.file("dem.tif"), dem);
    struct Case
    {
        // Besides the added options, a case lists the frame files it expects; an empty list means
        // render.json must have no "frames" entry.
        const char* name;
        std::vector<std::string> extra;
        std::vector<std::string> frames;
    };
    const std::vector<Case> cases = {
        {"a picture", {}, {}},
        {"an ocean animation",
         {"--ocean", "--frames-out", "3"},
         {"frame_0000.png", "frame_0001.png", "frame_0002.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, since files left by the first would upset the count in
        // the second.
        const std::string out = folder.file(c.frames.empty() ? "still" : "animated");
        std::vector<std::string> arguments = {"render", "--dem", folder.file("dem.tif"), "--size", "48x32",
                                              "--out",  out};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const RunResult run = runHost(folder, arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;

        const nlohmann::json summary = nlohmann::json::parse(readFile(out + "/render.json"));
        std::vector<std::string> written = {summary["files"]["view"], summary["files"]["depth"],
                                            summary["files"]["depthPicture"]};
        if (!c.frames.empty()) {
            ASSERT_TRUE(summary["files"].contains("frames"));
            EXPECT_EQ(summary["files"]["frames"].get<std::vector<std::string>>(), c.frames);
            // The frames are printed as a range from first to last, so frame_0001.png does not
            // have to appear by name.
            EXPECT_NE(run.out.find(out + "/frame_0000.png to " + out + "/frame_0002.png"), std::string::npos)
                << run.out;
        } else {
            EXPECT_FALSE(summary["files"].contains("frames"));
        }
        written.insert(written.end(), c.frames.begin(), c.frames.end());
        for (const std::string& file : written) {
            EXPECT_TRUE(std::filesystem::exists(out + "/" + file)) << file;
            // Six characters suit both forms: "frame_" matches the range for the middle frame too,
            // and "depth." still finds depth.tif.
            EXPECT_NE(run.out.find(out + "/" + file.substr(0, 6)), std::string::npos) << "named: " << file;
        }
        // Every file in the folder is named.
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(out))
            files += entry.is_regular_file() ? 1 : 0;
        // The extra one is render.json, which does not list itself here: 3 + 1 files for the
        // picture, 6 + 1 with three frames.
        EXPECT_EQ(files, written.size() + 1) << "render.json and the files it names";

        // GDAL opens nothing until its drivers are registered; repeating the call for the second
        // case does no harm.
        GDALAllRegister();
        GDALDatasetH depth = GDALOpen((out + "/depth.tif").c_str(), GA_ReadOnly);
        ASSERT_NE(depth, nullptr);
        // Null when the file states no compression, hence the "none" below. The text belongs to
        // the dataset, so it is compared before GDALClose.
        const char* compression = GDALGetMetadataItem(depth, "COMPRESSION", "IMAGE_STRUCTURE");
        EXPECT_STREQ(compression ? compression : "none", "DEFLATE");
        GDALClose(depth);
    }
}
