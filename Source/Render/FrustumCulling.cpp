#include "FrustumCulling.h"

#include "ClipmapDrawList.h"

#include <Varn/Terrain.h>

namespace Varn
{
namespace
{
// Sums in the order y, x, z.
bool isOutside(const float plane[4], float x, float y, float z)
{
    return plane[1] * y + plane[0] * x + plane[2] * z > plane[3];
}
} // namespace

FrustumTest testFrustum(const CullingBox& box, const float planes[6][4])
{
    const float xs[2] = {box.minX, box.maxX};
    const float ys[2] = {box.minY, box.maxY};
    const float zs[2] = {box.minZ, box.maxZ};
    bool allInside = true;
    for (int p = 0; p < 6; ++p) {
        const float* plane = planes[p];
        int outside = 0;
        int corners = 0;
        if (box.boundedZ) {
            for (float z : zs)
                for (float y : ys)
                    for (float x : xs) {
                        outside += isOutside(plane, x, y, z) ? 1 : 0;
                        ++corners;
                    }
        } else if (plane[2] == 0.0f) {
            for (float y : ys)
                for (float x : xs) {
                    outside += isOutside(plane, x, y, 0.0f) ? 1 : 0;
                    ++corners;
                }
        } else {
            // Some height of an unbounded box lies inside a plane that is not parallel to z, and
            // some lies outside it.
            allInside = false;
            continue;
        }
        if (outside == corners)
            return FrustumTest::Outside;
        if (outside > 0)
            allInside = false;
    }
    return allInside ? FrustumTest::Inside : FrustumTest::Intersecting;
}

CullingFrame CullingFrame::of(const FrameRecord& record, const WorldOptions& world, const float frameCentre[2])
{
    CullingFrame frame;
    // The frame centre in render space, moved from the render camera to the culling camera.
    frame.offsetX = float(double(frameCentre[0]) + record.cameraPosition[0] - record.cullingCameraPosition[0]);
    frame.offsetY = float(double(frameCentre[1]) + record.cameraPosition[1] - record.cullingCameraPosition[1]);
    frame.offsetZ = float(record.clipmapCenter[2] - record.cullingCameraPosition[2] + record.renderCameraPosition[2]);
    frame.scaleX = float(world.scaleX);
    frame.scaleY = float(world.scaleY);
    frame.heightScale = world.heightScale;
    return frame;
}

void cullRenderLevel(const RenderLevel& renderLevel, const CullingFrame& frame, const float planes[6][4],
                     uint8_t* visible)
{
    const ClipmapLevel& level = *renderLevel.level;
    CullingBox box;
    // Without a height range the terrain's heights are unknown: a thin slab at one height would
    // cull blocks of high terrain that are in view.
    box.boundedZ = level.tracksHeightRange;
    if (box.boundedZ) {
        box.minZ = frame.heightScale * level.minHeight + frame.offsetZ;
        box.maxZ = frame.heightScale * level.maxHeight + frame.offsetZ;
    }
    for (uint64_t j = 0; j < renderLevel.blockCount; ++j) {
        const Block& block = renderLevel.blocks[j];
        if (block.mesh->width == -1) {
            visible[j] = 1;
            continue;
        }
        box.minX = frame.scaleX * block.minX + frame.offsetX;
        box.maxX = frame.scaleX * block.maxX + frame.offsetX;
        box.minY = frame.scaleY * block.minY + frame.offsetY;
        box.maxY = frame.scaleY * block.maxY + frame.offsetY;
        visible[j] = testFrustum(box, planes) != FrustumTest::Outside ? 1 : 0;
    }
}
} // namespace Varn
