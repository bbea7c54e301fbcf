// The draw list without a device: the blocks of a clipmap level cover its cells exactly once
// around the finer level, the base level's patches cover every post of the level and reach no
// further, block rectangles lie where their posts are, and the frustum test culls only what lies
// wholly outside.
#include "Render/ClipmapDrawList.h"

#include "Clipmap/ClipmapGeometry.h"
#include "Render/FrustumCulling.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Varn;

namespace
{
// The meshes' sizes as the geometry builds them for clipmap size n; no buffers are needed here.
struct Meshes
{
    explicit Meshes(uint64_t n) : constants(GeometryConstants::forClipmapSize(n))
    {
        const int32_t M = int32_t(constants.blockCells), m = int32_t(constants.blockSize);
        const std::pair<int32_t, int32_t> sizes[ClipmapGeometry::MeshCount] = {
            {M, M}, {M, 2}, {2, M}, {2 * m, 1}, {1, 2 * m - 1}, {2, 2}, {-1, -1}, {0, 0}, {0, 0}};
        for (size_t i = 0; i < ClipmapGeometry::MeshCount; ++i) {
            meshes[i].width = sizes[i].first;
            meshes[i].height = sizes[i].second;
        }
    }
    GeometryConstants constants;
    Mesh meshes[ClipmapGeometry::MeshCount];
};

// Cells (x, y) covered by the blocks of a render level, relative to the written extent minimum;
// a cell covered twice is reported.
std::multiset<std::pair<int, int>> coveredCells(const RenderLevel& level)
{
    std::multiset<std::pair<int, int>> cells;
    for (uint64_t j = 0; j < level.blockCount; ++j) {
        const Block& block = level.blocks[j];
        if (block.mesh->width < 0)
            continue;
        for (int y = 0; y < block.mesh->height; ++y)
            for (int x = 0; x < block.mesh->width; ++x)
                cells.insert({int(block.offsetX) + x, int(block.offsetY) + y});
    }
    return cells;
}

struct LevelFixture
{
    explicit LevelFixture(uint64_t n) : meshes(n)
    {
        global.postDelta[0] = 0.25f;
        global.postDelta[1] = 0.5f;
        parameters.levelScale[0] = parameters.levelScale[1] = 0.125f;
        parameters.firstPostFromCenter[0] = -15.5f;
        parameters.firstPostFromCenter[1] = -14.75f;
        level.writtenExtent = {-40, 1000, -40 + int32_t(n) - 1, 1000 + int32_t(n) - 1};
    }
    Meshes meshes;
    GlobalParameters global{};
    LevelParameters parameters{};
    ImageryParameters imagery{};
    ClipmapLevel level;
    const ClipmapLevel* noImagery[ShaderImageryLayers] = {};
    ClipmapDrawList list;

    const RenderLevel& add(bool finest)
    {
        list.clearRenderLevels();
        list.addClipmapLevel(meshes.meshes, meshes.constants, level, noImagery, nullptr, nullptr, global, parameters,
                             imagery, finest);
        return list.renderLevels[0];
    }
};

TEST(ClipmapDrawList, TheFinestLevelCoversEveryCellOnce)
{
    for (uint64_t n : {7u, 31u, 255u}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        LevelFixture fixture(n);
        const RenderLevel& level = fixture.add(true);
        EXPECT_EQ(level.blockCount, 26u);
        const auto cells = coveredCells(level);
        const int side = int(n) - 1;
        EXPECT_EQ(cells.size(), size_t(side * side));
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                EXPECT_EQ(cells.count({x, y}), 1u) << x << ", " << y;
        // The border ring is always there, at the level's first post.
        EXPECT_EQ(level.blocks[16].mesh, &fixture.meshes.meshes[ClipmapGeometry::BorderRing]);
        EXPECT_EQ(level.blocks[16].offsetX, 0.0f);
    }
}

TEST(ClipmapDrawList, ACoarserLevelLeavesTheFinerLevelsSquareWhereItsTrimFlagsSay)
{
    // The finer level covers (2m - 1) x (2m - 1) cells of this level; the trims take the row and
    // column of the ring's hole that it does not cover: the top row with the latitude flag (the
    // finer level sits low), the east column with the longitude flag.
    const uint64_t n = 31;
    const int M = 7, m = 8;
    for (uint8_t latitude : {0, 1}) {
        for (uint8_t longitude : {0, 1}) {
            SCOPED_TRACE("latitude " + std::to_string(latitude) + ", longitude " + std::to_string(longitude));
            LevelFixture fixture(n);
            fixture.level.latitudeTrimFlag = latitude;
            fixture.level.longitudeTrimFlag = longitude;
            const RenderLevel& level = fixture.add(false);
            EXPECT_EQ(level.blockCount, 19u);
            const int holeX = longitude ? M : M + 1;
            const int holeY = latitude ? M : M + 1;
            const auto cells = coveredCells(level);
            for (int y = 0; y < int(n) - 1; ++y) {
                for (int x = 0; x < int(n) - 1; ++x) {
                    const bool inHole = x >= holeX && x < holeX + 2 * m - 1 && y >= holeY && y < holeY + 2 * m - 1;
                    EXPECT_EQ(cells.count({x, y}), inHole ? 0u : 1u) << x << ", " << y;
                }
            }
        }
    }
}

TEST(ClipmapDrawList, BlockRectanglesLieOnTheirPostsRelativeToTheCentre)
{
    LevelFixture fixture(31);
    const RenderLevel& level = fixture.add(true);
    const double degreesX = 0.25 * 0.125, degreesY = 0.5 * 0.125;
    for (uint64_t j = 0; j < level.blockCount; ++j) {
        const Block& block = level.blocks[j];
        const double firstX = (block.offsetX - 15.5) * degreesX, firstY = (block.offsetY - 14.75) * degreesY;
        EXPECT_NEAR(block.minX, firstX, 1e-6) << j;
        EXPECT_NEAR(block.minY, firstY, 1e-6) << j;
        EXPECT_NEAR(block.maxX, firstX + block.mesh->width * degreesX, 1e-6) << j;
        EXPECT_NEAR(block.maxY, firstY + block.mesh->height * degreesY, 1e-6) << j;
    }
}

TEST(BasePatchLayout, PatchesCoverEveryPostAndNoneBeyond)
{
    struct Case
    {
        int32_t texelsX, texelsY, postsX, postsY;
        int32_t columns, rows; // expected where the nominal 64-texel patches fit; 0: only bounded
    };
    const std::vector<Case> cases = {
        {64, 64, 128, 128, 1, 1},
        {65, 64, 130, 128, 2, 1},
        {16, 16, 32, 32, 1, 1},
        {150, 150, 300, 300, 3, 3},
        {2048, 1500, 5000, 3000, 0, 0},
        {2048, 2048, 4097, 4096, 0, 0},
        {1, 1, 1, 1, 1, 1},
        {2, 1, 5, 3, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.postsX) + " x " + std::to_string(c.postsY) + " posts");
        const Extent written{0, 0, c.postsX - 1, c.postsY - 1};
        const BasePatchLayout layout = BasePatchLayout::of(c.texelsX, c.texelsY, written);
        EXPECT_LE(int64_t(layout.columns) * layout.rows, int64_t(kMaxNumBlocks) - 1);
        if (c.columns) {
            EXPECT_EQ(layout.columns, c.columns);
            EXPECT_EQ(layout.rows, c.rows);
        }
        // Along each axis the patches' spans cover [0, cells] without a gap and end on the last post.
        auto check = [](int32_t count, int32_t patch, int64_t cells) {
            std::vector<int> covered(size_t(cells), 0);
            int64_t end = 0;
            for (int32_t i = 0; i < count; ++i) {
                const int64_t start = BasePatchLayout::start(i, patch, cells);
                EXPECT_GE(start, 0);
                end = std::max(end, start + patch);
                for (int64_t cell = start; cell < start + patch && cell < cells; ++cell)
                    covered[size_t(cell)] = 1;
            }
            EXPECT_EQ(end, cells) << "patches end past or before the last post";
            for (int64_t cell = 0; cell < cells; ++cell)
                EXPECT_EQ(covered[size_t(cell)], 1) << "cell " << cell << " missing";
        };
        check(layout.columns, layout.patchX, c.postsX - 1);
        check(layout.rows, layout.patchY, c.postsY - 1);
        EXPECT_GE(layout.cellsX, 1u);
        EXPECT_LE(layout.cellsX, 255u);
        EXPECT_LE(layout.cellsY, 255u);
    }
}

TEST(BasePatchLayout, TheBaseLevelIsTiledColumnByColumn)
{
    LevelFixture fixture(31);
    fixture.level.writtenExtent = {0, 0, 259, 129};
    const BasePatchLayout layout = BasePatchLayout::of(130, 65, fixture.level.writtenExtent);
    ASSERT_EQ(layout.columns, 3);
    ASSERT_EQ(layout.rows, 2);
    Mesh patch;
    patch.width = layout.patchX;
    patch.height = layout.patchY;
    fixture.list.addBaseLevel(patch, layout, fixture.level, fixture.noImagery, nullptr, fixture.global,
                              fixture.parameters, fixture.imagery);
    const RenderLevel& level = fixture.list.renderLevels[0];
    ASSERT_EQ(level.blockCount, 6u);
    std::vector<std::pair<float, float>> offsets;
    for (uint64_t j = 0; j < level.blockCount; ++j)
        offsets.push_back({level.blocks[j].offsetX, level.blocks[j].offsetY});
    const float last = float(259 - layout.patchX);
    EXPECT_EQ(offsets, (std::vector<std::pair<float, float>>{{0, 0},
                                                             {0, float(129 - layout.patchY)},
                                                             {float(layout.patchX), 0},
                                                             {float(layout.patchX), float(129 - layout.patchY)},
                                                             {last, 0},
                                                             {last, float(129 - layout.patchY)}}));
}

TEST(ClipmapDrawList, AFullRenderLevelRefusesFurtherBlocks)
{
    LevelFixture fixture(31);
    RenderLevel level;
    level.globalParameters = &fixture.global;
    level.levelParameters = &fixture.parameters;
    Mesh mesh;
    size_t added = 0;
    for (int i = 0; i < 300; ++i)
        added += ClipmapDrawList::addBlock(mesh, 0, 0, i, 0, level) ? 1 : 0;
    EXPECT_EQ(added, kMaxNumBlocks - 1);
    EXPECT_EQ(level.blockCount, kMaxNumBlocks - 1);
}

// The six planes of the box [-1, 1]^3 seen from inside, outward normals.
void unitCube(float planes[6][4])
{
    const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int p = 0; p < 6; ++p) {
        planes[p][0] = normals[p][0];
        planes[p][1] = normals[p][1];
        planes[p][2] = normals[p][2];
        planes[p][3] = 1;
    }
}

TEST(FrustumCulling, OnlyBoxesWhollyBeyondOnePlaneAreCulled)
{
    float cube[6][4];
    unitCube(cube);
    // A frustum looking down at 45 degrees: its side plane is tilted.
    float tilted[6][4];
    unitCube(tilted);
    tilted[0][0] = 0.70710678f;
    tilted[0][2] = 0.70710678f;
    tilted[0][3] = 0.0f;
    struct Case
    {
        std::string name;
        const float (*planes)[4];
        CullingBox box;
        FrustumTest expected;
    };
    const std::vector<Case> cases = {
        {"inside", cube, {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, true}, FrustumTest::Inside},
        {"straddling a plane", cube, {0.5f, -0.5f, -0.5f, 1.5f, 0.5f, 0.5f, true}, FrustumTest::Intersecting},
        {"beyond one plane", cube, {1.5f, -0.5f, -0.5f, 2.5f, 0.5f, 0.5f, true}, FrustumTest::Outside},
        {"beyond two planes, within neither alone",
         cube,
         {0.9f, 0.9f, -0.5f, 3, 3, 0.5f, true},
         FrustumTest::Intersecting},
        {"high above", cube, {-0.5f, -0.5f, 5, 0.5f, 0.5f, 6, true}, FrustumTest::Outside},
        // Without a height range only a plane parallel to z can cull.
        {"unbounded in z, above the frustum's heights",
         cube,
         {-0.5f, -0.5f, 0, 0.5f, 0.5f, 0, false},
         FrustumTest::Intersecting},
        {"unbounded in z, beyond a vertical plane", cube, {1.5f, -0.5f, 0, 2.5f, 0.5f, 0, false}, FrustumTest::Outside},
        {"unbounded in z, beyond a tilted plane at height 0",
         tilted,
         {1.5f, -0.5f, 0, 2.5f, 0.5f, 0, false},
         FrustumTest::Intersecting},
    };
    for (const Case& c : cases)
        EXPECT_EQ(testFrustum(c.box, c.planes), c.expected) << c.name;
}

TEST(FrustumCulling, TheRingIsAlwaysVisibleAndHighTerrainWithoutARangeIsKept)
{
    LevelFixture fixture(31);
    const RenderLevel& level = fixture.add(true);
    // A frustum that sees only heights 900 to 1100 over the whole plane.
    float planes[6][4];
    unitCube(planes);
    for (int p = 0; p < 4; ++p)
        planes[p][3] = 1e6f;
    planes[4][3] = 1100;
    planes[5][3] = -900;
    CullingFrame frame;
    uint8_t visible[kMaxNumBlocks] = {};

    // With a height range at 0 every block is below the frustum: only the ring stays.
    fixture.level.tracksHeightRange = true;
    fixture.level.minHeight = fixture.level.maxHeight = 0;
    cullRenderLevel(level, frame, planes, visible);
    for (uint64_t j = 0; j < level.blockCount; ++j)
        EXPECT_EQ(visible[j], level.blocks[j].mesh->width == -1 ? 1 : 0) << j;
    // A range that reaches into it keeps them all; so does no range at all.
    fixture.level.maxHeight = 950;
    cullRenderLevel(level, frame, planes, visible);
    for (uint64_t j = 0; j < level.blockCount; ++j)
        EXPECT_EQ(visible[j], 1) << j;
    fixture.level.tracksHeightRange = false;
    fixture.level.maxHeight = 0;
    cullRenderLevel(level, frame, planes, visible);
    for (uint64_t j = 0; j < level.blockCount; ++j)
        EXPECT_EQ(visible[j], 1) << j;
}
} // namespace
