#pragma once

#include <cstdint>

namespace Varn
{
struct FrameRecord;
struct WorldOptions;
struct RenderLevel;
class ClipmapLevel;

/// Result of a box test against the culling frustum.
enum class FrustumTest : int
{
    Outside = 0,      ///< every corner lies beyond one plane
    Intersecting = 1, ///< some corner lies beyond some plane
    Inside = 2,       ///< every corner lies inside every plane
};

/// An axis-aligned box in render space. A box without a height range is unbounded in z.
struct CullingBox
{
    float minX = 0, minY = 0, minZ = 0;
    float maxX = 0, maxY = 0, maxZ = 0;
    bool boundedZ = true;
};

/// Tests a box against six planes (normal x, y, z, distance), each bounding the frustum from
/// outside: a point is outside a plane when n . p > d. A box unbounded in z can only be culled by a
/// plane parallel to the z axis, through its four corners in x and y.
FrustumTest testFrustum(const CullingBox& box, const float planes[6][4]);

/// The offset from degrees relative to the frame centre to render space with the culling camera
/// as reference, and the scales, for the block boxes of one pass.
struct CullingFrame
{
    float offsetX = 0, offsetY = 0, offsetZ = 0;
    float scaleX = 1, scaleY = 1, heightScale = 1;

    /// `frameCentre` is the GlobalParameters' frame centre (render space, x and y) the blocks'
    /// posts are placed from: a post of the finest level near the clipmap centre, not the centre.
    static CullingFrame of(const FrameRecord& record, const WorldOptions& world, const float frameCentre[2]);
};

/// Sets visible[j] for every block of a render level: blocks of meshes without a size (the border
/// ring) are always visible, the others when their box is not outside the record's frustum. A level
/// whose elevation level does not track a height range is not culled in z.
void cullRenderLevel(const RenderLevel& renderLevel, const CullingFrame& frame, const float planes[6][4],
                     uint8_t* visible);
} // namespace Varn
