// The clipmap centre found from the depth read back (centre mode 0) on the OpenGL device: it moves
// smoothly with a camera flying straight over rugged ground, holds still under a still camera, and
// still gives a camera just above high ground that ground's detail.

#include "TerrainRenderFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace Varn::Testing
{
namespace
{
constexpr double Pi = 3.14159265358979323846;
constexpr double MetresPerDegree = 100000.0; // the fixture's world scale

// Ridges about 1 km apart and 600 m high over a plateau 1000 m up: the nearest ground seen from a
// low camera jumps from one ridge to the next.
double ridges(double longitude, double latitude)
{
    const double x = longitude * MetresPerDegree, y = latitude * MetresPerDegree;
    const double wave = std::sin(2 * Pi * x / 1300.0 + 0.4 * std::sin(2 * Pi * y / 2100.0)) *
                        std::sin(2 * Pi * y / 900.0 + 0.3 * std::sin(2 * Pi * x / 1700.0));
    return 1000.0 + 600.0 * (1.0 - std::fabs(wave)) * (1.0 - std::fabs(wave));
}

class ReadBackCentre : public TerrainRenderTest
{
protected:
    void createReadBackTerrain()
    {
        TerrainSetup terrainSetup;
        terrainSetup.levels = 6;
        terrainSetup.tilesWide = terrainSetup.tilesHigh = 4;
        terrainSetup.clipmapSize = 63;
        terrainSetup.height = ridges;
        createTerrain(terrainSetup);
        setCentreMode(0);
    }
    void setCentreMode(int32_t mode)
    {
        WorldOptions world;
        world.scaleX = world.scaleY = UnitsPerDegree;
        world.centerMode = mode;
        terrainSetWorldOptions(terrain, &world);
    }
    // World units between the posts of an elevation level.
    double spacing(uint64_t level) const
    {
        return std::ldexp(setup.tileDegrees / setup.postsPerTile, -int(level)) * UnitsPerDegree;
    }
};
} // namespace

// A camera flies north 10 m a frame, 60 m above the ridge tops, looking ahead 20 degrees down:
// the nearest ground it sees jumps between ridges. The centre's offset from the camera changes by
// at most two posts of the finest active level along each axis from one frame to the next, the
// step in which that level is placed.
TEST_F(ReadBackCentre, FollowsAStraightFlightInStepsOfAtMostTwoFinestPosts)
{
    createReadBackTerrain();
    camera = TestCamera{9000, 6000, 1660, 0, -20, 60, 1, 50000};
    settle();
    uint64_t level = frame();
    double offsetX = record.clipmapCenter[0] - camera.x, offsetY = record.clipmapCenter[1] - camera.y;
    double largest = 0, largestInPosts = 0;
    for (int step = 0; step < 300; ++step) {
        camera.y += 10.0;
        const uint64_t next = frame();
        loader->answerAll();
        const double x = record.clipmapCenter[0] - camera.x, y = record.clipmapCenter[1] - camera.y;
        const double change = std::max(std::fabs(x - offsetX), std::fabs(y - offsetY));
        largest = std::max(largest, change);
        largestInPosts = std::max(largestInPosts, change / spacing(level));
        EXPECT_LE(change, 2.0 * spacing(level) * (1 + 1e-9)) << "frame " << step << ", level " << level;
        offsetX = x;
        offsetY = y;
        level = next;
    }
    std::printf("largest change of the centre's offset from the camera in a frame: %.1f m, %.2f finest posts\n",
                largest, largestInPosts);
}

// A slow flight north, 2 m a frame, 60 m above the ridge tops: each picture is compared with the
// one before, reprojected through the depth to the new camera, and the pixels that changed by
// more than 8 of 255 are counted. The frames in which the centre moved against the camera (its
// offset from the camera changed by more than half a finest post) change no more pixels than
// the frames in which it moved with the camera.
TEST_F(ReadBackCentre, TheFramesWhereTheCentreMovesChangeThePictureNoMoreThanTheOthers)
{
    createReadBackTerrain();
    camera = TestCamera{9000, 6000, 1660, 0, -20, 60, 1, 50000};
    settle();
    uint64_t level = frame();
    std::vector<uint32_t> previousColour = readColour();
    TestCamera previousCamera = camera;
    double offsetX = record.clipmapCenter[0] - camera.x, offsetY = record.clipmapCenter[1] - camera.y;
    size_t largest[2] = {0, 0}; // frames where the centre moved with the camera, and against it
    int frames[2] = {0, 0};
    for (int step = 0; step < 150; ++step) {
        camera.y += 2.0;
        const uint64_t next = frame();
        loader->answerAll();
        const std::vector<uint32_t> colour = readColour();
        const std::vector<float> depth = readDepth();
        const double x = record.clipmapCenter[0] - camera.x, y = record.clipmapCenter[1] - camera.y;
        const bool moved = std::max(std::fabs(x - offsetX), std::fabs(y - offsetY)) > 0.5 * spacing(level);
        // The previous camera's projection x view, for world points moved into its render space.
        const std::array<double, 16> view = previousCamera.view();
        const std::array<double, 16> projection = previousCamera.projection(double(Width) / Height);
        size_t changed = 0;
        for (int row = 0; row < Height; ++row) {
            for (int column = 0; column < Width; ++column) {
                const size_t i = size_t(row * Width + column);
                if (depth[i * 2 + 1] <= 0)
                    continue;
                const std::array<double, 3> point = unproject(column, row, depth[i * 2]);
                const double p[4] = {point[0] + camera.x - previousCamera.x, point[1] + camera.y - previousCamera.y,
                                     point[2], 1.0};
                double viewed[4] = {0, 0, 0, 0}, clip[4] = {0, 0, 0, 0};
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        viewed[r] += view[size_t(c * 4 + r)] * p[c];
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        clip[r] += projection[size_t(c * 4 + r)] * viewed[c];
                if (clip[3] <= 0)
                    continue;
                const int fromColumn = int(std::floor((clip[0] / clip[3] + 1) * 0.5 * Width));
                const int fromRow = int(std::floor((clip[1] / clip[3] + 1) * 0.5 * Height));
                if (fromColumn < 0 || fromRow < 0 || fromColumn >= Width || fromRow >= Height)
                    continue;
                const uint32_t before = previousColour[size_t(fromRow * Width + fromColumn)];
                int difference = 0;
                for (int channel = 0; channel < 3; ++channel)
                    difference = std::max(difference, std::abs(int(colour[i] >> (8 * channel) & 255) -
                                                               int(before >> (8 * channel) & 255)));
                changed += difference > 8 ? 1 : 0;
            }
        }
        largest[moved ? 1 : 0] = std::max(largest[moved ? 1 : 0], changed);
        ++frames[moved ? 1 : 0];
        offsetX = x;
        offsetY = y;
        level = next;
        previousColour = colour;
        previousCamera = camera;
    }
    std::printf("pixels changed by more than 8/255 after reprojection: at most %zu in %d frames where the centre moved "
                "against the camera, at most %zu in the %d others\n",
                largest[1], frames[1], largest[0], frames[0]);
    EXPECT_LE(largest[1], largest[0]);
}

// A still camera's read-back centre comes from the depth of the frame before, drawn around that
// frame's centre. It lands on a post of the finest active level and stays there: every frame
// after the view settled keeps the level, the centre and the picture, whatever the poses before.
TEST_F(ReadBackCentre, AStillCameraRestsOnAPostOfItsFinestActiveLevel)
{
    createReadBackTerrain();
    for (const TestCamera& pose :
         {TestCamera{9000, 6000, 1660, 0, -20, 60, 1, 50000}, TestCamera{9400, 6300, 2400, 130, -35, 60, 1, 50000},
          TestCamera{8700, 5800, 1700, 250, -8, 60, 1, 50000}}) {
        SCOPED_TRACE(testing::Message() << "camera at " << pose.x << ", " << pose.y << ", " << pose.height);
        camera = pose;
        settle();
        const uint64_t level = frame();
        const double x = record.clipmapCenter[0], y = record.clipmapCenter[1];
        EXPECT_NEAR(std::remainder(x, spacing(level)), 0.0, 1e-6 * spacing(level));
        EXPECT_NEAR(std::remainder(y, spacing(level)), 0.0, 1e-6 * spacing(level));
        const std::vector<uint32_t> colour = readColour();
        for (int again = 1; again <= 4; ++again) {
            SCOPED_TRACE(again);
            EXPECT_EQ(frame(), level);
            EXPECT_EQ(record.clipmapCenter[0], x);
            EXPECT_EQ(record.clipmapCenter[1], y);
            EXPECT_TRUE(readColour() == colour);
        }
    }
}

// What the read-back centre is for: a camera 50 m above a ridge top 1600 m up gets the detail of a
// camera 50 m above the ground, not of one 1650 m above sea level, as the centre below the camera
// would give it. Standing still, the centre lands on the nearest ground at once.
TEST_F(ReadBackCentre, ACameraJustAboveHighGroundGetsItsDetail)
{
    uint64_t levels[2] = {0, 0};
    for (int mode : {0, 2}) {
        createReadBackTerrain();
        setCentreMode(mode);
        camera = TestCamera{9000, 6000, 0, 0, -60, 60, 1, 50000};
        // The highest ground near (9000, 6000).
        double highest = 0, highestX = 9000, highestY = 6000;
        for (double y = 5500; y <= 6500; y += 5)
            for (double x = 8500; x <= 9500; x += 5)
                if (ridges(x / MetresPerDegree, y / MetresPerDegree) > highest) {
                    highest = ridges(x / MetresPerDegree, y / MetresPerDegree);
                    highestX = x;
                    highestY = y;
                }
        camera = TestCamera{highestX, highestY, highest + 50, 0, -60, 60, 1, 50000};
        settle();
        levels[mode == 0 ? 0 : 1] = frame();
    }
    EXPECT_GT(levels[0], levels[1] + 1);
}
} // namespace Varn::Testing
