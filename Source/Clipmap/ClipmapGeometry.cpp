#include "ClipmapGeometry.h"

#include "Support/DeviceFailures.h"
#include "Support/Logs.h"

#include <Varn/Rendering/GraphicsDevice.h>
#include <algorithm>
#include <cassert>
#include <vector>

namespace Varn
{
namespace
{
// 16-bit indices address this many vertices.
constexpr size_t MaximumMeshVertices = 65536;
// Columns of cells a grid's indices take at a time (see buildGrid).
constexpr uint32_t BandColumns = 16;
} // namespace

bool ClipmapGeometry::isClipmapSizeSupported(uint64_t clipmapSize)
{
    return clipmapSize >= MinimumClipmapSize && clipmapSize <= MaximumClipmapSize && clipmapSize % 4 == 3;
}

void ClipmapGeometry::initializeGeometry(IBuffers& deviceBuffers, uint64_t blockPosts, uint64_t blockCells,
                                         uint64_t levelCells, uint64_t)
{
    vertexFormat = VertexFormat();
    vertexFormat.add(VertexSemantic::Position, Format::R32G32_FLOAT, 0);
    vertexSize = getSize(vertexFormat);

    buffers = &deviceBuffers;
    meshes[BasePatch] = Mesh();
    meshes[CoarseBasePatch] = Mesh();

    const auto m = static_cast<uint32_t>(blockPosts);
    const auto cells = static_cast<uint32_t>(blockCells);
    const double M = static_cast<double>(cells);
    buildGrid(meshes[Block], {0, 0}, {M, M}, cells, cells);
    buildGrid(meshes[HorizontalFixup], {0, 0}, {M, 2}, cells, 2);
    buildGrid(meshes[VerticalFixup], {0, 0}, {2, M}, 2, cells);
    buildGrid(meshes[HorizontalTrim], {0, 0}, {2.0 * m, 1}, 2 * m, 1);
    buildGrid(meshes[VerticalTrim], {0, 0}, {1, 2.0 * m - 1}, 1, 2 * m - 1);
    buildGrid(meshes[Center], {0, 0}, {2, 2}, 2, 2);
    buildBorderRing(meshes[BorderRing], static_cast<uint32_t>(levelCells));

    built = true;
}

void ClipmapGeometry::releaseGeometry(IBuffers& deviceBuffers)
{
    for (Mesh& mesh : meshes) {
        releaseMesh(deviceBuffers, mesh);
    }
    built = false;
}

void ClipmapGeometry::releaseMesh(IBuffers& deviceBuffers, Mesh& mesh)
{
    // Each buffer is tested on its own: one the device failed to make must not keep the other
    // from being released.
    if (HandleIsValid(mesh.vertexBuffer)) {
        deviceBuffers.releaseVertexBuffer(mesh.vertexBuffer);
    }
    if (HandleIsValid(mesh.indexBuffer)) {
        deviceBuffers.releaseIndexBuffer(mesh.indexBuffer);
    }
    mesh.vertexBuffer = InvalidHandle;
    mesh.indexBuffer = InvalidHandle;
}

void ClipmapGeometry::buildGrid(Mesh& mesh, glm::dvec2 from, glm::dvec2 to, uint32_t columns, uint32_t rows)
{
    assert(buffers && "Geometry must be initialized before meshes are built.");
    assert(columns > 0 && rows > 0 && "A grid needs at least one cell.");
    const size_t rowVertices = size_t(columns) + 1;
    const size_t vertexCount = rowVertices * (size_t(rows) + 1);
    assert(vertexCount <= MaximumMeshVertices && "Grid too large for 16-bit indices.");

    std::vector<glm::vec2> positions;
    positions.reserve(vertexCount);
    const glm::dvec2 span = to - from;
    for (uint32_t i = 0; i <= rows; ++i) {
        for (uint32_t j = 0; j <= columns; ++j) {
            positions.emplace_back(from.x + span.x * (double(j) / columns), from.y + span.y * (double(i) / rows));
        }
    }

    std::vector<uint16_t> indices;
    indices.reserve(size_t(6) * columns * rows);
    // Cells go in bands of BandColumns columns, row by row within a band: the vertices a row
    // shares with the next are then among the last few dozen shaded, which a software rasterizer's
    // small vertex cache (cleared every thousand or so indices) still holds. Row after row across
    // the whole grid shades about 15 % more vertices per frame. The cells and their split along
    // the south-west to north-east diagonal stay the same.
    for (uint32_t first = 0; first < columns; first += BandColumns) {
        const uint32_t last = std::min(columns, first + BandColumns);
        for (uint32_t i = 0; i < rows; ++i) {
            for (uint32_t j = first; j < last; ++j) {
                const size_t h = i * rowVertices + j;
                for (size_t index : {h, h + 1, h + rowVertices + 1, h, h + rowVertices + 1, h + rowVertices}) {
                    indices.push_back(static_cast<uint16_t>(index));
                }
            }
        }
    }

    mesh.vertexBuffer =
        made(logClipmapManager,
             buffers->loadVertexBuffer(positions.data(), static_cast<uint32_t>(positions.size()), vertexFormat),
             "mesh vertex buffer");
    mesh.indexBuffer =
        made(logClipmapManager,
             buffers->loadIndexBuffer(indices.data(), static_cast<uint32_t>(indices.size()), sizeof(uint16_t)),
             "mesh index buffer");
    mesh.indexCount = static_cast<uint32_t>(indices.size());
    mesh.width = static_cast<int32_t>(span.x);
    mesh.height = static_cast<int32_t>(span.y);
    mesh.stride = vertexSize;
}

void ClipmapGeometry::buildBorderRing(Mesh& mesh, uint32_t cells)
{
    assert(buffers && "Geometry must be initialized before meshes are built.");
    assert(cells > 0 && size_t(4) * cells <= MaximumMeshVertices && "Border ring too large for 16-bit indices.");
    const float a = static_cast<float>(cells);
    std::vector<glm::vec2> positions(size_t(4) * cells);
    size_t index = 0;
    for (uint32_t k = 0; k <= cells; ++k) { // up the left side
        positions[index++] = {0, float(k)};
    }
    for (uint32_t k = 1; k <= cells; ++k) { // along the top
        positions[index++] = {float(k), a};
    }
    for (uint32_t k = cells; k-- > 0;) { // down the right side
        positions[index++] = {a, float(k)};
    }
    for (uint32_t k = cells - 1; k >= 1; --k) { // along the bottom
        positions[index++] = {float(k), 0};
    }
    assert(index == positions.size());

    std::vector<uint16_t> indices;
    indices.reserve(size_t(6) * cells);
    for (size_t k = 0; k < positions.size(); k += 2) {
        indices.push_back(static_cast<uint16_t>(k));
        indices.push_back(static_cast<uint16_t>(k + 1));
        indices.push_back(static_cast<uint16_t>((k + 2) % positions.size()));
    }

    mesh.vertexBuffer =
        made(logClipmapManager,
             buffers->loadVertexBuffer(positions.data(), static_cast<uint32_t>(positions.size()), vertexFormat),
             "mesh vertex buffer");
    mesh.indexBuffer =
        made(logClipmapManager,
             buffers->loadIndexBuffer(indices.data(), static_cast<uint32_t>(indices.size()), sizeof(uint16_t)),
             "mesh index buffer");
    mesh.indexCount = static_cast<uint32_t>(indices.size());
    mesh.width = -1;
    mesh.height = -1;
    mesh.stride = vertexSize;
}
} // namespace Varn
