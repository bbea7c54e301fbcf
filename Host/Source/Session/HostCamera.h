#pragma once

#include "CameraPosition.h"

#include <Varn/Terrain.h>
#include <array>

namespace Varn::Host
{
/// Where a camera looks: heading and pitch, and its vertical field of view.
struct CameraOrientation
{
    double heading = 0;      ///< degrees clockwise from north
    double pitch = -90;      ///< degrees above the horizontal; -90 looks straight down, heading at the top
    double fieldOfView = 60; ///< vertical, degrees
};

/// What the camera knows of the terrain it looks at, so that its far plane reaches every part of
/// it and its near plane stays as far out as the clearance above the ground allows.
struct TerrainBounds
{
    double west = 0, south = 0, east = 0, north = 0; ///< degrees
    double minimumHeight = 0, maximumHeight = 0;     ///< metres
    bool known = false;
};

/// The host's camera: a perspective view from a geographic position with a heading and a pitch,
/// no roll. It fills the camera fields of a frame record as an engine would.
///
/// Conventions kept by every command:
/// - World units are metres: a degree of latitude is `MetresPerDegree` (6371008.8 * pi / 180), a
///   degree of longitude that times the cosine of the camera's latitude; heights are metres. The
///   terrain's world scale is always the scale of the camera drawn (TerrainSession::setCamera
///   gives the terrain new world options when it changes), so that a pose shows the same ground
///   whatever camera came before it.
/// - Render space is world space moved so that the camera stands above its origin: x east, y
///   north, z up, and z keeps the world height (the render offset is (lon * scaleX, lat * scaleY, 0)).
/// - View space looks along -z with y up; projections map depth from 0 at the near plane to 1 at
///   the far plane and do not mirror, so that counter-clockwise ground stays front-facing.
/// - Pixel row 0 is the top row of every picture; a pixel's ray passes through its centre.
class HostCamera
{
public:
    /// Metres per degree of latitude on a sphere of the Earth's mean radius.
    static constexpr double MetresPerDegree = 6371008.8 * 3.14159265358979323846 / 180.0;
    /// The far plane is never nearer than this, metres.
    static constexpr double MinimumFarPlane = 10000.0;

    HostCamera(const CameraPosition& cameraPosition, const CameraOrientation& cameraOrientation, int pictureWidth,
               int pictureHeight);

    /// A camera at `position` turned towards `target` (longitude, latitude, height).
    static CameraOrientation lookAt(const CameraPosition& position, const CameraPosition& target, double fieldOfView);

    /// Places the near and far planes for this terrain (see TerrainBounds).
    void setTerrainBounds(const TerrainBounds& bounds);
    /// The terrain's extent and height range the planes were placed for.
    const TerrainBounds& getTerrainBounds() const { return bounds; }

    /// The world options the terrain takes for this view: metres per degree at the camera's
    /// latitude, heights scaled by `heightScale`, the centre found directly below the camera.
    WorldOptions getWorldOptions(float heightScale = 1.0f) const;

    /// Writes the viewport, the world and render-space camera positions, the view and projection
    /// matrices, the culling camera and the six culling planes into `record`.
    void place(FrameRecord& record) const;

    const CameraPosition& getPosition() const { return position; }
    const CameraOrientation& getOrientation() const { return orientation; }
    double getScaleX() const { return scaleX; }
    double getScaleY() const { return scaleY; }
    double getNearPlane() const { return nearPlane; }
    double getFarPlane() const { return farPlane; }
    int getViewportWidth() const { return viewportWidth; }
    int getViewportHeight() const { return viewportHeight; }

    /// Column-major 4 x 4 matrices (element [column * 4 + row]) in double precision; the frame
    /// record carries them rounded to floats.
    std::array<double, 16> getViewMatrix() const;
    std::array<double, 16> getProjectionMatrix() const;

    /// The world position (x = lon * scaleX, y = lat * scaleY, z) of the camera.
    std::array<double, 3> getWorldPosition() const;

    /// Distance along the view axis of a depth written by the projection (0 at near, 1 at far).
    double depthToDistance(double depth) const;

private:
    void updatePlanes();

    CameraPosition position;
    CameraOrientation orientation;
    int viewportWidth;
    int viewportHeight;
    double scaleX;
    double scaleY;
    TerrainBounds bounds;
    double nearPlane = 1.0;
    double farPlane = MinimumFarPlane;
};
} // namespace Varn::Host
