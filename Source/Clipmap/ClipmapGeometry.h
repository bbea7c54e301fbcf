#pragma once

#include "Mesh.h"

#include <Varn/Rendering/VertexFormat.h>
#include <cstddef>
#include <cstdint>
#include <glm/vec2.hpp>

namespace Varn
{
class IBuffers;

/// The shared meshes every clipmap level is drawn from, built for a clipmap size n in level-post
/// units: a block of m x m posts, fix-up strips, interior trims, a centre square and the border
/// ring of a level; the renderer adds the base-level patches.
class ClipmapGeometry
{
public:
    /// Positions in `meshes`.
    enum MeshIndex : size_t
    {
        Block = 0,           ///< M x M cells
        HorizontalFixup = 1, ///< M x 2 cells
        VerticalFixup = 2,   ///< 2 x M cells
        HorizontalTrim = 3,  ///< 2m x 1 cells
        VerticalTrim = 4,    ///< 1 x (2m - 1) cells
        Center = 5,          ///< 2 x 2 cells
        BorderRing = 6,      ///< zero-area triangles along the border of a level
        BasePatch = 7,       ///< made by the renderer
        CoarseBasePatch = 8, ///< made by the renderer
        MeshCount = 9,
    };

    /// Smallest and largest supported clipmap sizes.
    static constexpr uint64_t MinimumClipmapSize = 7;
    static constexpr uint64_t MaximumClipmapSize = 1023;

    /// True for the clipmap sizes the meshes can be built for: n = 4m - 1 with 2 <= m <= 256.
    /// A level of n - 1 cells is then four blocks of m - 1 cells and a 2-cell fix-up, which the
    /// block layout needs to cover it without gaps; m of at least 2 gives blocks of at least one
    /// cell, and m up to 256 keeps the block's m x m vertices within 16-bit indices.
    static bool isClipmapSizeSupported(uint64_t clipmapSize);

    Mesh meshes[MeshCount];

    /// Builds meshes 0 to 6 for blocks of `blockPosts` (m) posts and `blockCells` (m - 1) cells
    /// and levels of `levelCells` (n - 1) cells, and marks meshes 7 and 8 not built.
    void initializeGeometry(IBuffers& buffers, uint64_t blockPosts, uint64_t blockCells, uint64_t levelCells,
                            uint64_t clipmapSize);
    /// Releases the buffers of every mesh that has them, the renderer's patches included.
    void releaseGeometry(IBuffers& buffers);
    /// Releases one mesh's vertex and index buffers, each when valid, and leaves it without them.
    static void releaseMesh(IBuffers& buffers, Mesh& mesh);

    /// Builds `mesh` as a grid of `columns` x `rows` cells over from..to, with the buffers the
    /// geometry was initialized with.
    void buildGrid(Mesh& mesh, glm::dvec2 from, glm::dvec2 to, uint32_t columns, uint32_t rows);
    /// Builds `mesh` as the ring of zero-area triangles along the border of a square of
    /// `cells` x `cells` cells: it closes the cracks towards the coarser level's grid.
    void buildBorderRing(Mesh& mesh, uint32_t cells);

    bool isBuilt() const { return built; }
    const VertexFormat& getVertexFormat() const { return vertexFormat; }
    uint32_t getVertexSize() const { return vertexSize; }
    /// The buffers interface the meshes were built with; null before the first build.
    IBuffers* getBuffers() const { return buffers; }

private:
    bool built = false;
    IBuffers* buffers = nullptr;
    VertexFormat vertexFormat;
    uint32_t vertexSize = 0;
};
} // namespace Varn
