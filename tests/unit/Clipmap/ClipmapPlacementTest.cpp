// The centre of the clipmap, the finest active level with its hysteresis, and the placement of the
// levels with their trim flags and toroidal texture origins.
#include "Clipmap/LevelPlacement.h"
#include "support/LevelSource.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;

constexpr double Pi = 3.14159265358979323846;

class Placement : public TerrainFixture
{
protected:
    // Levels of `levelCount` raster levels, the coarsest `spacing` degrees between posts and
    // `posts` posts wide, each finer level twice as fine and twice as wide.
    void build(int levelCount, uint64_t n = 31, double spacing = 1.0, int posts = 64,
               std::vector<std::shared_ptr<RasterSource>> imagery = {}, double imageryResolution = 1.0)
    {
        height = std::make_shared<LevelSource>();
        for (int j = 0; j < levelCount; ++j)
            height->add(posts << j, posts << j, spacing / (1 << j), spacing / (1 << j));
        ClipmapParameters parameters;
        parameters.clipmapSize = n;
        for (double& resolution : parameters.imageryResolution)
            resolution = imageryResolution;
        terrainSetParameters(terrain, &parameters);
        terrain->setRasterSources(height, imagery);
        internals(terrain).clipmap.initializeLevels(internals(terrain).parameters);
        internals(terrain).geometryConstants = GeometryConstants::forClipmapSize(n);
        device.clearCalls();
        logs.clear();
    }

    // A frame past the first, with the centre left where the host put it (an unknown centre
    // mode), so that the active level is chosen from the distance alone.
    void pastTheFirstFrame(int centerMode = 1)
    {
        internals(terrain).clipmap.setFirstFrame(false);
        internals(terrain).worldOptions.centerMode = centerMode;
    }

    // Level 0 as if written over 30 posts: its ground is 30 x spacing x scaleX world units wide.
    void writeCoarsestLevel() { internals(terrain).levels.terrainLevels[0].writtenExtent = Extent{0, 0, 30, 30}; }

    // An orthographic view `width` world units wide.
    void orthographicView(float width)
    {
        record.projectionMatrix[15] = 1.0f;
        record.cullingPlanes[0][3] = width / 4;
        record.cullingPlanes[1][3] = width - width / 4;
    }

    std::shared_ptr<LevelSource> height;
};

TEST_F(Placement, TheFirstFrameStartsFromTheFarthestDistance)
{
    build(3);
    record.clipmapCenter[0] = 5;
    record.cameraDistance = 5;
    EXPECT_EQ(internals(terrain).clipmap.calculateCenterAndActiveLevel(record), 0u);
    EXPECT_EQ(record.cameraDistance, std::numeric_limits<float>::max());
    EXPECT_EQ(record.clipmapCenter[0], 0.0);
    EXPECT_FALSE(internals(terrain).clipmap.isFirstFrame());
    // The centre kept its value and was clamped half a window inside the active level 0.
    EXPECT_EQ(internals(terrain).clipmap.getCenter().x, 15.0);
    EXPECT_EQ(internals(terrain).clipmap.getCenter().y, 15.0);
}

TEST_F(Placement, BelowTheCameraTheCentreFollowsThePreviousView)
{
    build(3, 31, 1.0, 64);
    pastTheFirstFrame(2);
    internals(terrain).worldOptions.scaleX = 4;
    internals(terrain).worldOptions.scaleY = 8;
    // The previous view had its camera at (1, 2, 3) of its render space, and its world camera at
    // (100, 200, 100); this frame's camera sits at (0.5, 0.5, 0.5) in render space.
    FrameRecord& previous = internals(terrain).previousRecord;
    previous.cameraPosition[0] = 100;
    previous.cameraPosition[1] = 200;
    previous.cameraPosition[2] = 100;
    previous.viewMatrix[12] = -1;
    previous.viewMatrix[13] = -2;
    previous.viewMatrix[14] = -3;
    record.renderCameraPosition[0] = record.renderCameraPosition[1] = record.renderCameraPosition[2] = 0.5;
    // This frame's camera has not moved in the world.
    std::copy(std::begin(previous.cameraPosition), std::end(previous.cameraPosition),
              std::begin(record.cameraPosition));

    internals(terrain).clipmap.calculateCenterAndActiveLevel(record);
    EXPECT_EQ(record.clipmapCenter[0], 100.5);
    EXPECT_EQ(record.clipmapCenter[1], 201.5);
    EXPECT_EQ(record.clipmapCenter[2], 0.0);
    EXPECT_EQ(record.cameraDistance, 102.5f);
    EXPECT_EQ(internals(terrain).clipmap.getCenter().x, 100.5 / 4);
    EXPECT_EQ(internals(terrain).clipmap.getCenter().y, 201.5 / 8);
}

// A host whose world scale follows its camera gives the terrain a new scale between two frames:
// the previous record's positions are in the old scale's world units, and the centre lands on the
// ground the previous camera stood above, in the new units (not the old units read as new ones).
TEST_F(Placement, AWorldScaleChangedBetweenFramesKeepsTheCentreOnTheSameGround)
{
    build(3, 31, 1.0, 64);
    pastTheFirstFrame(2);
    internals(terrain).clipmap.setPreviousWorldScale(4, 8);
    internals(terrain).worldOptions.scaleX = 5;
    internals(terrain).worldOptions.scaleY = 8;
    // The previous camera stood at world (100, 200) of scale (4, 8): longitude 25, latitude 25.
    FrameRecord& previous = internals(terrain).previousRecord;
    previous.cameraPosition[0] = 100;
    previous.cameraPosition[1] = 200;
    previous.cameraPosition[2] = 100;
    // This frame's camera stands on the same ground, in this frame's scale.
    record.cameraPosition[0] = 125;
    record.cameraPosition[1] = 200;
    record.cameraPosition[2] = 100;
    internals(terrain).clipmap.calculateCenterAndActiveLevel(record);
    EXPECT_DOUBLE_EQ(internals(terrain).clipmap.getCenter().x, 25.0);
    EXPECT_DOUBLE_EQ(internals(terrain).clipmap.getCenter().y, 25.0);
    EXPECT_DOUBLE_EQ(record.clipmapCenter[0], 125.0);
    EXPECT_DOUBLE_EQ(record.clipmapCenter[1], 200.0);
}

// A camera 10^7 world units from the origin over posts 1/16 unit apart (world units are metres
// here: scale 1) flies east one finest post per frame. Both centre methods follow it post by post:
// the finest level's western post is the camera's post less half a window, rounded up to even,
// so the level moves two posts every other frame. (In single precision the centre would stay put
// for 16 posts at a time, the float spacing of a metre at that distance.)
TEST_F(Placement, ACameraFarFromTheOriginMovesTheFinestLevelPostByPost)
{
    constexpr double Spacing = 1.0 / 16;
    constexpr double Far = 1e7;
    constexpr int64_t FinestPosts = int64_t(1.5e7 / Spacing);
    for (int centerMode : {2, 0}) {
        SCOPED_TRACE(centerMode);
        height = std::make_shared<LevelSource>();
        for (int j = 2; j >= 0; --j)
            height->add(int(FinestPosts >> j), int(FinestPosts >> j), Spacing * (1 << j), Spacing * (1 << j));
        ClipmapParameters parameters;
        parameters.clipmapSize = 255;
        terrainSetParameters(terrain, &parameters);
        terrain->setRasterSources(height, {});
        internals(terrain).clipmap.initializeLevels(internals(terrain).parameters);
        internals(terrain).geometryConstants = GeometryConstants::forClipmapSize(255);
        pastTheFirstFrame(centerMode);
        // Without a read-back the centre mode 0 carries a hit straight below the camera along.
        record.readbackCamera[0] = record.cameraAtReadback[0] = Far;
        record.readbackCamera[1] = record.cameraAtReadback[1] = Far;

        const ClipmapLevel& finest = internals(terrain).levels.terrainLevels.back();
        int moves = 0;
        for (int frame = 0; frame < 40; ++frame) {
            SCOPED_TRACE(frame);
            const int64_t post = int64_t(Far / Spacing) + frame;
            internals(terrain).previousRecord.cameraPosition[0] = double(post) * Spacing;
            internals(terrain).previousRecord.cameraPosition[1] = Far;
            internals(terrain).previousRecord.cameraPosition[2] = 100;
            std::copy(std::begin(internals(terrain).previousRecord.cameraPosition),
                      std::end(internals(terrain).previousRecord.cameraPosition), std::begin(record.cameraPosition));
            const int32_t before = finest.extent.minX;
            internals(terrain).clipmap.calculateCenterAndActiveLevel(record);
            internals(terrain).clipmap.placeLevels();
            const int64_t west = post - 127;
            EXPECT_EQ(finest.extent.minX, west + (west & 1));
            EXPECT_EQ(finest.extent.minY, int64_t(Far / Spacing) - 127 + 1);
            moves += frame > 0 && finest.extent.minX != before ? 1 : 0;
        }
        EXPECT_EQ(moves, 19); // in frames 2, 4, ..., 38
    }
}

TEST_F(Placement, WithoutAReadbackTheLastHitTravelsWithTheCamera)
{
    build(3, 31, 1.0, 64);
    pastTheFirstFrame(0);
    internals(terrain).worldOptions.scaleX = internals(terrain).worldOptions.scaleY = 5;
    internals(terrain).previousRecord.cameraPosition[0] = 95;
    internals(terrain).previousRecord.cameraPosition[1] = 195;
    record.nearestHit[0] = 3;
    record.nearestHit[1] = 4;
    record.readbackCamera[0] = 100;
    record.readbackCamera[1] = 200;
    record.cameraAtReadback[0] = 90;
    record.cameraAtReadback[1] = 190;
    record.renderCameraPosition[0] = record.renderCameraPosition[1] = 1;
    record.cameraPosition[0] = 95;
    record.cameraPosition[1] = 195;
    internals(terrain).previousRecord.cameraDistance = 10;

    internals(terrain).clipmap.calculateCenterAndActiveLevel(record);
    // The camera moved 5 units on both axes since the read-back.
    EXPECT_EQ(record.clipmapCenter[0], 107.0);
    EXPECT_EQ(record.clipmapCenter[1], 208.0);
    EXPECT_EQ(record.cameraDistance, 5.0f);
    EXPECT_EQ(internals(terrain).clipmap.getCenter().x, 107.0 / 5);
    EXPECT_EQ(internals(terrain).clipmap.getCenter().y, 208.0 / 5);
    EXPECT_EQ(record.readbackCamera[0], 100.0);
    EXPECT_EQ(record.cameraAtReadback[0], 90.0);
}

TEST_F(Placement, AJumpFartherThanTheNearestGroundCentresOnTheNewPoseAtOnce)
{
    struct Case
    {
        int centerMode;
        double moveX, moveY;
        bool jump;
    };
    // The previous frame saw its nearest ground 50 units away and was centred at (300, 400).
    for (const Case& c : std::vector<Case>{{0, 30, 40, false}, {0, 30, 41, true}, {2, -3000, 0, true}}) {
        SCOPED_TRACE(c.moveY);
        build(3, 31, 1.0, 64);
        pastTheFirstFrame(c.centerMode);
        FrameRecord& previous = internals(terrain).previousRecord;
        previous.cameraPosition[0] = 1000;
        previous.cameraPosition[1] = 2000;
        previous.cameraPosition[2] = 100;
        previous.clipmapCenter[0] = 300;
        previous.clipmapCenter[1] = 400;
        previous.cameraDistance = 50;
        record.cameraPosition[0] = 1000 + c.moveX;
        record.cameraPosition[1] = 2000 + c.moveY;
        record.cameraPosition[2] = 100;
        internals(terrain).clipmap.calculateCenterAndActiveLevel(record);
        if (c.jump) {
            EXPECT_EQ(record.clipmapCenter[0], 300 + c.moveX);
            EXPECT_EQ(record.clipmapCenter[1], 400 + c.moveY);
            EXPECT_EQ(record.cameraDistance, 50.0f);
        } else {
            EXPECT_NE(record.clipmapCenter[1], 400 + c.moveY) << "a move within the ground seen follows the read-back";
        }
    }
}

TEST_F(Placement, AFrozenOrSecondaryViewKeepsThePreviousCentre)
{
    build(3);
    struct Case
    {
        uint8_t followCamera, secondaryView;
        int centerMode;
        double centerX;
        float distance;
    };
    // The previous record's centre and distance are copied; any other centre mode leaves the
    // host's values in the record.
    for (const Case& c : std::vector<Case>{{0, 0, 2, 7, 70}, {1, 1, 2, 7, 70}, {1, 0, 5, 3, 30}}) {
        SCOPED_TRACE(c.centerMode);
        pastTheFirstFrame(c.centerMode);
        internals(terrain).updateOptions.followCamera = c.followCamera;
        internals(terrain).previousRecord.secondaryView = c.secondaryView;
        internals(terrain).previousRecord.clipmapCenter[0] = 7;
        internals(terrain).previousRecord.cameraDistance = 70;
        internals(terrain).clipmap.setCenter(glm::dvec3(20, 20, 0));
        record.clipmapCenter[0] = 3;
        record.cameraDistance = 30;
        internals(terrain).clipmap.calculateCenterAndActiveLevel(record);
        EXPECT_EQ(record.clipmapCenter[0], c.centerX);
        EXPECT_EQ(record.cameraDistance, c.distance);
        EXPECT_EQ(internals(terrain).clipmap.getCenter().x, 20.0);
    }
}

TEST_F(Placement, TheActiveLevelFollowsTheRatioOfGroundToViewWithHysteresisWhileTheCameraMoves)
{
    build(8);
    pastTheFirstFrame();
    writeCoarsestLevel();
    const float b = 0.3465736f;
    auto threshold = [&](float level) { return std::exp2(level - b); };
    auto between = [&](float level, float fraction) {
        return threshold(level) + fraction * (threshold(level + 1) - threshold(level));
    };
    struct Case
    {
        float ratio;
        uint64_t previous;
        float levelBias;
        uint64_t expected;
        bool still = false; ///< the camera stands where it stood in the frame before
    };
    const std::vector<Case> cases = {
        {threshold(3), 0, 0, 3},
        {between(3, 0.5f), 3, 0, 3},
        // Going down from 4: kept while less than a quarter of the way down from level 4's
        // threshold, given up beyond.
        {between(3, 0.8f), 4, 0, 4},
        {between(3, 0.7f), 4, 0, 3},
        // Falling several levels is held back by one level at most.
        {between(1, 0.9f), 4, 0, 2},
        {between(1, 0.7f), 4, 0, 1},
        // A bias of 1 reaches every threshold one level earlier.
        {between(3, 0.5f), 0, 1, 4},
        {threshold(0) / 4, 2, 0, 0},
        {threshold(12), 0, 0, 7},
        {std::numeric_limits<float>::infinity(), 0, 0, 7},
        // A still camera gets the level of its view, whatever the frames before chose.
        {between(3, 0.8f), 4, 0, 3, true},
        {between(1, 0.9f), 4, 0, 1, true},
        {between(3, 0.8f), 2, 0, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " from " << c.previous << (c.still ? ", still" : ""));
        internals(terrain).clipmap.setActiveLevel(c.previous);
        internals(terrain).renderOptions.levelBias = c.levelBias;
        record.cameraPosition[0] = internals(terrain).previousRecord.cameraPosition[0] + (c.still ? 0.0 : 1.0);
        orthographicView(30.0f / c.ratio);
        record.cameraDistance = 1e30f; // not read for an orthographic view
        EXPECT_EQ(internals(terrain).clipmap.calculateCenterAndActiveLevel(record), c.expected);
        EXPECT_EQ(internals(terrain).clipmap.getActiveLevel(), c.expected);
    }
}

TEST_F(Placement, APerspectiveViewSeesTwiceTheSineOfTwiceItsHalfAngleTimesTheDistance)
{
    build(8);
    pastTheFirstFrame();
    writeCoarsestLevel();
    internals(terrain).worldOptions.scaleX = 1000; // level 0 covers 30000 world units
    record.projectionMatrix[5] = float(1.0 / std::tan(Pi / 6));
    record.projectionMatrix[11] = -1.0f;
    record.projectionMatrix[15] = 0.0f;
    for (float distance : {100.0f, 400.0f, 3000.0f, 1e6f}) {
        SCOPED_TRACE(distance);
        // A vertical field of view of 60 degrees sees 2 sin 60 x distance.
        const double view = 2 * std::sin(Pi / 3) * distance;
        const double h = std::max(0.0, std::log2(30000.0 / view) + 0.3465736);
        internals(terrain).clipmap.setActiveLevel(0);
        record.cameraDistance = distance;
        EXPECT_EQ(internals(terrain).clipmap.calculateCenterAndActiveLevel(record), std::min<uint64_t>(7, uint64_t(h)));
    }
}

TEST_F(Placement, NoLevelIsActiveBeforeTheCoarsestIsWrittenOrBeyondTheFinest)
{
    build(4);
    pastTheFirstFrame();
    orthographicView(1e-3f);
    internals(terrain).clipmap.setActiveLevel(2);
    EXPECT_EQ(internals(terrain).clipmap.calculateCenterAndActiveLevel(record), 2u);
    // A rebuild with fewer levels than the kept level names.
    internals(terrain).clipmap.setActiveLevel(9);
    EXPECT_EQ(internals(terrain).clipmap.calculateCenterAndActiveLevel(record), 3u);

    std::vector<ClipmapLevel> levels;
    levels.swap(internals(terrain).levels.terrainLevels);
    EXPECT_EQ(internals(terrain).clipmap.calculateCenterAndActiveLevel(record), 0u);
    EXPECT_EQ(logs.summaries(),
              Lines{"ClipmapManager:4: Cannot calculate center and max levels with zero terrain levels."});
    levels.swap(internals(terrain).levels.terrainLevels);
}

TEST_F(Placement, TheCentreStaysHalfAWindowInsideTheActiveLevel)
{
    build(2, 31, 1.0, 64); // level 1: 128 posts of 0.5 degrees, 64 degrees wide
    pastTheFirstFrame();
    writeCoarsestLevel();
    orthographicView(1e-3f); // the finest level is active
    struct Case
    {
        double x, y, expectedX, expectedY;
    };
    for (const Case& c : std::vector<Case>{{-5, 70, 7.5, 56.5}, {30, 31, 30, 31}, {64, 0, 56.5, 7.5}}) {
        internals(terrain).clipmap.setCenter(glm::dvec3(c.x, c.y, 0));
        ASSERT_EQ(internals(terrain).clipmap.calculateCenterAndActiveLevel(record), 1u);
        EXPECT_EQ(internals(terrain).clipmap.getCenter().x, c.expectedX);
        EXPECT_EQ(internals(terrain).clipmap.getCenter().y, c.expectedY);
    }
    // A level narrower than the window: its eastern bound wins.
    build(1, 255, 1.0, 64);
    pastTheFirstFrame();
    internals(terrain).clipmap.setCenter(glm::dvec3(10, 10, 0));
    internals(terrain).clipmap.calculateCenterAndActiveLevel(record);
    EXPECT_EQ(internals(terrain).clipmap.getCenter().x, 64 - 127.0);
}

TEST_F(Placement, LevelsNestOnEvenPostsWithTheirTrimFlags)
{
    build(4, 255, 1.0, 64);
    // The finest level (0.125 degrees) centred at post 100.7.
    internals(terrain).clipmap.setCenter(glm::dvec3(100.7 * 0.125, 100.7 * 0.125, 0));
    internals(terrain).clipmap.placeLevels();
    struct Expected
    {
        int32_t minX;
        uint8_t trimFlag;
    };
    // trunc(100.7 - 127) = -26; then o = minX / 2, t = o - 63, odd t moves down by one.
    const std::vector<Expected> expected = {{-114, 1}, {-102, 0}, {-76, 1}, {-26, 0}};
    for (size_t j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        const ClipmapLevel& level = internals(terrain).levels.terrainLevels[j];
        EXPECT_EQ(level.extent.minX, expected[j].minX);
        EXPECT_EQ(level.extent.maxX, expected[j].minX + 254);
        EXPECT_EQ(level.extent.minY, expected[j].minX);
        EXPECT_EQ(level.extent.maxY, expected[j].minX + 254);
        if (j < 3) {
            EXPECT_EQ(level.longitudeTrimFlag, expected[j].trimFlag);
            EXPECT_EQ(level.latitudeTrimFlag, expected[j].trimFlag);
        }
    }
    // An odd start moves east (north), towards the centre: -125.5 truncates to -125, then -124.
    for (const auto& [index, minX] : std::vector<std::pair<double, int32_t>>{{1.5, -124}, {2.5, -124}, {0.5, -126}}) {
        internals(terrain).clipmap.setCenter(
            {index * 0.125, internals(terrain).clipmap.getCenter().y, internals(terrain).clipmap.getCenter().z});
        internals(terrain).clipmap.placeLevels();
        EXPECT_EQ(internals(terrain).levels.terrainLevels[3].extent.minX, minX) << index;
    }
}

TEST_F(Placement, ImageryLevelsCoverTheGroundOfTheirElevationLevels)
{
    // Imagery twice as fine as the elevation on every level.
    auto imagery = std::make_shared<LevelSource>(Format::R8G8B8A8_UNORM);
    for (int j = 0; j < 3; ++j)
        imagery->add(128 << j, 128 << j, 0.5 / (1 << j), 0.5 / (1 << j));
    build(2, 31, 1.0, 64, {imagery}, 2.0);
    const std::vector<ClipmapLevel>& stack = internals(terrain).levels.imageryLevels[0];
    ASSERT_EQ(stack[1].rasterLevel, &imagery->getLevels()[1]);
    EXPECT_EQ(stack[1].texture.width, 62);

    internals(terrain).clipmap.setCenter(glm::dvec3(20, 20, 0));
    internals(terrain).clipmap.placeLevels();
    for (size_t j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        const Extent& elevation = internals(terrain).levels.terrainLevels[j].extent;
        EXPECT_EQ(stack[j].extent.minX, elevation.minX * 2);
        EXPECT_EQ(stack[j].extent.minY, elevation.minY * 2);
        EXPECT_EQ(stack[j].extent.maxX, elevation.minX * 2 + 61);
        EXPECT_EQ(stack[j].extent.maxY, elevation.minY * 2 + 61);
    }
}

TEST_F(Placement, TheTextureOriginScrollsWithTheLevel)
{
    struct Case
    {
        Extent written;
        int32_t newMinX, newMinY;
        TextureOrigin origin;
        int32_t expectedX, expectedY;
    };
    const Extent at100{100, 100, 354, 354};
    const std::vector<Case> cases = {
        {at100, 103, 100, {254, 7}, 2, 7},  // 3 east: (254 + 3) mod 255
        {at100, 97, 98, {1, 1}, 253, 254},  // 3 west, 2 south: negative remainders wrap
        {at100, 100, 100, {9, 9}, 9, 9},    // no move
        {at100, 355, 100, {9, 9}, 0, 0},    // 255 east: a whole texture width
        {at100, 101, -200, {9, 9}, 0, 0},   // 300 south
        {{1, 1, 0, 0}, 4, 4, {9, 9}, 0, 0}, // nothing written yet
        {{1, 1, 0, 0}, 1, 1, {9, 9}, 9, 9}, // nothing written, no move: left alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.newMinX << ", " << c.newMinY);
        ClipmapLevel level;
        level.texture.width = level.texture.height = 255;
        level.writtenExtent = c.written;
        level.extent = Extent{c.newMinX, c.newMinY, c.newMinX + 254, c.newMinY + 254};
        level.origin = c.origin;
        LevelPlacement::updateOrigin(level);
        EXPECT_EQ(level.origin.x, c.expectedX);
        EXPECT_EQ(level.origin.y, c.expectedY);
        EXPECT_EQ(level.writtenExtent.minX, c.written.minX);
    }
}
} // namespace
