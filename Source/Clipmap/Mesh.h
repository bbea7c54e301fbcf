#pragma once

#include <Varn/Rendering/Handles.h>
#include <cstdint>

namespace Varn
{
/// One shared mesh of the clipmap geometry: a vertex and an index buffer of 16-bit indices
/// drawn as a triangle list, in level-post units from the mesh's origin.
struct Mesh
{
    VertexBufferHandle vertexBuffer = InvalidHandle; ///< InvalidHandle while the mesh is not built
    IndexBufferHandle indexBuffer = InvalidHandle;
    uint32_t stride = 0; ///< bytes per vertex
    int32_t width = 0;   ///< cells along x; -1 for the border ring, which is never culled
    int32_t height = 0;  ///< cells along y; -1 for the border ring
    uint32_t indexCount = 0;
};
} // namespace Varn
