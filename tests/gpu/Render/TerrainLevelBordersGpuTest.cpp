// Where clipmap levels meet, on rugged ground, drawn by the module's passes with the host's
// terrain effects: low views where level borders and ridge lines meet the skyline show no sky
// through the ground at any clipmap size, and the shading does not step at the borders.

#include "TerrainRenderFixture.h"

#include <TerrainInspection.h>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Varn::Testing
{
namespace
{
constexpr double Pi = 3.14159265358979323846;
constexpr uint32_t Sky = 0xffff00ffu;        // the fixture's magenta background
constexpr double MetresPerDegree = 100000.0; // the fixture's world scale

// Ridged noise: sharp crests and rounded valleys in octaves of rotated waves, about 1400 m of
// relief over crests 4 km apart down to 60 m, the finest a dozen finest posts wide.
double ridgedHeight(double longitude, double latitude)
{
    const double x = longitude * MetresPerDegree;
    const double y = latitude * MetresPerDegree;
    double height = 0.0;
    double amplitude = 700.0;
    double wavelength = 4000.0;
    for (int octave = 0; octave < 7; ++octave) {
        const double angle = 0.9 * octave + 0.3;
        const double u = x * std::cos(angle) + y * std::sin(angle);
        const double v = -x * std::sin(angle) + y * std::cos(angle);
        const double wave =
            std::sin(2 * Pi * u / wavelength + 1.7 * octave) * std::sin(2 * Pi * v / (1.3 * wavelength) + 0.4 * octave);
        const double ridge = 1.0 - std::fabs(wave);
        height += amplitude * ridge * ridge;
        amplitude *= 0.5;
        wavelength *= 0.5;
    }
    return height;
}

// The highest ground within 700 m of (x, y) (metres), sampled every 10 m: a camera that much
// above it is above every surface the levels draw there, however coarse (the base level's posts
// are 312 m apart), so that it sees the ground from above.
double highestAround(double x, double y)
{
    double highest = -INFINITY;
    for (double dy = -700; dy <= 700; dy += 10)
        for (double dx = -700; dx <= 700; dx += 10)
            highest = std::max(highest, ridgedHeight((x + dx) / MetresPerDegree, (y + dy) / MetresPerDegree));
    return highest;
}

class TerrainSilhouette : public TerrainRenderTest
{
protected:
    // Sky pixels with ground anywhere above them in their column. Seen from above the ground with
    // no roll, the ground fills every column of the picture from the bottom up: a heightfield has
    // no sky below ground in a column unless the ground ends.
    static int skyBelowGround(const std::vector<uint32_t>& colour)
    {
        int holes = 0;
        for (int column = 0; column < Width; ++column) {
            bool groundAbove = false;
            // Rows are read bottom first: from the top row down.
            for (int row = Height - 1; row >= 0; --row) {
                const bool sky = colour[size_t(row * Width + column)] == Sky;
                holes += sky && groundAbove ? 1 : 0;
                groundAbove = groundAbove || !sky;
            }
        }
        return holes;
    }

    // 20 km of ridged ground over 6 levels of 32-post tiles: posts 156 m apart on level 0, 4.9 m
    // on the finest.
    static TerrainSetup rugged(uint64_t clipmapSize)
    {
        TerrainSetup terrainSetup;
        terrainSetup.levels = 6;
        terrainSetup.tilesWide = terrainSetup.tilesHigh = 4;
        if (clipmapSize >= 511) {
            // The largest sizes hold the whole raster in a few levels: fewer levels of larger
            // tiles (the same posts) keep them cheap.
            terrainSetup.levels = 4;
            terrainSetup.postsPerTile = 128;
            terrainSetup.tileDegrees = 0.2;
            terrainSetup.tilesWide = terrainSetup.tilesHigh = 1;
        }
        terrainSetup.clipmapSize = clipmapSize;
        terrainSetup.height = ridgedHeight;
        return terrainSetup;
    }
};

// Seen from above the ground with no roll, the ground fills every column of the picture from the
// bottom up: a heightfield has no sky below ground in a column unless the ground ends, and these
// views stay inside the raster with its edges far out. A sky pixel with ground anywhere above it
// in its column is a hole. The sweep looks from 40 to 900 m above the ground, 1 to 20 degrees
// down, in every direction, across level borders and ridges, at clipmap sizes from the smallest
// to the largest.
TEST_F(TerrainSilhouette, LowViewsOverRuggedGroundShowNoSkyBelowTheGround)
{
    const double pitches[] = {-1.0, -4.0, -9.0, -20.0};
    const double clearances[] = {40.0, 150.0, 400.0, 900.0};
    for (uint64_t clipmapSize : {7u, 11u, 15u, 31u, 63u, 127u, 255u, 511u, 1023u}) {
        createTerrain(rugged(clipmapSize));
        int holes = 0, views = 0, viewsWithHoles = 0;
        // Views cost about as much as the levels hold posts: the large sizes take fewer.
        const int viewCount = clipmapSize <= 63    ? 48
                              : clipmapSize <= 127 ? 16
                              : clipmapSize <= 255 ? 6
                              : clipmapSize <= 511 ? 2
                                                   : 1;
        for (int view = 0; view < viewCount; ++view) {
            const double heading = 30.0 * view + 7.0 + 11.0 * (view / 12);
            const double x = 9000.0 + 1700.0 * std::sin(1.3 * view), y = 10000.0 + 1900.0 * std::cos(0.7 * view);
            const double clearance = clearances[view % 4];
            const double pitch = pitches[(view / 4 + view) % 4];
            camera = TestCamera{x, y, highestAround(x, y) + clearance, heading, pitch, 60, 1, 50000};
            settle();
            const int viewHoles = skyBelowGround(readColour());
            ++views;
            holes += viewHoles;
            viewsWithHoles += viewHoles > 0 ? 1 : 0;
            EXPECT_EQ(viewHoles, 0) << "clipmap size " << clipmapSize << ", heading " << heading << ", pitch " << pitch
                                    << ", " << clearance << " m above the ground";
        }
        std::printf("clipmap size %llu: %d holes in %d of %d views\n", static_cast<unsigned long long>(clipmapSize),
                    holes, viewsWithHoles, views);
    }
}

// Narrow views (2.5 degrees wide: a pixel a sixth of the width of one in a 2560-pixel picture 60
// degrees wide) along the skyline, where distant borders between clipmap levels cross ridges, 1 to
// 3 degrees down from 40 to 400 m above the ground. A level's border posts and the coarser
// level's posts they meet must be the same vertices: drawn even a little apart (as when border
// posts were moved outward by 1/64 post to overlap the levels), the two surfaces leave single
// pixels of sky between them at these grazing angles. The poses were found by a sweep of 6,400
// such views over this raster; these are the ones where such holes opened (1 to 10 pixels each).
TEST_F(TerrainSilhouette, DistantLevelBordersOnTheSkylineShowNoSkyAtFineResolution)
{
    struct Pose
    {
        uint64_t clipmapSize;
        double x, y, height, heading, pitch;
    };
    const Pose poses[] = {
        {63, 9201.1683414684958, 8501.2424704729328, 1335.0494606638995, 144.98044642371471, -1.8409275960666669},
        {63, 9589.03209714486, 8511.169887803233, 1334.8164690099163, 150.68474839353041, -1.1659475577934055},
        {63, 9934.5183165054805, 8530.958965586613, 1335.8871148050866, 159.83550619459734, -3.0149724060311245},
        {255, 10268.620246714399, 11179.105444211558, 1436.6904857842135, -117.82033891997104, -2.4531105499767394},
        {255, 7657.2189482704771, 11483.256014041219, 1489.8597001794067, 93.411006417725815, -1.8998940023932909},
        {255, 9151.0756454887614, 11027.790752895977, 1337.5148917510887, -14.180009167827976, -2.0310831654529014},
    };
    uint64_t created = 0;
    for (const Pose& pose : poses) {
        if (pose.clipmapSize != created) {
            createTerrain(rugged(pose.clipmapSize));
            created = pose.clipmapSize;
        }
        camera = TestCamera{pose.x, pose.y, pose.height, pose.heading, pose.pitch, 2.5, 1, 50000};
        settle();
        EXPECT_EQ(skyBelowGround(readColour()), 0)
            << "clipmap size " << pose.clipmapSize << " at (" << pose.x << ", " << pose.y << "), heading "
            << pose.heading << ", pitch " << pose.pitch;
    }
}

// The base level is drawn in patches of about 64 texels, two posts a texel; the last patch each way
// starts where it reaches the raster's last post, here on an odd post, so that every post of it
// lies halfway between two texels. Moved onto texels alike, they draw the texels' surface, which
// level 0's border lies on; taken to either texel (round() on halves) they drew cells two texels
// wide, whose surface left level 0's border hanging below it. At the smallest clipmap sizes the
// base level is most of what is seen, from a few hundred metres on. Views over the last patches
// of a raster of 256 level-0 posts a side: no sky below the ground.
TEST_F(TerrainSilhouette, LowViewsOverTheBaseLevelsLastPatchesShowNoSkyBelowTheGround)
{
    const double pitches[] = {-4.0, -9.0, -20.0};
    const double clearances[] = {40.0, 150.0, 400.0};
    for (uint64_t clipmapSize : {7u, 15u}) {
        TerrainSetup terrainSetup = rugged(clipmapSize);
        terrainSetup.tilesWide = terrainSetup.tilesHigh = 8;
        createTerrain(terrainSetup);
        int holes = 0, viewsWithHoles = 0;
        const int viewCount = 24;
        for (int view = 0; view < viewCount; ++view) {
            const double heading = 30.0 * view + 7.0 + 11.0 * (view / 12);
            const double x = 29000.0 + 4000.0 * std::sin(1.3 * view), y = 30000.0 + 4000.0 * std::cos(0.7 * view);
            const double clearance = clearances[view % 3];
            const double pitch = pitches[(view / 3 + view) % 3];
            camera = TestCamera{x, y, highestAround(x, y) + clearance, heading, pitch, 60, 1, 50000};
            settle();
            const int viewHoles = skyBelowGround(readColour());
            holes += viewHoles;
            viewsWithHoles += viewHoles > 0 ? 1 : 0;
            EXPECT_EQ(viewHoles, 0) << "clipmap size " << clipmapSize << " at (" << x << ", " << y << "), heading "
                                    << heading << ", pitch " << pitch << ", " << clearance << " m above the ground";
        }
        std::printf("clipmap size %llu over the last base patches: %d holes in %d of %d views\n",
                    static_cast<unsigned long long>(clipmapSize), holes, viewsWithHoles, viewCount);
    }
}

// The shading across a level border steps no more than between neighbouring pixels beside it:
// the normals blend towards the coarser level's across the transition band as the heights do,
// and on the border are the coarser level's normals as it draws them. Which level a pixel shows
// comes from a second picture of the same view in the levels' own colours, without shading.
// Both kinds of normals: from the heights, and from normal maps.
TEST_F(TerrainSilhouette, TheShadingDoesNotStepAcrossLevelBorders)
{
    for (const bool normalMaps : {false, true}) {
        SCOPED_TRACE(normalMaps ? "normal maps" : "normals from the heights");
        TerrainSetup terrainSetup = rugged(63);
        terrainSetup.normalMaps = normalMaps;
        double across = 0, beside = 0;
        int acrossCount = 0, besideCount = 0;
        // The clipmap is placed for a camera 1500 m above (x, y) and then frozen; a second camera
        // looks straight down from 700 m above the highest ground on the finest active level's
        // eastern or northern border, so that the border runs through the middle of the picture,
        // neighbouring pixels are neighbouring ground and the rays are near the vertical (an
        // oblique view would add ridges hiding the ground behind them).
        struct View
        {
            double x, y;
            bool east;
        };
        for (const View& view : {View{9000, 10000, true}, View{7000, 12000, false}, View{12000, 8000, true},
                                 View{6000, 6000, false}, View{10500, 7500, true}, View{8000, 11000, false}}) {
            std::vector<uint32_t> pictures[2];
            for (int picture = 0; picture < 2; ++picture) {
                renderOptions.levelColoring = uint8_t(picture);
                renderOptions.shadingFlag0 = uint8_t(1 - picture);
                // Frozen culling would keep the first camera's frustum, which leaves the border out.
                renderOptions.blockCulling = 0;
                createTerrain(terrainSetup);
                camera = TestCamera{view.x, view.y, highestAround(view.x, view.y) + 1500, 0, -90, 60, 1, 50000};
                settle();
                TerrainInspection inspection(*terrain);
                const uint64_t finest = frame();
                const Extent& extent = inspection.getElevationLevels()[size_t(finest)].extent;
                const double spacing =
                    std::ldexp(setup.tileDegrees / setup.postsPerTile, -int(finest)) * UnitsPerDegree;
                UpdateOptions frozen;
                frozen.followCamera = 0;
                terrainSetUpdateOptions(terrain, &frozen);
                const double x = view.east ? extent.maxX * spacing : view.x;
                const double y = view.east ? view.y : extent.maxY * spacing;
                camera = TestCamera{x, y, highestAround(x, y) + 700, 0, -90, 40, 1, 50000};
                settle();
                pictures[picture] = readColour();
            }
            const std::vector<uint32_t>& shaded = pictures[0];
            const std::vector<uint32_t>& levels = pictures[1];
            auto grey = [&](int column, int row) { return double(shaded[size_t(row * Width + column)] >> 8 & 255); };
            auto level = [&](int column, int row) { return levels[size_t(row * Width + column)]; };
            // Pairs of neighbours along rows and columns: across a border when their levels
            // differ; beside one when they share a level and lie within 3 pixels of such a pair.
            // Only the middle of the picture counts, where the rays are within 27 degrees of the
            // vertical: further out the wide view sees the slopes obliquely, and a border there
            // can run along a ridge that hides the ground behind it.
            std::vector<bool> nearBorder(size_t(Width * Height), false);
            for (int row = Height / 4; row < Height - Height / 4; ++row) {
                for (int column = Width / 4; column < Width - Width / 4; ++column) {
                    for (const auto& [dx, dy] : {std::pair{1, 0}, {0, 1}}) {
                        if (column + dx >= Width || row + dy >= Height ||
                            level(column, row) == level(column + dx, row + dy))
                            continue;
                        across += std::fabs(grey(column, row) - grey(column + dx, row + dy));
                        ++acrossCount;
                        for (int y = std::max(0, row - 3); y <= std::min(Height - 1, row + 3); ++y)
                            for (int x = std::max(0, column - 3); x <= std::min(Width - 1, column + 3); ++x)
                                nearBorder[size_t(y * Width + x)] = true;
                    }
                }
            }
            for (int row = 0; row + 1 < Height; ++row) {
                for (int column = 0; column + 1 < Width; ++column) {
                    for (const auto& [dx, dy] : {std::pair{1, 0}, {0, 1}}) {
                        if (!nearBorder[size_t(row * Width + column)] ||
                            level(column, row) != level(column + dx, row + dy))
                            continue;
                        beside += std::fabs(grey(column, row) - grey(column + dx, row + dy));
                        ++besideCount;
                    }
                }
            }
        }
        ASSERT_GT(acrossCount, 100) << "the views show too little of the level borders";
        across /= acrossCount;
        beside /= besideCount;
        std::printf("%s: shading step across level borders %.2f, beside them %.2f (of 255)\n",
                    normalMaps ? "normal maps" : "normals from the heights", across, beside);
        EXPECT_LE(across, 1.5 * beside);
    }
}
} // namespace
} // namespace Varn::Testing
