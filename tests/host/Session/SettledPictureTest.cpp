// A still view settles on one picture however its tiles arrive: the render of a DEM with imagery,
// run again with loader threads whose reads are slowed down in different ways (elevation or
// imagery last, coarse or fine levels last, scattered), ends on the same colour and depth bytes;
// also when the frames draw no picture before the settled one, take every tile that arrived and
// wait for every tile asked for, as `render` runs them.
#include "host/GatedSource.h"
#include "host/HostTestRasters.h"

#include <Commands/CommandOptions.h>
#include <Common/HostLogSink.h>
#include <Loading/SourceSet.h>
#include <Session/SettledFrames.h>
#include <Session/TerrainSession.h>
#include <gtest/gtest.h>
#include <sstream>

using namespace Varn;
using namespace Varn::Host;
using namespace Varn::HostTest;

namespace
{
using std::chrono::milliseconds;

constexpr int Pixels = 1024;
constexpr double West = 7.0, North = 46.5, PixelSize = 0.2 / Pixels;

// Smooth hills about 900 m high, a few hundred metres to a few kilometres across.
double hills(int column, int row)
{
    const double x = column * 0.013, y = row * 0.013;
    return 450.0 + 250.0 * std::sin(x * 0.7 + 0.3 * std::cos(y * 0.9)) * std::cos(y * 0.6) +
           120.0 * std::sin(x * 2.3 + y * 1.7) + 40.0 * std::cos(x * 5.1 - y * 4.3) +
           12.0 * std::sin(x * 13.0 + y * 9.0);
}

struct Schedule
{
    const char* name;
    unsigned loaderThreads;
    DelayedSource::Delay elevation;
    DelayedSource::Delay imagery;
    /// As render: one picture (the settled frame's), every arrived tile taken in a frame, the
    /// frames waiting for every tile asked for. Otherwise every frame is drawn with the viewer's
    /// budget.
    bool asRender = false;
};

milliseconds none(int, int, int)
{
    return milliseconds(0);
}

struct Picture
{
    std::vector<uint8_t> colour;
    std::vector<float> depth;
    bool settled = false;
    int frames = 0;
    int pictures = 0;
};

class SettledPicture : public testing::Test
{
protected:
    void SetUp() override
    {
        TestRaster elevation;
        elevation.width = elevation.height = Pixels;
        const double transform[6] = {West, PixelSize, 0, North, 0, -PixelSize};
        std::copy(transform, transform + 6, elevation.geoTransform);
        TestRaster imagery = elevation;
        imagery.bands = 3;
        imagery.bytes = true;
        for (int row = 0; row < Pixels; ++row) {
            for (int column = 0; column < Pixels; ++column) {
                const double z = hills(column, row);
                elevation.pixels.push_back(z);
                imagery.pixels.insert(imagery.pixels.end(), {double(60 + (column * 7 + row * 3) % 120),
                                                             std::min(255.0, z * 0.25), double(40 + (row * 5) % 150)});
            }
        }
        writeGeoTiff(folder.file("dem.tif"), elevation);
        writeGeoTiff(folder.file("imagery.tif"), imagery);
    }

    // The render command's frames: until every tile the view needs has arrived.
    Picture render(const Schedule& schedule, const CameraPosition& position, const CameraOrientation& orientation)
    {
        std::ostringstream progress;
        HostLogSink logs(progress, false);
        SourceOptions options;
        options.elevationPath = folder.file("dem.tif");
        options.imageryPaths = {folder.file("imagery.tif")};
        options.settings.tilePosts = 64;
        const SourceSet opened = SourceSet::open(options);
        SourceSet sources;
        sources.elevation = std::make_shared<DelayedSource>(opened.elevation, schedule.elevation);
        sources.imagery = {std::make_shared<DelayedSource>(opened.imagery.front(), schedule.imagery)};

        SessionSettings settings;
        settings.loaderThreads = schedule.loaderThreads;
        settings.tileBudget =
            schedule.asRender ? uint64_t(1) << 20 : SessionSettings::tileBudgetFor(options.settings.tilePosts);
        settings.maximumTileBudget =
            schedule.asRender ? 0 : SessionSettings::maximumTileBudgetFor(options.settings.tilePosts);
        settings.camera = position;
        settings.orientation = orientation;
        settings.viewportWidth = 480;
        settings.viewportHeight = 270;
        settings.render = true;
        settings.centerMode = 0;
        settings.renderOptions = sunlitRenderOptions(parseSunDirection("120,25"), false);
        Picture picture;
        {
            TerrainSession session(sources, settings);
            session.setPictureOnlySettled(schedule.asRender);
            settleFrames(session, sources.elevation->getDescriptor(), 300, nullptr, schedule.asRender);
            picture.settled = session.isSettled();
            picture.frames = session.getFrameCount();
            picture.pictures = session.getPictureCount();
            picture.colour = session.getView()->readColour();
            picture.depth = session.getView()->readDepth();
        }
        EXPECT_EQ(logs.getErrorCount(), 0u) << progress.str();
        return picture;
    }

    TemporaryFolder folder;
};

// A tile's read takes `unit` times a number from 0 to 3 drawn from the tile's place.
DelayedSource::Delay scattered(int unit)
{
    return [unit](int level, int x, int y) {
        uint32_t n = uint32_t(level) * 73856093u ^ uint32_t(x) * 19349663u ^ uint32_t(y) * 83492791u;
        n = (n ^ (n >> 13)) * 1274126177u;
        return milliseconds(unit * int((n >> 16) % 4));
    };
}

TEST_F(SettledPicture, IsTheSameHoweverTheTilesArrive)
{
    const auto slow = [](int, int, int) { return milliseconds(30); };
    const auto coarseLast = [](int level, int, int) { return milliseconds(std::max(0, 4 - level) * 20); };
    const auto fineLast = [](int level, int, int) { return milliseconds(level * 20); };
    const std::vector<Schedule> schedules = {
        {"loader threads, no delay", 4, none, none},
        {"one loader thread", 1, none, none},
        {"elevation last", 4, slow, none},
        {"imagery last", 4, none, slow},
        {"coarse levels last", 4, coarseLast, coarseLast},
        {"fine levels last", 3, fineLast, fineLast},
        {"scattered", 4, scattered(15), scattered(10)},
        {"as render, no delay", 4, none, none, true},
        {"as render, coarse levels last", 4, coarseLast, coarseLast, true},
        {"as render, scattered", 4, scattered(15), scattered(10), true},
    };
    struct Pose
    {
        CameraPosition position;
        CameraOrientation orientation;
    };
    const std::vector<Pose> poses = {
        {{7.1, 46.4, 3000}, {0, -15, 60}},
        {{7.05, 46.35, 1200}, {40, -20, 60}},
    };
    for (const Pose& pose : poses) {
        SCOPED_TRACE(testing::Message() << "camera at " << pose.position.longitude << ", " << pose.position.latitude
                                        << ", " << pose.position.height << " m");
        Picture first;
        for (const Schedule& schedule : schedules) {
            SCOPED_TRACE(schedule.name);
            Picture picture = render(schedule, pose.position, pose.orientation);
            ASSERT_TRUE(picture.settled);
            EXPECT_EQ(picture.pictures, schedule.asRender ? 1 : picture.frames) << "frames that drew the picture";
            if (first.colour.empty()) {
                first = std::move(picture);
                continue;
            }
            size_t colours = 0, depths = 0;
            for (size_t i = 0; i < first.colour.size(); ++i)
                colours += first.colour[i] != picture.colour[i] ? 1 : 0;
            for (size_t i = 0; i < first.depth.size(); ++i)
                depths += first.depth[i] != picture.depth[i] ? 1 : 0;
            EXPECT_EQ(colours, 0u) << "colour bytes that differ from the first picture's, after " << picture.frames
                                   << " frames against " << first.frames;
            EXPECT_EQ(depths, 0u) << "depth values that differ";
        }
    }
}
} // namespace
