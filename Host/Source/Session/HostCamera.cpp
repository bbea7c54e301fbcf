#include "HostCamera.h"

#include <algorithm>
#include <cmath>

namespace Varn::Host
{
namespace
{
constexpr double Pi = 3.14159265358979323846;
constexpr double Radians = Pi / 180.0;

struct Vector
{
    double x, y, z;
};
double dot(const Vector& a, const Vector& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The camera's axes in render space: right, up and forward, from heading and pitch.
void cameraAxes(const CameraOrientation& orientation, Vector& right, Vector& up, Vector& forward)
{
    const double heading = orientation.heading * Radians;
    const double pitch = orientation.pitch * Radians;
    forward = {std::sin(heading) * std::cos(pitch), std::cos(heading) * std::cos(pitch), std::sin(pitch)};
    right = {std::cos(heading), -std::sin(heading), 0.0};
    // up = right x forward: north at the top of a picture looking straight down with heading 0.
    up = {right.y * forward.z - right.z * forward.y, right.z * forward.x - right.x * forward.z,
          right.x * forward.y - right.y * forward.x};
}

std::array<double, 16> multiply(const std::array<double, 16>& a, const std::array<double, 16>& b)
{
    std::array<double, 16> product{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += a[k * 4 + row] * b[column * 4 + k];
            }
            product[column * 4 + row] = sum;
        }
    }
    return product;
}
} // namespace

HostCamera::HostCamera(const CameraPosition& cameraPosition, const CameraOrientation& cameraOrientation,
                       int pictureWidth, int pictureHeight)
    : position(cameraPosition), orientation(cameraOrientation), viewportWidth(std::max(1, pictureWidth)),
      viewportHeight(std::max(1, pictureHeight))
{
    // Near the poles a degree of longitude shrinks towards nothing; a floor keeps the world
    // coordinates finite there.
    const double latitudeFactor = std::max(0.01, std::cos(position.latitude * Radians));
    scaleX = MetresPerDegree * latitudeFactor;
    scaleY = MetresPerDegree;
    // Pitch exactly +-90 leaves the heading to say where the top of the picture is; beyond it the
    // picture would turn upside down.
    orientation.pitch = std::clamp(cameraOrientation.pitch, -90.0, 90.0);
    orientation.fieldOfView = std::clamp(cameraOrientation.fieldOfView, 1.0, 170.0);
    updatePlanes();
}

CameraOrientation HostCamera::lookAt(const CameraPosition& position, const CameraPosition& target, double fieldOfView)
{
    const double latitudeFactor = std::max(0.01, std::cos(position.latitude * Radians));
    const double east = (target.longitude - position.longitude) * MetresPerDegree * latitudeFactor;
    const double north = (target.latitude - position.latitude) * MetresPerDegree;
    const double up = target.height - position.height;
    CameraOrientation orientation;
    orientation.fieldOfView = fieldOfView;
    const double horizontal = std::hypot(east, north);
    orientation.heading = horizontal > 0 ? std::atan2(east, north) / Radians : 0.0;
    if (orientation.heading < 0) {
        orientation.heading += 360.0;
    }
    orientation.pitch = (horizontal > 0 || up != 0) ? std::atan2(up, horizontal) / Radians : -90.0;
    return orientation;
}

void HostCamera::setTerrainBounds(const TerrainBounds& terrainBounds)
{
    bounds = terrainBounds;
    updatePlanes();
}

void HostCamera::updatePlanes()
{
    // Heights the terrain may reach where nothing better is known: the deepest sea floor to the
    // highest summit, rounded out.
    double lowest = -11000.0;
    double highest = 9000.0;
    double west = position.longitude, east = position.longitude;
    double south = position.latitude, north = position.latitude;
    if (bounds.known) {
        lowest = bounds.minimumHeight;
        highest = bounds.maximumHeight;
        west = std::min(west, bounds.west);
        east = std::max(east, bounds.east);
        south = std::min(south, bounds.south);
        north = std::max(north, bounds.north);
    }
    // The far plane reaches the farthest corner of the terrain's box: render space is flat, so the
    // visible terrain ends at its edges, not at a curved horizon. Without bounds the box is the
    // ground out to the horizon of a sphere seen from the camera's height above the highest summit.
    double farthest = 0;
    if (bounds.known) {
        for (double longitude : {west, east}) {
            for (double latitude : {south, north}) {
                for (double height : {lowest, highest}) {
                    const double dx = (longitude - position.longitude) * scaleX;
                    const double dy = (latitude - position.latitude) * scaleY;
                    const double dz = height - position.height;
                    farthest = std::max(farthest, std::sqrt(dx * dx + dy * dy + dz * dz));
                }
            }
        }
    } else {
        const double radius = 6371008.8;
        const double above = std::fabs(position.height - lowest);
        farthest = std::sqrt(2.0 * radius * above + above * above) + std::sqrt(2.0 * radius * (highest - lowest));
    }
    farPlane = std::max(MinimumFarPlane, 1.01 * farthest);
    // Every visible point lies at least the clearance above the highest ground away from the
    // camera; a twentieth of it keeps the near plane clear of the terrain at every pitch while
    // keeping the depth resolution that a near plane far out gives.
    const double clearance = std::max(0.0, position.height - highest);
    nearPlane = std::clamp(0.05 * clearance, 0.5, 1000.0);
}

WorldOptions HostCamera::getWorldOptions(float heightScale) const
{
    WorldOptions options;
    options.heightScale = heightScale;
    options.scaleX = scaleX;
    options.scaleY = scaleY;
    options.centerMode = 2;
    return options;
}

std::array<double, 3> HostCamera::getWorldPosition() const
{
    return {position.longitude * scaleX, position.latitude * scaleY, position.height};
}

std::array<double, 16> HostCamera::getViewMatrix() const
{
    Vector right, up, forward;
    cameraAxes(orientation, right, up, forward);
    const Vector eye{0.0, 0.0, position.height};
    // Rows: right, up, -forward; the camera stands at (0, 0, height) of render space.
    return {right.x, up.x, -forward.x, 0.0, right.y,          up.y,          -forward.y,        0.0,
            right.z, up.z, -forward.z, 0.0, -dot(right, eye), -dot(up, eye), dot(forward, eye), 1.0};
}

std::array<double, 16> HostCamera::getProjectionMatrix() const
{
    const double focal = 1.0 / std::tan(0.5 * orientation.fieldOfView * Radians);
    const double aspect = double(viewportWidth) / double(viewportHeight);
    std::array<double, 16> projection{};
    projection[0] = focal / aspect;
    projection[5] = focal;
    // Depth runs from 0 at the near plane to 1 at the far plane.
    projection[10] = farPlane / (nearPlane - farPlane);
    projection[11] = -1.0;
    projection[14] = nearPlane * farPlane / (nearPlane - farPlane);
    return projection;
}

double HostCamera::depthToDistance(double depth) const
{
    // depth = far (d - near) / (d (far - near)) for a distance d along the view axis.
    return nearPlane * farPlane / (farPlane - depth * (farPlane - nearPlane));
}

void HostCamera::place(FrameRecord& record) const
{
    record.viewport[0] = 0;
    record.viewport[1] = 0;
    record.viewport[2] = static_cast<uint16_t>(viewportWidth);
    record.viewport[3] = static_cast<uint16_t>(viewportHeight);

    const std::array<double, 3> world = getWorldPosition();
    std::copy(world.begin(), world.end(), record.cameraPosition);
    std::copy(world.begin(), world.end(), record.cullingCameraPosition);
    // The render offset has no z: render heights are world heights.
    record.renderCameraPosition[0] = 0.0;
    record.renderCameraPosition[1] = 0.0;
    record.renderCameraPosition[2] = position.height;

    const std::array<double, 16> view = getViewMatrix();
    const std::array<double, 16> projection = getProjectionMatrix();
    for (int i = 0; i < 16; ++i) {
        record.viewMatrix[i] = static_cast<float>(view[i]);
        record.projectionMatrix[i] = static_cast<float>(projection[i]);
    }

    // The frustum in render space from the rows of projection x view: left, right, bottom, top,
    // near, far. A point lies outside a plane (n, d) when n . p > d.
    const std::array<double, 16> clip = multiply(projection, view);
    auto row = [&](int i) { return std::array<double, 4>{clip[i], clip[4 + i], clip[8 + i], clip[12 + i]}; };
    auto add = [](const std::array<double, 4>& a, const std::array<double, 4>& b, double sign) {
        return std::array<double, 4>{a[0] + sign * b[0], a[1] + sign * b[1], a[2] + sign * b[2], a[3] + sign * b[3]};
    };
    const std::array<double, 4> inside[6] = {
        add(row(3), row(0), 1), add(row(3), row(0), -1), add(row(3), row(1), 1), add(row(3), row(1), -1), row(2),
        add(row(3), row(2), -1)};
    for (int i = 0; i < 6; ++i) {
        const double length =
            std::sqrt(inside[i][0] * inside[i][0] + inside[i][1] * inside[i][1] + inside[i][2] * inside[i][2]);
        record.cullingPlanes[i][0] = static_cast<float>(-inside[i][0] / length);
        record.cullingPlanes[i][1] = static_cast<float>(-inside[i][1] / length);
        record.cullingPlanes[i][2] = static_cast<float>(-inside[i][2] / length);
        record.cullingPlanes[i][3] = static_cast<float>(inside[i][3] / length);
    }
}
} // namespace Varn::Host
