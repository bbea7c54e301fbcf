#pragma once

#include <Varn/Terrain.h>
#include <cstdint>
#include <optional>

namespace Varn::Host
{
/// The ground under the viewer's camera, for its status line and its flight speed, asked of the
/// terrain: a height query at the finest active level, answered from the tiles the terrain's
/// levels hold. Reading it from the source instead cost a finest-level tile whenever the camera
/// crossed one, which low over a fine raster is nearly every frame.
///
/// One query is out at a time; the answer follows the camera a few frames behind. The terrain
/// answers through a plain function, so one GroundQuery listens at a time (the viewer's).
/// Render thread only.
class GroundQuery
{
public:
    /// Asks `terrain` about points of the elevation source `elevation`.
    GroundQuery(Terrain* terrain, const RasterSourceDescriptor& elevation);
    ~GroundQuery();
    GroundQuery(const GroundQuery&) = delete;
    GroundQuery& operator=(const GroundQuery&) = delete;

    /// After a frame: lets the terrain advance the query that is out, and, once it has reached
    /// its level (or has been out for a second's worth of frames), asks about the point
    /// (degrees) at `level` in the world units of scales `scaleX`, `scaleY`. Points outside the
    /// elevation's extent are not asked about: the ground there is unknown.
    void update(double longitude, double latitude, double scaleX, double scaleY, int32_t level);

    /// The last height heard; empty before the first answer, outside the extent and over no-data.
    std::optional<double> get() const { return height; }

private:
    static void hear(const QueryResult* result);

    Terrain* terrain;
    RasterSourceDescriptor elevation;
    std::optional<double> height;
    uint64_t nextId = 1;
    uint64_t pendingId = 0; ///< the query out, 0: none
    int32_t pendingLevel = 0;
    int framesOut = 0;
};
} // namespace Varn::Host
