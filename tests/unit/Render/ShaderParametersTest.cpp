// The parameter blocks' values against the formulas of their fields, evaluated here in long double
// from the level extents, origins and raster levels: every field within one unit in the last place
// of the correctly rounded value, also for post indices past 2^24, where single-precision sums of
// raw indices would lose posts.
#include "Render/ShaderParameters.h"

#include "Clipmap/GeometryConstants.h"
#include "Support/ModuleState.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Varn;

namespace
{
using Real = long double;

// True when `actual` is the float nearest to `expected` or one of its neighbours.
::testing::AssertionResult withinOneUlp(float actual, Real expected)
{
    const float nearest = static_cast<float>(expected);
    if (actual == nearest || actual == std::nextafter(nearest, INFINITY) ||
        actual == std::nextafter(nearest, -INFINITY))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not within one ulp of " << double(expected);
}

#define EXPECT_ULP(actual, expected) EXPECT_TRUE(withinOneUlp(actual, expected)) << #actual

// A fine raster level, its coarser neighbour (twice the spacing) and an imagery pair beside them
// (four times finer than the elevation), all starting at (west, south).
struct Pyramid
{
    static constexpr double West = -12.5;
    static constexpr double South = 30.25;
    RasterLevel fine{
        nullptr,        5, {West, South, West + 90, South + 45}, -9999.0f, 1 << 30, 1 << 30, 256, 256, 1.0 / (1 << 22),
        1.0 / (1 << 23)};
    RasterLevel coarse{
        nullptr,        4, {West, South, West + 90, South + 45}, -9999.0f, 1 << 29, 1 << 29, 256, 256, 2.0 / (1 << 22),
        2.0 / (1 << 23)};
    RasterLevel imagery{
        nullptr,         7, {West, South, West + 90, South + 45}, 3.5f, 1 << 30, 1 << 30, 256, 256, 0.25 / (1 << 22),
        0.25 / (1 << 23)};
    RasterLevel coarseImagery{
        nullptr,        6, {West, South, West + 90, South + 45}, 3.5f, 1 << 30, 1 << 30, 256, 256, 0.5 / (1 << 22),
        0.5 / (1 << 23)};
};

struct LevelCase
{
    std::string name;
    int32_t fineX, fineY;     // written extent minimum of the fine level (255 x 255 posts)
    int32_t coarseX, coarseY; // and of the coarser level
    TextureOrigin fineOrigin, coarseOrigin;
};

const std::vector<LevelCase>& levelCases()
{
    static const std::vector<LevelCase> cases = {
        {"near the origin", 300, 640, 100, 250, {17, 254}, {3, 0}},
        // Indices past 2^24: a float holds only every second or fourth integer there.
        {"past 2^24", (1 << 25) + 3, (1 << 24) + 7, (1 << 24) + 1, (1 << 23) + 2, {101, 5}, {7, 200}},
        {"at the origin", 0, 0, 0, 0, {0, 0}, {0, 0}},
    };
    return cases;
}

ClipmapLevel makeLevel(const RasterLevel& raster, int64_t index, int32_t minX, int32_t minY, TextureOrigin origin)
{
    ClipmapLevel level;
    level.index = index;
    level.rasterLevel = &raster;
    level.writtenExtent = {minX, minY, minX + 254, minY + 254};
    // The current extent has moved on by a few posts since the last write.
    level.extent = {minX + 2, minY - 1, minX + 256, minY + 253};
    level.origin = origin;
    return level;
}

TEST(ShaderParameters, LevelParametersFollowTheirFormulas)
{
    Pyramid pyramid;
    for (const LevelCase& c : levelCases()) {
        SCOPED_TRACE(c.name);
        ClipmapLevel coarse = makeLevel(pyramid.coarse, 4, c.coarseX, c.coarseY, c.coarseOrigin);
        ClipmapLevel fine = makeLevel(pyramid.fine, 5, c.fineX, c.fineY, c.fineOrigin);
        fine.coarser = &coarse;
        // The frame centre lies a fraction of a post inside the level, the context centre elsewhere.
        FramePlacement placement;
        placement.centerLongitude = Pyramid::West + (Real(c.fineX) + 127.3L) * pyramid.fine.getPostDeltaLongitude();
        placement.centerLatitude = Pyramid::South + (Real(c.fineY) + 126.6L) * pyramid.fine.getPostDeltaLatitude();
        const glm::dvec3 context(placement.centerLongitude + 1e-6, placement.centerLatitude - 2e-6, 0);

        LevelParameters p;
        std::memset(&p, 0xFF, sizeof(p));
        fillLevelParameters(p, fine, coarse, placement, context, 1, 0, 5);

        const Real dx = pyramid.fine.getPostDeltaLongitude(), dy = pyramid.fine.getPostDeltaLatitude();
        const Real rx = dx / pyramid.coarse.getPostDeltaLongitude(), ry = dy / pyramid.coarse.getPostDeltaLatitude();
        EXPECT_ULP(p.inverseLevelSize[0], 1.0L / 255);
        EXPECT_ULP(p.inverseLevelSize[1], 1.0L / 255);
        EXPECT_ULP(p.inverseCoarseSize[0], 1.0L / 255);
        EXPECT_ULP(p.inverseCoarseSize[1], 1.0L / 255);
        EXPECT_EQ(p.levelScale[0], 1.0f / 32);
        EXPECT_EQ(p.levelScale[1], 1.0f / 32);
        EXPECT_ULP(p.firstPostFromCenter[0], Real(c.fineX) - (Real(placement.centerLongitude) - Pyramid::West) / dx);
        EXPECT_ULP(p.firstPostFromCenter[1], Real(c.fineY) - (Real(placement.centerLatitude) - Pyramid::South) / dy);
        EXPECT_ULP(p.coarseFirstPost[0], Real(c.fineX) * rx - c.coarseX + c.coarseOrigin.x + 0.5L);
        EXPECT_ULP(p.coarseFirstPost[1], Real(c.fineY) * ry - c.coarseY + c.coarseOrigin.y + 0.5L);
        EXPECT_ULP(p.coarseRatio[0], rx);
        EXPECT_ULP(p.coarseRatio[1], ry);
        EXPECT_ULP(p.morphCenter[0], (Real(context.x) - Pyramid::West) / dx - c.fineX);
        EXPECT_ULP(p.morphCenter[1], (Real(context.y) - Pyramid::South) / dy - c.fineY);
        EXPECT_ULP(p.origin[0], c.fineOrigin.x + 0.5L);
        EXPECT_ULP(p.origin[1], c.fineOrigin.y + 0.5L);
        EXPECT_EQ(p.levelFlag, 1);
        EXPECT_EQ(p.isBase, 0);
        EXPECT_EQ(p.levelIndex, 5);
    }
}

TEST(ShaderParameters, ImageryParametersFollowTheirFormulasAndCarryTheOrigins)
{
    Pyramid pyramid;
    for (const LevelCase& c : levelCases()) {
        SCOPED_TRACE(c.name);
        const ClipmapLevel fine = makeLevel(pyramid.fine, 5, c.fineX, c.fineY, c.fineOrigin);
        // The imagery level starts a little west and south of the elevation level's ground.
        ClipmapLevel coarseImagery =
            makeLevel(pyramid.coarseImagery, 4, 2 * c.fineX - 9, 2 * c.fineY - 5, c.coarseOrigin);
        ClipmapLevel imagery = makeLevel(pyramid.imagery, 5, 4 * c.fineX - 6, 4 * c.fineY - 2, c.fineOrigin);
        imagery.coarser = &coarseImagery;

        ImageryParameters p{};
        fillImageryLayer(p, 2, fine, imagery);
        const Real dx = pyramid.imagery.getPostDeltaLongitude(), dy = pyramid.imagery.getPostDeltaLatitude();
        const Real rx = dx / pyramid.coarseImagery.getPostDeltaLongitude();
        const Real ry = dy / pyramid.coarseImagery.getPostDeltaLatitude();
        const Extent& iw = imagery.writtenExtent;
        const Extent& cw = coarseImagery.writtenExtent;
        EXPECT_ULP(p.coarseFirstPost[2].x, Real(iw.minX) * rx - cw.minX + c.coarseOrigin.x);
        EXPECT_ULP(p.coarseFirstPost[2].y, Real(iw.minY) * ry - cw.minY + c.coarseOrigin.y);
        EXPECT_EQ(p.coarseFirstPost[2].z, float(c.coarseOrigin.x));
        EXPECT_EQ(p.coarseFirstPost[2].w, float(c.coarseOrigin.y));
        EXPECT_ULP(p.postRatio[2].x, Real(pyramid.fine.getPostDeltaLongitude()) / dx);
        EXPECT_ULP(p.postRatio[2].y, Real(pyramid.fine.getPostDeltaLatitude()) / dy);
        EXPECT_ULP(p.coarseRatio[2].x, rx);
        EXPECT_ULP(p.coarseRatio[2].y, ry);
        // The imagery post under the elevation level's first post, from the imagery level's first
        // written post, moved by the imagery origin.
        const Real lon = Pyramid::West + Real(c.fineX) * pyramid.fine.getPostDeltaLongitude();
        const Real lat = Pyramid::South + Real(c.fineY) * pyramid.fine.getPostDeltaLatitude();
        EXPECT_ULP(p.firstPost[2].x, (lon - Pyramid::West) / dx - iw.minX + c.fineOrigin.x);
        EXPECT_ULP(p.firstPost[2].y, (lat - Pyramid::South) / dy - iw.minY + c.fineOrigin.y);
        EXPECT_EQ(p.firstPost[2].z, float(c.fineOrigin.x));
        EXPECT_EQ(p.firstPost[2].w, float(c.fineOrigin.y));
        EXPECT_ULP(p.inverseSize[2].x, 1.0L / 255);
        EXPECT_ULP(p.inverseCoarseSize[2].y, 1.0L / 255);
        EXPECT_EQ(p.noData[2].x, 3.5f);
        // The other layers' elements stay zero.
        for (size_t layer : {size_t(0), size_t(1), size_t(3)}) {
            EXPECT_EQ(p.coarseFirstPost[layer].x, 0.0f);
            EXPECT_EQ(p.firstPost[layer].w, 0.0f);
            EXPECT_EQ(p.inverseSize[layer].x, 0.0f);
            EXPECT_EQ(p.noData[layer].x, 0.0f);
        }
    }
}

TEST(ShaderParameters, GlobalParametersPlaceTheCoarsestLevelInRenderSpace)
{
    Pyramid pyramid;
    ClipmapLevel coarsest = makeLevel(pyramid.coarse, 0, 1000, 2000, {0, 0});
    WorldOptions world;
    world.heightScale = 2.5f;
    world.scaleX = 111000.0;
    world.scaleY = 110000.0;
    world.shadingScale0 = 3.0;
    world.shadingScale1 = 4.0;
    world.shadingFlag = 7; // any non-zero byte is 1
    FrameRecord record;
    record.cameraPosition[0] = 12345.0;
    record.cameraPosition[1] = -678.0;
    record.renderCameraPosition[0] = 45.0;
    record.renderCameraPosition[1] = 22.0;
    record.renderCameraPosition[2] = 812.5;
    record.clipmapCenter[0] = 13000.25;
    record.clipmapCenter[1] = -400.5;
    const GeometryConstants constants = GeometryConstants::forClipmapSize(255);

    GlobalParameters g;
    std::memset(&g, 0xFF, sizeof(g));
    fillGlobalParameters(g, coarsest, record, world, constants, FramePlacement::of(record, world));
    const Real ox = 12345.0L - 45.0L, oy = -678.0L - 22.0L;
    const Real sx = world.scaleX, sy = world.scaleY;
    const Real dx = pyramid.coarse.getPostDeltaLongitude(), dy = pyramid.coarse.getPostDeltaLatitude();
    EXPECT_ULP(g.rasterExtent[0], Pyramid::West * sx - ox);
    EXPECT_ULP(g.rasterExtent[1], Pyramid::South * sy - oy);
    EXPECT_ULP(g.rasterExtent[2], (Pyramid::West + 90) * sx - ox);
    EXPECT_ULP(g.rasterExtent[3], (Pyramid::South + 45) * sy - oy);
    EXPECT_ULP(g.levelZeroExtent[0], (Pyramid::West + coarsest.extent.minX * dx) * sx - ox);
    EXPECT_ULP(g.levelZeroExtent[1], (Pyramid::South + coarsest.extent.minY * dy) * sy - oy);
    EXPECT_ULP(g.levelZeroExtent[2], (Pyramid::West + coarsest.extent.maxX * dx) * sx - ox);
    EXPECT_ULP(g.levelZeroExtent[3], (Pyramid::South + coarsest.extent.maxY * dy) * sy - oy);
    EXPECT_ULP(g.postDelta[0], dx);
    EXPECT_ULP(g.postDelta[1], dy);
    EXPECT_ULP(g.center[0], 13000.25L - ox);
    EXPECT_ULP(g.center[1], -400.5L - oy);
    EXPECT_EQ(g.transitionStart[0], 100.5f);
    EXPECT_EQ(g.transitionStart[1], 100.5f);
    EXPECT_EQ(g.inverseTransitionWidth[0], float(10.0 / 255.0));
    EXPECT_EQ(g.inverseTransitionWidth[1], float(10.0 / 255.0));
    EXPECT_EQ(g.worldScale[0], 111000.0f);
    EXPECT_EQ(g.worldScale[1], 110000.0f);
    EXPECT_EQ(g.shadingScale[0], 3.0f);
    EXPECT_EQ(g.shadingScale[1], 4.0f);
    EXPECT_EQ(g.zero[0], 0.0f);
    EXPECT_EQ(g.zero[1], 0.0f);
    EXPECT_EQ(g.cameraRenderZ, 812.5f);
    EXPECT_EQ(g.one, 1.0f);
    EXPECT_EQ(g.heightScale, 2.5f);
    EXPECT_EQ(g.noData, -9999.0f);
    EXPECT_EQ(g.shadingFlag, 1);
}

TEST(ShaderParameters, RenderBlocksCopyTheRenderOptions)
{
    RenderOptions options;
    options.shadingFlag0 = 0;
    options.shadingFlag1 = 5;
    options.levelColoring = 0;
    const uint32_t nan = 0x7FC00123; // a NaN payload survives a bit copy
    std::memcpy(&options.shadingValues[0], &nan, 4);
    options.shadingValues[3] = -2.5f;
    RenderParameters render;
    fillRenderParameters(render, options);
    EXPECT_EQ(std::memcmp(render.shadingValues, options.shadingValues, 16), 0);
    EXPECT_EQ(render.shadingFlag0, 0);
    EXPECT_EQ(render.shadingFlag1, 1);
    EXPECT_EQ(render.levelColoring, 0);

    struct Case
    {
        uint8_t coloring;
        int32_t level;
        std::vector<float> color;
    };
    options.terrainColor[0] = 0.1f;
    const std::vector<Case> cases = {
        {0, 0, {0.1f, 0.5f, 0.4f, 1.0f}},
        {0, 21, {0.1f, 0.5f, 0.4f, 1.0f}},
        {1, 0, {1, 0, 0, 0}},
        {1, 3, {1, 1, 0, 0}},
        {1, 21, {0, 1, 0, 0}},
        {1, 2, {0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        options.levelColoring = c.coloring;
        LevelRenderParameters level;
        fillLevelRenderParameters(level, options, c.level);
        EXPECT_EQ(std::vector<float>(level.color, level.color + 4), c.color)
            << "colouring " << int(c.coloring) << ", level " << c.level;
    }
}
} // namespace

// The terrain vertex shader places post q of a level at
//     frameCentre + ((q + firstPostFromCentre) * (postDelta * levelScale)) * worldScale
// in single precision. A post on a level's outermost ring is also a post of the coarser level, at
// the edge of the coarser level's hole: evaluated with either level's blocks, the same arithmetic
// must give the same bits, or the rasterizer snaps the two vertices apart and a pixel centre falls
// between the levels. Centres anywhere in a post of the finest level, at several levels above it.
TEST(ShaderParameters, PostsSharedByNeighbouringLevelsArePlacedBitIdentically)
{
    Pyramid pyramid;
    // The finest level, three levels under the fine one: the frame centre goes onto its posts.
    RasterLevel finest{nullptr,
                       8,
                       {Pyramid::West, Pyramid::South, Pyramid::West + 90, Pyramid::South + 45},
                       -9999.0f,
                       1 << 30,
                       1 << 30,
                       256,
                       256,
                       0.125 / (1 << 22),
                       0.125 / (1 << 23)};
    WorldOptions world;
    world.scaleX = 108000.0;
    world.scaleY = 111000.0;
    FrameRecord record;
    const float postDelta[2] = {float(pyramid.coarse.getPostDeltaLongitude() * 16),
                                float(pyramid.coarse.getPostDeltaLatitude() * 16)};
    const GeometryConstants constants = GeometryConstants::forClipmapSize(255);
    int mismatches = 0;
    for (int step = 0; step < 200; ++step) {
        // Centre posts (of the fine level) with every kind of fraction.
        const double cx = 4000.0 + step * 0.7371, cy = 9000.0 - step * 1.3193;
        const int32_t fineX = 2 * int32_t(std::floor(cx / 2)) - 126, fineY = 2 * int32_t(std::floor(cy / 2)) - 126;
        ClipmapLevel coarse = makeLevel(pyramid.coarse, 4, fineX / 2 - 64, fineY / 2 - 64, {5, 9});
        ClipmapLevel fine = makeLevel(pyramid.fine, 5, fineX, fineY, {11, 3});
        fine.coarser = &coarse;
        coarse.coarser = &coarse;
        record.clipmapCenter[0] = (Pyramid::West + cx * pyramid.fine.getPostDeltaLongitude()) * world.scaleX;
        record.clipmapCenter[1] = (Pyramid::South + cy * pyramid.fine.getPostDeltaLatitude()) * world.scaleY;
        // Render space is centred near the camera, which is near the clipmap centre: the frame
        // centre is small there and the posts' offsets from it decide the last digits.
        record.cameraPosition[0] = record.clipmapCenter[0] + 37.5;
        record.cameraPosition[1] = record.clipmapCenter[1] - 12.25;
        const FramePlacement placement = FramePlacement::of(record, world).onPostOf(finest);
        GlobalParameters g{};
        fillGlobalParameters(g, coarse, record, world, constants, placement);
        LevelParameters pf{}, pc{};
        const glm::dvec3 context(0.0);
        fillLevelParameters(pf, fine, coarse, placement, context, 1, 0, 1);
        fillLevelParameters(pc, coarse, coarse, placement, context, 1, 0, 0);
        // The fine level's border posts 0 and 254 on each axis, and posts along the border; the
        // even ones are the coarser level's posts (fine.writtenExtent.min is even).
        for (int32_t q = 0; q <= 254; q += 2) {
            for (int axis = 0; axis < 2; ++axis) {
                const int32_t fineFirst = axis == 0 ? fineX : fineY;
                const int32_t coarseFirst = axis == 0 ? coarse.writtenExtent.minX : coarse.writtenExtent.minY;
                const float shared = float((fineFirst + q) / 2 - coarseFirst);
                const float fineSum = float(q) + pf.firstPostFromCenter[axis];
                const float coarseSum = shared + pc.firstPostFromCenter[axis];
                const float fineDegrees = postDelta[axis] * pf.levelScale[axis];
                const float coarseDegrees = postDelta[axis] * pc.levelScale[axis];
                const float finePosition = g.center[axis] + (fineSum * fineDegrees) * g.worldScale[axis];
                const float coarsePosition = g.center[axis] + (coarseSum * coarseDegrees) * g.worldScale[axis];
                mismatches += finePosition == coarsePosition ? 0 : 1;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}
