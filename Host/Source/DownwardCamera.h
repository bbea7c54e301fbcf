#pragma once

#include "CameraPosition.h"

#include <Varn/Terrain.h>

namespace Varn::Host
{
/// The host's view of the terrain: a camera looking straight down, north up, with a perspective
/// projection. It fills the camera fields of a frame record as an engine would for such a view.
///
/// World units are metres: a degree of longitude is `scaleX` metres and a degree of latitude
/// `scaleY` metres on a sphere of the Earth's mean radius, both taken at the camera's latitude,
/// and heights are metres (height scale 1). Render space is centred on the camera, so the
/// world-to-render offset is the camera's world position.
class DownwardCamera
{
public:
    /// Metres per degree of latitude on a sphere of the Earth's mean radius.
    static constexpr double MetresPerDegree = 111195.08;
    /// Vertical field of view, degrees.
    static constexpr double FieldOfView = 60.0;

    DownwardCamera(const CameraPosition& position, int viewportWidth, int viewportHeight);

    /// The world options the terrain takes for this view: metres per degree at the camera's
    /// latitude and the centre found directly below the camera.
    WorldOptions getWorldOptions() const;

    /// Writes the viewport, the world and render-space camera positions, the view and projection
    /// matrices, the culling camera and the six culling planes into `record`.
    void place(FrameRecord& record) const;

private:
    CameraPosition position;
    int viewportWidth;
    int viewportHeight;
    double scaleX;
    double scaleY;
};
} // namespace Varn::Host
