// The terrain on screen, drawn by the module's passes with the host's terrain effects, against
// analytic surfaces and a reference renderer that draws the posts at full resolution.

#include "TerrainRenderFixture.h"

#include <Context/TerrainContext.h>
#include <TerrainInspection.h>
#include <cmath>

namespace Varn::Testing
{
namespace
{
constexpr double Pi = 3.14159265358979323846;

uint8_t channel(uint32_t rgba, int index)
{
    return uint8_t(rgba >> (8 * index));
}

// Rough terrain: a few hundred metres of relief down to a wavelength of a few finest posts.
double roughHeight(double longitude, double latitude)
{
    double height = 300.0;
    double amplitude = 120.0;
    double frequency = 40.0;
    for (int octave = 0; octave < 7; ++octave) {
        height += amplitude * std::sin(frequency * longitude * 2 * Pi + 1.3 * octave) *
                  std::cos(frequency * latitude * 2 * Pi * 1.1 + 0.7 * octave);
        amplitude *= 0.55;
        frequency *= 2.1;
    }
    return height;
}

class TerrainPicture : public TerrainRenderTest
{
};
} // namespace

TEST_F(TerrainPicture, APlaneIsDrawnAtItsAnalyticDepthAndCoversEveryPixelWhoseRayMeetsTheRaster)
{
    // Every level holds a plane exactly, so the picture is the plane's whatever level draws it.
    const double A = 2000.0, B = -1500.0, C = 250.0; // metres per degree and metres
    TerrainSetup plane;
    plane.height = [=](double longitude, double latitude) { return A * longitude + B * latitude + C; };
    createTerrain(plane);

    struct Case
    {
        const char* name;
        double x, y, height, heading, pitch;
    };
    const Case cases[] = {
        {"downward", 5000, 5000, 800, 0, -90},
        {"30 degrees oblique", 4000, 3000, 600, 30, -30},
        {"60 degrees oblique", 6000, 7000, 900, 200, -60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera = TestCamera{c.x, c.y, c.height, c.heading, c.pitch, 60, 1, 50000};
        settle();
        const std::vector<float> depth = readDepth();
        // The plane in render space: z = a x + b y + c.
        const double a = A / UnitsPerDegree, b = B / UnitsPerDegree;
        const double cz = A * offsetX() / UnitsPerDegree + B * offsetY() / UnitsPerDegree + C;
        // Posts run from the raster's west and south edges at every level's spacing; the last
        // post of the coarsest level is the least the terrain reaches, the raster's edge the most.
        const double extentX = setup.tilesWide * setup.tileDegrees * UnitsPerDegree;
        const double extentY = setup.tilesHigh * setup.tileDegrees * UnitsPerDegree;
        const double spacing = setup.tileDegrees / setup.postsPerTile * UnitsPerDegree;
        const double reachedX = extentX - spacing, reachedY = extentY - spacing;
        int compared = 0, misses = 0, uncovered = 0;
        double worst = 0;
        for (int row = 1; row + 1 < Height; ++row) {
            for (int column = 1; column + 1 < Width; ++column) {
                double expected, unused;
                std::array<double, 3> hit, neighbour;
                const float drawn = depth[size_t(row * Width + column) * 2];
                const bool covered = depth[size_t(row * Width + column) * 2 + 1] > 0;
                if (!rayPlaneDepth(column, row, a, b, cz, expected, hit)) {
                    misses += covered ? 1 : 0;
                    continue;
                }
                // A pixel whose ground lies within its own footprint of an edge may go either way.
                double footprint = 0;
                for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    if (rayPlaneDepth(column + dx, row + dy, a, b, cz, unused, neighbour)) {
                        footprint = std::max(footprint, std::hypot(neighbour[0] - hit[0], neighbour[1] - hit[1]));
                    } else {
                        footprint = INFINITY;
                    }
                }
                const double x = hit[0] + offsetX(), y = hit[1] + offsetY();
                const bool inside =
                    x > footprint && y > footprint && x < reachedX - footprint && y < reachedY - footprint;
                const bool outside =
                    x < -footprint || y < -footprint || x > extentX + footprint || y > extentY + footprint;
                if (inside) {
                    if (!covered) {
                        ++uncovered;
                        continue;
                    }
                    worst = std::max(worst, std::fabs(drawn - expected));
                    ++compared;
                } else if (outside) {
                    misses += covered ? 1 : 0;
                }
            }
        }
        EXPECT_GT(compared, Width * Height / 4);
        EXPECT_EQ(uncovered, 0);
        EXPECT_EQ(misses, 0);
        EXPECT_LE(worst, 2e-6);
    }
}

TEST_F(TerrainPicture, RoughTerrainHasNoCracksOverSubPostCameraOffsetsAndHeights)
{
    // Back faces are culled (the module's rasterizer states); a crack shows the magenta
    // background. Heights change the finest level, sub-post offsets the levels' placement and
    // trim sides.
    TerrainSetup rough;
    rough.height = roughHeight;
    createTerrain(rough);
    const double post = setup.tileDegrees / setup.postsPerTile * UnitsPerDegree / 8; // finest spacing
    for (double height : {1200.0, 1900.0, 3000.0}) {
        for (int step = 0; step < 4; ++step) {
            SCOPED_TRACE(testing::Message() << "height " << height << ", offset " << step * 0.3 << " posts");
            camera = TestCamera{5000 + step * 0.3 * post, 5000 + step * 0.7 * post, height, 0, -90, 60, 1, 50000};
            settle();
            int backgroundPixels = 0;
            for (uint32_t pixel : readColour())
                backgroundPixels += pixel == 0xffff00ffu ? 1 : 0;
            EXPECT_EQ(backgroundPixels, 0);
        }
    }
    // Oblique views, one of them low over level 0's border with the base level: the picture
    // covers what the full-resolution reference mesh covers (less a pixel next to the reference's
    // own edges).
    for (const TestCamera& view :
         {TestCamera{3000, 2000, 900, 40, -50, 60, 1, 50000}, TestCamera{2000, 1500, 700, 40, -35, 60, 1, 50000}}) {
        SCOPED_TRACE(testing::Message() << "oblique, pitch " << view.pitch);
        camera = view;
        settle();
        const std::vector<uint32_t> drawn = readColour();
        drawReference(setup.levels - 1, true);
        const std::vector<uint32_t> reference = readColour();
        int cracks = 0;
        for (int row = 1; row + 1 < Height; ++row) {
            for (int column = 1; column + 1 < Width; ++column) {
                bool solid = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        solid = solid && reference[size_t((row + dy) * Width + column + dx)] != 0xffff00ffu;
                cracks += solid && drawn[size_t(row * Width + column)] == 0xffff00ffu ? 1 : 0;
            }
        }
        EXPECT_EQ(cracks, 0);
    }
    // Low views looking across the levels' borders from every side at a grazing angle, where a
    // border post and the coarser post it meets, a few units in the last place apart, can leave
    // single pixels open. Seen from above the terrain with no roll, the ground fills each column
    // of the picture from the bottom up to the skyline (the coarser levels' skyline differs from
    // the reference's), so a background pixel between two ground pixels of its column is a crack.
    for (int heading = 0; heading < 360; heading += 30) {
        for (double pitch : {-5.0, -9.0, -14.0}) {
            const double offset = heading / 30 * 0.37 * post;
            const double height = 700 - 20 * pitch;
            camera = TestCamera{5000 + offset, 5000 - 0.6 * offset, height, double(heading), pitch, 60, 1, 50000};
            SCOPED_TRACE(testing::Message() << "low, heading " << heading << ", pitch " << pitch);
            settle();
            const std::vector<uint32_t> drawn = readColour();
            int cracks = 0;
            for (int row = 1; row + 1 < Height; ++row) {
                for (int column = 0; column < Width; ++column) {
                    const auto ground = [&](int r) { return drawn[size_t(r * Width + column)] != 0xffff00ffu; };
                    cracks += !ground(row) && ground(row - 1) && ground(row + 1) ? 1 : 0;
                }
            }
            EXPECT_EQ(cracks, 0);
        }
    }
}

TEST_F(TerrainPicture, TheBaseLevelNeverShowsThroughLevelZero)
{
    // A checkerboard of level-0 posts: the base level, at half resolution, holds only its high
    // posts and lies above level 0's low ones, where it would show through if it were drawn there.
    TerrainSetup checkerboard;
    checkerboard.levels = 2;
    checkerboard.tilesWide = checkerboard.tilesHigh = 4;
    const double spacing = checkerboard.tileDegrees / checkerboard.postsPerTile;
    checkerboard.height = [spacing](double longitude, double latitude) {
        const long x = std::lround(longitude / spacing), y = std::lround(latitude / spacing);
        return ((x + y) & 1) ? 0.0 : 200.0;
    };
    renderOptions.levelColoring = 1;
    renderOptions.shadingFlag0 = 0;
    createTerrain(checkerboard);
    camera = TestCamera{10000, 10000, 12000, 0, -90, 80, 10, 50000};
    settle();
    const std::vector<uint32_t> colour = readColour();
    const std::vector<float> depth = readDepth();
    TerrainInspection inspection(*terrain);
    const ClipmapLevel& levelZero = inspection.getElevationLevels()[0];
    const double postSpacing = spacing * UnitsPerDegree;
    // The base level's debug colour is entry 2 of the table, as the pixels outside level 0 show.
    int baseInside = 0, baseOutside = 0, inside = 0;
    uint32_t baseColour = 0;
    for (int row = 0; row < Height; ++row) {
        for (int column = 0; column < Width; ++column) {
            const size_t i = size_t(row * Width + column);
            if (depth[i * 2 + 1] <= 0)
                continue;
            const std::array<double, 3> point = unproject(column, row, depth[i * 2]);
            const double x = (point[0] + offsetX()) / postSpacing, y = (point[1] + offsetY()) / postSpacing;
            const bool outsideLevelZero = x < levelZero.extent.minX - 1 || x > levelZero.extent.maxX + 1 ||
                                          y < levelZero.extent.minY - 1 || y > levelZero.extent.maxY + 1;
            if (outsideLevelZero && x > 1 && y > 1 && x < 126 && y < 126) {
                baseColour = colour[i];
                ++baseOutside;
            }
        }
    }
    ASSERT_GT(baseOutside, 0) << "the view shows no base level around level 0";
    for (int row = 0; row < Height; ++row) {
        for (int column = 0; column < Width; ++column) {
            const size_t i = size_t(row * Width + column);
            if (depth[i * 2 + 1] <= 0)
                continue;
            const std::array<double, 3> point = unproject(column, row, depth[i * 2]);
            const double x = (point[0] + offsetX()) / postSpacing, y = (point[1] + offsetY()) / postSpacing;
            if (x > levelZero.extent.minX + 1 && x < levelZero.extent.maxX - 1 && y > levelZero.extent.minY + 1 &&
                y < levelZero.extent.maxY - 1) {
                ++inside;
                baseInside += colour[i] == baseColour ? 1 : 0;
            }
        }
    }
    EXPECT_GT(inside, Width * Height / 10);
    EXPECT_EQ(baseInside, 0);
}

TEST_F(TerrainPicture, CullingRemovesDrawsWithoutChangingThePicture)
{
    DrawCountingContext counting(context());
    passContext = &counting;
    TerrainSetup rough;
    rough.height = roughHeight;
    struct Case
    {
        const char* name;
        TestCamera view;
    };
    const Case cases[] = {{"downward", {5000, 5000, 1500, 0, -90, 60, 1, 50000}},
                          {"oblique", {3000, 4000, 800, 60, -20, 60, 1, 50000}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> colour[2];
        std::vector<float> depth[2];
        uint64_t draws[2];
        uint64_t finest = 0;
        for (int culling = 0; culling < 2; ++culling) {
            renderOptions.blockCulling = uint8_t(culling);
            createTerrain(rough);
            camera = c.view;
            settle();
            counting.colourDraws = 0;
            frame();
            draws[culling] = counting.colourDraws;
            colour[culling] = readColour();
            depth[culling] = readDepth();
            finest = frame();
        }
        EXPECT_EQ(colour[0], colour[1]);
        EXPECT_EQ(depth[0], depth[1]);
        EXPECT_LT(draws[1], draws[0]);
        // Without culling: 26 blocks of the finest level, 19 of every coarser one, and the base
        // level's patches of 64 x 64 texels.
        const ClipmapLevel& base = TerrainInspection(*terrain).getBaseLevel();
        const uint64_t patches = uint64_t((base.texture.width + 63) / 64) * uint64_t((base.texture.height + 63) / 64);
        EXPECT_EQ(draws[0], 26 + 19 * finest + patches);
    }
    destroyTerrain();
    passContext = nullptr;
}

TEST_F(TerrainPicture, ScrollingIsSeamlessAcrossWrappingTextureOrigins)
{
    TerrainSetup rough;
    rough.height = roughHeight;
    // Imagery of dark texels, each unlike its neighbours: the blend of four texels changes a byte
    // of the picture at the smallest change of its weights (dark sRGB values are the finest).
    TerrainSetup textured = rough;
    textured.imagery = true;
    textured.colour = [](double longitude, double latitude) {
        const uint32_t n = uint32_t(std::lround(longitude * 1e5)) * 2654435761u ^ uint32_t(std::lround(latitude * 1e5));
        return uint32_t(n % 48) | uint32_t(n / 48 % 48) << 8 | uint32_t(n / 2304 % 48) << 16 | 255u << 24;
    };
    renderOptions.levelColoring = 0;
    for (const TerrainSetup& terrainSetup : {rough, textured}) {
        SCOPED_TRACE(terrainSetup.imagery ? "imagery" : "terrain colour");
        createTerrain(terrainSetup);
        // Many small steps across several clipmap widths of the finest level: its texture origin
        // wraps around several times, and ends elsewhere than that of a terrain placed there at
        // once.
        const double finestPost = setup.tileDegrees / setup.postsPerTile * UnitsPerDegree / 8;
        const double travel = 3.3 * double(setup.clipmapSize) * finestPost;
        const int steps = 40;
        for (int step = 0; step <= steps; ++step) {
            camera = TestCamera{
                2000 + travel * step / steps, 2500 + 0.6 * travel * step / steps, 700, 20, -35, 60, 1, 50000};
            frame();
            loader->answerAll();
        }
        settle();
        const std::vector<uint32_t> colour = readColour();
        const std::vector<float> depth = readDepth();
        const TestCamera end = camera;
        createTerrain(terrainSetup);
        camera = end;
        settle();
        EXPECT_EQ(readColour(), colour);
        EXPECT_EQ(readDepth(), depth);
    }
}

TEST_F(TerrainPicture, ImageryLandsOnItsGround)
{
    // A gradient linear in longitude and latitude; without shading the picture shows the imagery
    // itself, so every pixel's colour must be the gradient at the ground point its depth gives.
    TerrainSetup textured;
    textured.height = roughHeight;
    textured.imagery = true;
    const double extent = textured.tilesWide * textured.tileDegrees;
    auto gradient = [extent](double longitude, double latitude) {
        return std::array<double, 2>{20.0 + 200.0 * longitude / extent, 30.0 + 190.0 * latitude / extent};
    };
    textured.colour = [gradient](double longitude, double latitude) {
        const std::array<double, 2> value = gradient(longitude, latitude);
        return uint32_t(std::lround(value[0])) | uint32_t(std::lround(value[1])) << 8 | 90u << 16 | 255u << 24;
    };
    renderOptions.shadingFlag0 = 0;
    for (const TestCamera& view :
         {TestCamera{5000, 5000, 1500, 0, -90, 60, 1, 50000}, TestCamera{3000, 2500, 900, 30, -30, 60, 1, 50000}}) {
        SCOPED_TRACE(view.pitch);
        createTerrain(textured);
        camera = view;
        settle();
        const std::vector<uint32_t> colour = readColour();
        const std::vector<float> depth = readDepth();
        int compared = 0;
        double worst = 0;
        for (int row = 0; row < Height; ++row) {
            for (int column = 0; column < Width; ++column) {
                const size_t i = size_t(row * Width + column);
                if (depth[i * 2 + 1] <= 0)
                    continue;
                const std::array<double, 3> point = unproject(column, row, depth[i * 2]);
                const double longitude = (point[0] + offsetX()) / UnitsPerDegree;
                const double latitude = (point[1] + offsetY()) / UnitsPerDegree;
                // The imagery's posts end a post short of the raster's edges.
                if (longitude < 0 || latitude < 0 || longitude > 0.98 * extent || latitude > 0.98 * extent)
                    continue;
                const std::array<double, 2> expected = gradient(longitude, latitude);
                worst = std::max(worst, std::fabs(channel(colour[i], 0) - expected[0]));
                worst = std::max(worst, std::fabs(channel(colour[i], 1) - expected[1]));
                ++compared;
            }
        }
        EXPECT_GT(compared, Width * Height / 4);
        // Seen obliquely, a far pixel shows the mean of the imagery over its footprint, many
        // texels along the view over rough ground, rather than the value at its centre's ground
        // point: up to 2.5 off there, at most 2 straight down.
        EXPECT_LE(worst, view.pitch < -80 ? 2.0 : 3.0);
    }
}

TEST_F(TerrainPicture, GeomorphingKeepsTheSurfaceInPlaceAcrossALevelShift)
{
    // Looking straight down, a pixel's distance along the view axis is the camera's height above
    // the surface under it; moving the camera by a small part of a post moves that ground point
    // by as much, so between two such frames a pixel changes only by what the levels' move does.
    // The same walk without the blend towards the coarser levels shows what the blend prevents.
    // Slopes below 0.75, so that no ray of the wide view below is hidden by the ground in front.
    // Pixels near the picture's edges are left out: their rays, up to 45 degrees off the vertical,
    // meet those slopes at a grazing angle, where the camera's own step moves a pixel's distance
    // several times as much as anywhere else.
    TerrainSetup rough;
    rough.height = [](double longitude, double latitude) {
        return 300.0 + 100.0 * std::sin(60.0 * 2 * Pi * longitude) * std::cos(50.0 * 2 * Pi * latitude) +
               15.0 * std::sin(350.0 * 2 * Pi * longitude + 1.0) * std::sin(330.0 * 2 * Pi * latitude);
    };
    double largest[2] = {0, 0};
    double relief = 0;
    for (int morph = 1; morph >= 0; --morph) {
        SCOPED_TRACE(morph ? "geomorphing" : "without geomorphing");
        renderOptions.levelFlag = uint8_t(morph);
        createTerrain(rough);
        const double finestPost = setup.tileDegrees / setup.postsPerTile * UnitsPerDegree / 8;
        // A wide view that shows the finest level's borders.
        camera = TestCamera{5000, 5000, 1500, 0, -90, 90, 1, 50000};
        settle();
        TerrainInspection inspection(*terrain);
        const size_t finest = size_t(frame());
        const int start = inspection.getElevationLevels()[finest].extent.minX;
        std::vector<float> before = readDepth();
        bool shifted = false;
        for (int step = 1; step < 200 && !shifted; ++step) {
            camera.x += 0.05 * finestPost;
            settle();
            const std::vector<float> after = readDepth();
            shifted = inspection.getElevationLevels()[finest].extent.minX != start;
            if (shifted) {
                float low = INFINITY, high = -INFINITY;
                constexpr size_t Margin = 9;
                for (size_t i = 0; i < after.size(); i += 2) {
                    const size_t column = i / 2 % Width, row = i / 2 / Width;
                    const bool inner =
                        column >= Margin && column + Margin < Width && row >= Margin && row + Margin < Height;
                    if (inner && after[i + 1] > 0 && before[i + 1] > 0)
                        largest[morph] = std::max(largest[morph], double(std::fabs(after[i + 1] - before[i + 1])));
                    low = std::min(low, after[i + 1]);
                    high = std::max(high, after[i + 1]);
                }
                relief = std::max(relief, double(high - low));
            }
            before = after;
        }
        ASSERT_TRUE(shifted) << "the finest level never moved";
    }
    EXPECT_GT(relief, 50.0);
    EXPECT_LT(largest[1], 0.008 * relief);
    EXPECT_GT(largest[0], 3 * largest[1]);
}

TEST_F(TerrainPicture, HeightScaleTwoDrawsWhatHeightsTwiceAsLargeDraw)
{
    TerrainSetup scaled;
    scaled.height = roughHeight;
    scaled.heightScale = 2.0f;
    TerrainSetup doubled;
    doubled.height = [](double longitude, double latitude) { return 2.0 * float(roughHeight(longitude, latitude)); };
    for (const TestCamera& view :
         {TestCamera{5000, 5000, 2500, 0, -90, 60, 1, 50000}, TestCamera{3000, 2500, 1500, 30, -30, 60, 1, 50000}}) {
        SCOPED_TRACE(view.pitch);
        createTerrain(scaled);
        camera = view;
        settle();
        const std::vector<uint32_t> colour = readColour();
        const std::vector<float> depth = readDepth();
        createTerrain(doubled);
        camera = view;
        settle();
        EXPECT_EQ(readColour(), colour);
        EXPECT_EQ(readDepth(), depth);
    }
}
} // namespace Varn::Testing
