#include "DownwardCamera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

namespace Varn::Host
{
DownwardCamera::DownwardCamera(const CameraPosition& position, int viewportWidth, int viewportHeight)
    : position(position), viewportWidth(std::max(1, viewportWidth)), viewportHeight(std::max(1, viewportHeight))
{
    // Near the poles a degree of longitude shrinks towards nothing; a floor keeps the world
    // coordinates finite there.
    const double latitudeFactor = std::max(0.01, std::cos(position.latitude * M_PI / 180.0));
    scaleX = MetresPerDegree * latitudeFactor;
    scaleY = MetresPerDegree;
}

WorldOptions DownwardCamera::getWorldOptions() const
{
    WorldOptions options;
    options.heightScale = 1.0f;
    options.scaleX = scaleX;
    options.scaleY = scaleY;
    options.centerMode = 2;
    return options;
}

void DownwardCamera::place(FrameRecord& record) const
{
    record.viewport[0] = 0;
    record.viewport[1] = 0;
    record.viewport[2] = static_cast<uint16_t>(viewportWidth);
    record.viewport[3] = static_cast<uint16_t>(viewportHeight);

    const double world[3] = {position.longitude * scaleX, position.latitude * scaleY, position.height};
    std::copy(world, world + 3, record.cameraPosition);
    std::copy(world, world + 3, record.cullingCameraPosition);
    std::fill(std::begin(record.renderCameraPosition), std::end(record.renderCameraPosition), 0.0);

    // Looking along -z of view space, which is straight down when view space is world space
    // with the camera at the origin: east is x and north is y on the screen.
    const glm::mat4 view(1.0f);
    const float focal = static_cast<float>(1.0 / std::tan(0.5 * FieldOfView * M_PI / 180.0));
    const float aspect = static_cast<float>(viewportWidth) / static_cast<float>(viewportHeight);
    // The far plane lies well below the deepest sea floor seen from the highest camera.
    const float nearPlane = 1.0f;
    const float farPlane = static_cast<float>(std::fabs(position.height) + 20000.0);
    glm::mat4 projection(0.0f);
    projection[0][0] = focal / aspect;
    projection[1][1] = focal;
    // Depth runs from 0 at the near plane to 1 at the far plane.
    projection[2][2] = farPlane / (nearPlane - farPlane);
    projection[2][3] = -1.0f;
    projection[3][2] = nearPlane * farPlane / (nearPlane - farPlane);
    std::memcpy(record.viewMatrix, glm::value_ptr(view), sizeof(record.viewMatrix));
    std::memcpy(record.projectionMatrix, glm::value_ptr(projection), sizeof(record.projectionMatrix));

    // The frustum in render space from the rows of projection x view: left, right, bottom, top,
    // near, far. A point lies outside a plane (n, d) when n . p > d.
    const glm::mat4 clip = projection * view;
    auto row = [&](int i) { return glm::vec4(clip[0][i], clip[1][i], clip[2][i], clip[3][i]); };
    const glm::vec4 inside[6] = {row(3) + row(0), row(3) - row(0), row(3) + row(1),
                                 row(3) - row(1), row(2),          row(3) - row(2)};
    for (int i = 0; i < 6; ++i) {
        const float length = glm::length(glm::vec3(inside[i]));
        record.cullingPlanes[i][0] = -inside[i].x / length;
        record.cullingPlanes[i][1] = -inside[i].y / length;
        record.cullingPlanes[i][2] = -inside[i].z / length;
        record.cullingPlanes[i][3] = inside[i].w / length;
    }
}
} // namespace Varn::Host
