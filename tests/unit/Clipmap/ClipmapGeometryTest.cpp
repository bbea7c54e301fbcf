/*
 * Checks the clipmap's shared grid meshes through a recording device that keeps the bytes and the
 * order of the buffer loads, and checks the constants derived from a clipmap size. The mesh tests
 * turn a size n into the block arguments with initialize, then read vertices and indices back
 * through the handles stored in geometry.meshes. Those handles belong to the device the build was
 * given, so each geometry is read back from and released to that same device. The meshes sized by
 * n come from initializeGeometry, while a free rectangle goes through buildGrid.
 */
#include "Clipmap/ClipmapGeometry.h"

#include "Clipmap/GeometryConstants.h"
#include "support/RecordingDevice.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Varn
{
namespace
{
using Testing::RecordedCall;
using Testing::RecordingDevice;
using Names = std::vector<std::string>;
using Vertices = std::vector<std::array<float, 2>>;

// Reads a mesh's vertex buffer back as (x, y) pairs. A vertex is two packed floats, 8 bytes, so 32
// bytes give 4 vertices; the copy relies on std::array<float, 2> having that same size.
Vertices verticesOf(const RecordingDevice& device, const Mesh& mesh)
{
    const std::vector<uint8_t> bytes = device.object(mesh.vertexBuffer).bytes;
    Vertices vertices(bytes.size() / 8);
    std::memcpy(vertices.data(), bytes.data(), vertices.size() * 8);
    return vertices;
}

// Reads the index buffer back as 16-bit values: at 2 bytes an index, the 12 bytes of a one-cell
// mesh give its 6 indices.
std::vector<uint16_t> indicesOf(const RecordingDevice& device, const Mesh& mesh)
{
    const std::vector<uint8_t> bytes = device.object(mesh.indexBuffer).bytes;
    std::vector<uint16_t> indices(bytes.size() / 2);
    std::memcpy(indices.data(), bytes.data(), indices.size() * 2);
    return indices;
}

void initialize(ClipmapGeometry& geometry, RecordingDevice& device, uint64_t n)
{
    // A block has a quarter of n + 1 vertices per side: n = 7 gives m = 2 and n = 255 gives m =
    // 64. The shift drops any remainder, so callers pass an n that is one less than a multiple of
    // 4.
    const uint64_t m = (n + 1) >> 2;
    geometry.initializeGeometry(device, m, m - 1, n - 1, n);
}

TEST(ClipmapGeometry, BuildsTheMeshesOfAClipmapSize)
{
    // A grid of w by h cells has (w + 1)(h + 1) vertices and 6wh indices: 63 by 63 gives 4096 and
    // 23814. Mesh 6 is the ring and no grid: it has 4(n - 1) vertices, one triangle for every two
    // of them, and -1 for both dimensions.
    struct MeshCase
    {
        size_t mesh;
        uint32_t vertices;
        uint32_t indices;
        int width;
        int height;
    };
    struct SizeCase
    {
        uint64_t n;
        std::vector<MeshCase> meshes;
    };
    const std::vector<SizeCase> cases = {
        {255,
         {{0, 4096, 23814, 63, 63},
          {1, 64 * 3, 63 * 2 * 6, 63, 2},
          {2, 3 * 64, 2 * 63 * 6, 2, 63},
          {3, 258, 768, 128, 1},
          {4, 2 * 128, 127 * 6, 1, 127},
          {5, 9, 24, 2, 2},
          {6, 1016, 1524, -1, -1}}},
        {7,
         {{0, 4, 6, 1, 1},
          {1, 6, 12, 1, 2},
          {2, 6, 12, 2, 1},
          {3, 10, 24, 4, 1},
          {4, 8, 18, 1, 3},
          {5, 9, 24, 2, 2},
          {6, 24, 36, -1, -1}}},
        // The largest size: the block's 256 x 256 vertices just fit 16-bit indices.
        {1023, {{0, 65536, 255 * 255 * 6, 255, 255}, {6, 4088, 6132, -1, -1}}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE("n = " + std::to_string(c.n));
        // A fresh device and geometry for each size keep the load counts below from adding up
        // across sizes.
        RecordingDevice device;
        ClipmapGeometry geometry;
        initialize(geometry, device, c.n);
        EXPECT_TRUE(geometry.isBuilt());
        for (const MeshCase& expected : c.meshes) {
            SCOPED_TRACE("mesh " + std::to_string(expected.mesh));
            const Mesh& mesh = geometry.meshes[expected.mesh];
            const auto vertexBuffer = device.object(mesh.vertexBuffer);
            const auto indexBuffer = device.object(mesh.indexBuffer);
            EXPECT_EQ(vertexBuffer.elementCount, expected.vertices);
            EXPECT_EQ(indexBuffer.elementCount, expected.indices);
            EXPECT_EQ(mesh.indexCount, expected.indices);
            EXPECT_EQ(indexBuffer.indexSize, 2u);
            EXPECT_EQ(mesh.width, expected.width);
            EXPECT_EQ(mesh.height, expected.height);
            EXPECT_EQ(mesh.stride, 8u);
            ASSERT_EQ(vertexBuffer.vertexFormats.size(), 1u);
            EXPECT_EQ(vertexBuffer.vertexFormats[0].count, 1u);
            EXPECT_EQ(vertexBuffer.vertexFormats[0].elements[0].format, Format::R32G32_FLOAT);
            EXPECT_EQ(vertexBuffer.vertexFormats[0].elements[0].offset, 0u);
            // An index at or past the vertex count would reach outside the vertex buffer. With
            // 65536 vertices every 16-bit value passes, so the check only tells something for the
            // smaller meshes.
            for (uint16_t index : indicesOf(device, mesh)) {
                ASSERT_LT(index, expected.vertices);
            }
        }
        // initializeGeometry leaves the two base patches unbuilt; a patch is filled by a separate
        // buildGrid call.
        EXPECT_EQ(geometry.meshes[ClipmapGeometry::BasePatch].vertexBuffer, InvalidHandle);
        EXPECT_EQ(geometry.meshes[ClipmapGeometry::CoarseBasePatch].vertexBuffer, InvalidHandle);
        // Meshes 0 to 6 in order, each vertex buffer before its index buffer.
        EXPECT_EQ(device.count("loadVertexBuffer"), 7u);
        // Asking for both names at once keeps the two kinds of load in one sequence, so mesh k has
        // its vertex load at 2k and its index load at 2k + 1.
        const std::vector<RecordedCall> loads = device.callsNamed(Names{"loadVertexBuffer", "loadIndexBuffer"});
        ASSERT_EQ(loads.size(), 14u);
        for (size_t mesh = 0; mesh < 7; ++mesh) {
            EXPECT_EQ(loads[2 * mesh].result, geometry.meshes[mesh].vertexBuffer);
            EXPECT_EQ(loads[2 * mesh + 1].result, geometry.meshes[mesh].indexBuffer);
        }
    }
}

TEST(ClipmapGeometry, GridVerticesRunRowByRowFromTheSouthWest)
{
    RecordingDevice device;
    ClipmapGeometry geometry;
    initialize(geometry, device, 7);

    Mesh grid;
    geometry.buildGrid(grid, {0, 0}, {2, 1}, 2, 1);
    EXPECT_EQ(verticesOf(device, grid), (Vertices{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
    // A row holds 3 vertices here, so the first cell has corners 0 and 1 below and 3 and 4 above.
    // The diagonal from 0 to 4 splits it into (0, 1, 4) and (0, 4, 3).
    EXPECT_EQ(indicesOf(device, grid), (std::vector<uint16_t>{0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4}));
    EXPECT_EQ(grid.width, 2);
    EXPECT_EQ(grid.height, 1);

    // An offset grid spreads its cells evenly over the rectangle.
    Mesh patch;
    // Two cells across 10 to 13 are 1.5 wide, and three cells across 20 to 21.5 are 0.5 high.
    geometry.buildGrid(patch, {10, 20}, {13, 21.5}, 2, 3);
    EXPECT_EQ(verticesOf(device, patch), (Vertices{{10, 20},
                                                   {11.5, 20},
                                                   {13, 20},
                                                   {10, 20.5},
                                                   {11.5, 20.5},
                                                   {13, 20.5},
                                                   {10, 21},
                                                   {11.5, 21},
                                                   {13, 21},
                                                   {10, 21.5},
                                                   {11.5, 21.5},
                                                   {13, 21.5}}));
    // Width and height follow the rectangle's extent, not its 2 by 3 cells, and are whole numbers:
    // the extent of 1.5 is stored as 1.
    EXPECT_EQ(patch.width, 3);
    EXPECT_EQ(patch.height, 1);

    const Mesh& block = geometry.meshes[ClipmapGeometry::Block];
    EXPECT_EQ(verticesOf(device, block), (Vertices{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(indicesOf(device, block), (std::vector<uint16_t>{0, 1, 3, 0, 3, 2}));
}

TEST(ClipmapGeometry, BorderRingWalksTheLevelEdgeAndCloses)
{
    RecordingDevice device;
    ClipmapGeometry geometry;
    initialize(geometry, device, 7);
    const Mesh& ring = geometry.meshes[ClipmapGeometry::BorderRing];

    EXPECT_EQ(verticesOf(device, ring),
              (Vertices{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, // up the left side
                        {1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6},         // along the top
                        {6, 5}, {6, 4}, {6, 3}, {6, 2}, {6, 1}, {6, 0},         // down the right side
                        {5, 0}, {4, 0}, {3, 0}, {2, 0}, {1, 0}}));              // along the bottom
    const std::vector<uint16_t> indices = indicesOf(device, ring);
    ASSERT_EQ(indices.size(), 36u);
    // Each triangle starts at the vertex where the one before it ended, so 24 vertices make 12
    // triangles. A side has an even 6 steps, which keeps the three points of a triangle on one
    // side of the square.
    EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.begin() + 6), (std::vector<uint16_t>{0, 1, 2, 2, 3, 4}));
    // The last triangle wraps to vertex 0 to close the ring; counting on would give 24, one past
    // the last vertex.
    EXPECT_EQ(std::vector<uint16_t>(indices.end() - 3, indices.end()), (std::vector<uint16_t>{22, 23, 0}));

    RecordingDevice large;
    ClipmapGeometry defaultGeometry;
    initialize(defaultGeometry, large, 255);
    const std::vector<uint16_t> defaultRing = indicesOf(large, defaultGeometry.meshes[ClipmapGeometry::BorderRing]);
    EXPECT_EQ(std::vector<uint16_t>(defaultRing.end() - 3, defaultRing.end()), (std::vector<uint16_t>{1014, 1015, 0}));
}

TEST(ClipmapGeometry, ReleasesEveryBuiltMeshAndCanBeRebuilt)
{
    RecordingDevice device;
    ClipmapGeometry geometry;
    initialize(geometry, device, 15);
    // Builds one of the patches that initialize leaves out, so that the release has to cover it as
    // well.
    geometry.buildGrid(geometry.meshes[ClipmapGeometry::BasePatch], {0, 0}, {64, 64}, 64, 64);
    geometry.releaseGeometry(device);

    EXPECT_FALSE(geometry.isBuilt());
    EXPECT_TRUE(device.liveHandles(DeviceObjectKind::VertexBuffer).empty());
    EXPECT_TRUE(device.liveHandles(DeviceObjectKind::IndexBuffer).empty());
    const std::vector<RecordedCall> releases = device.callsNamed(Names{"releaseVertexBuffer", "releaseIndexBuffer"});
    // Seven meshes from initialize and the base patch make 8 pairs. The coarse base patch was
    // never built and must add no release calls.
    ASSERT_EQ(releases.size(), 16u);
    for (size_t i = 0; i < releases.size(); ++i) {
        EXPECT_EQ(releases[i].name, i % 2 == 0 ? "releaseVertexBuffer" : "releaseIndexBuffer") << i;
    }
    for (const Mesh& mesh : geometry.meshes) {
        EXPECT_EQ(mesh.vertexBuffer, InvalidHandle);
        EXPECT_EQ(mesh.indexBuffer, InvalidHandle);
    }

    // A second release finds nothing to release; a rebuild makes fresh buffers.
    geometry.releaseGeometry(device);
    initialize(geometry, device, 15);
    EXPECT_TRUE(geometry.isBuilt());
    EXPECT_EQ(device.liveHandles(DeviceObjectKind::VertexBuffer).size(), 7u);
    EXPECT_TRUE(device.misuses().empty());
}

TEST(ClipmapGeometry, AnIndexBufferOutlivesAFailedVertexBuffer)
{
    RecordingDevice device;
    // The block is the first mesh loaded, so it is the one left with an index buffer and no vertex
    // buffer. Releasing must test the two handles separately, or that index buffer would stay
    // live.
    device.failCall("loadVertexBuffer", Testing::Failure::InvalidHandle, 1);
    ClipmapGeometry geometry;
    initialize(geometry, device, 7);
    EXPECT_EQ(geometry.meshes[ClipmapGeometry::Block].vertexBuffer, InvalidHandle);
    geometry.releaseGeometry(device);
    EXPECT_TRUE(device.liveHandles(DeviceObjectKind::IndexBuffer).empty());
    EXPECT_TRUE(device.misuses().empty());
}

TEST(ClipmapGeometry, SupportsSizesOfFourBlocksAndAFixup)
{
    struct Case
    {
        uint64_t n;
        bool supported;
    };
    // A size passes when n + 1 is a multiple of 4 and n lies between 7 and 1023. 1027 fails
    // although 1028 is 4 x 257, since 257 x 257 vertices exceed 16-bit indices. For ~0ull, n + 1
    // wraps to 0, which also divides by 4, so the range has to reject it.
    for (const Case& c :
         {Case{0, false}, Case{3, false}, Case{6, false}, Case{7, true}, Case{8, false}, Case{9, false}, Case{11, true},
          Case{127, true}, Case{254, false}, Case{255, true}, Case{256, false}, Case{257, false}, Case{1023, true},
          Case{1026, false}, Case{1027, false}, Case{~0ull, false}}) {
        EXPECT_EQ(ClipmapGeometry::isClipmapSizeSupported(c.n), c.supported) << c.n;
    }
}

TEST(GeometryConstants, DeriveFromTheClipmapSize)
{
    const GeometryConstants standard = GeometryConstants::forClipmapSize(255);
    EXPECT_EQ(standard.clipmapSize, 255u);
    EXPECT_EQ(standard.levelCells, 254u);
    EXPECT_EQ(standard.blockSize, 64u);
    EXPECT_EQ(standard.blockCells, 63u);
    // The factor is 10 / n, here 10 / 255.
    EXPECT_EQ(standard.transitionWidthFactor, 0.039215688f);
    // The start is (n - 1) / 2 - n / 10 - 1: 127 - 25.5 - 1 = 100.5 here, and 3 - 0.7 - 1 for n =
    // 7.
    EXPECT_EQ(standard.transitionStart, 100.5f);

    const GeometryConstants smallest = GeometryConstants::forClipmapSize(7);
    EXPECT_EQ(smallest.blockSize, 2u);
    EXPECT_EQ(smallest.blockCells, 1u);
    EXPECT_EQ(smallest.transitionWidthFactor, static_cast<float>(10.0 / 7));
    EXPECT_EQ(smallest.transitionStart, static_cast<float>(3 - 0.7 - 1));
}
} // namespace
} // namespace Varn
