// The host's camera: world options in metres, the conventions of heading, pitch and pixel rows,
// near and far planes, and a culling frustum that keeps exactly the ground the projection shows.

#include <Session/HostCamera.h>
#include <cmath>
#include <gtest/gtest.h>

using namespace Varn;
using namespace Varn::Host;

namespace
{
constexpr double Pi = 3.14159265358979323846;

struct Projected
{
    double x, y, depth; // normalised device x, y; window depth
};

// A render-space point through the record's float matrices, as a shader would.
Projected project(const FrameRecord& record, double x, double y, double z)
{
    double view[4], clip[4];
    const double point[4] = {x, y, z, 1};
    for (int row = 0; row < 4; ++row) {
        view[row] = 0;
        for (int k = 0; k < 4; ++k) {
            view[row] += record.viewMatrix[k * 4 + row] * point[k];
        }
    }
    for (int row = 0; row < 4; ++row) {
        clip[row] = 0;
        for (int k = 0; k < 4; ++k) {
            clip[row] += record.projectionMatrix[k * 4 + row] * view[k];
        }
    }
    return {clip[0] / clip[3], clip[1] / clip[3], clip[2] / clip[3]};
}

bool insideFrustum(const FrameRecord& record, double x, double y, double z)
{
    for (const float* plane : record.cullingPlanes) {
        if (plane[0] * x + plane[1] * y + plane[2] * z > plane[3]) {
            return false;
        }
    }
    return true;
}
} // namespace

TEST(HostCamera, WorldUnitsAreMetresAndRenderSpaceKeepsHeights)
{
    HostCamera camera({14.0, 34.0, 2000.0}, {}, 1280, 720);
    const WorldOptions world = camera.getWorldOptions(3.0f);
    EXPECT_NEAR(world.scaleY, 6371008.8 * Pi / 180.0, 1e-9);
    EXPECT_NEAR(world.scaleX, world.scaleY * std::cos(34.0 * Pi / 180.0), 1e-9);
    EXPECT_EQ(world.centerMode, 2);
    EXPECT_EQ(world.heightScale, 3.0f);

    FrameRecord record;
    camera.place(record);
    EXPECT_DOUBLE_EQ(record.cameraPosition[0], 14.0 * world.scaleX);
    EXPECT_DOUBLE_EQ(record.cameraPosition[1], 34.0 * world.scaleY);
    EXPECT_DOUBLE_EQ(record.cameraPosition[2], 2000.0);
    // The render offset has no z: the camera stands at its own height above the origin.
    EXPECT_EQ(record.renderCameraPosition[0], 0.0);
    EXPECT_EQ(record.renderCameraPosition[1], 0.0);
    EXPECT_EQ(record.renderCameraPosition[2], 2000.0);
    EXPECT_EQ(record.viewport[2], 1280);
    EXPECT_EQ(record.viewport[3], 720);
    // The level choice reads element 5 (the vertical focal length) of a perspective projection.
    EXPECT_NEAR(record.projectionMatrix[5], 1.0 / std::tan(30.0 * Pi / 180.0), 1e-6);
    EXPECT_EQ(record.projectionMatrix[15], 0.0f);
}

TEST(HostCamera, HeadingAndPitchPointTheViewAsStated)
{
    // A point 1000 m away along the view direction lands in the centre of the picture.
    struct Case
    {
        double heading, pitch;
        double east, north, up; // a direction in render space
        double ndcX, ndcY;      // where it must land (0, 0: the centre)
    };
    const Case cases[] = {
        {0, -90, 0, 0, -1, 0, 0}, // straight down
        {0, 0, 0, 1, 0, 0, 0},    // level, looking north
        {90, 0, 1, 0, 0, 0, 0},   // heading 90: east
        {180, -30, 0, -std::cos(30 * Pi / 180), -std::sin(30 * Pi / 180), 0, 0},
        {270, 20, -std::cos(20 * Pi / 180), 0, std::sin(20 * Pi / 180), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "heading " << c.heading << ", pitch " << c.pitch);
        HostCamera camera({5.0, 45.0, 3000.0}, {c.heading, c.pitch, 60.0}, 800, 800);
        FrameRecord record;
        camera.place(record);
        const double length = std::sqrt(c.east * c.east + c.north * c.north + c.up * c.up);
        const Projected p =
            project(record, 1000 * c.east / length, 1000 * c.north / length, 3000.0 + 1000 * c.up / length);
        EXPECT_NEAR(p.x, c.ndcX, 1e-6);
        EXPECT_NEAR(p.y, c.ndcY, 1e-6);
        EXPECT_GT(p.depth, 0.0);
        EXPECT_LT(p.depth, 1.0);
    }

    // Straight down with heading 90, east is at the top of the picture; with heading 0 north is.
    for (double heading : {0.0, 90.0}) {
        HostCamera camera({5.0, 45.0, 3000.0}, {heading, -90.0, 60.0}, 800, 800);
        FrameRecord record;
        camera.place(record);
        const Projected north = project(record, 0, 100, 0);
        const Projected east = project(record, 100, 0, 0);
        if (heading == 0) {
            EXPECT_GT(north.y, 0.01);
            EXPECT_GT(east.x, 0.01);
        } else {
            EXPECT_GT(east.y, 0.01);
            EXPECT_LT(north.x, -0.01);
        }
    }
}

TEST(HostCamera, LookAtTurnsTheCameraTowardsItsTarget)
{
    const CameraPosition from{10.0, 40.0, 5000.0};
    for (const CameraPosition& target :
         {CameraPosition{10.05, 40.02, 100.0}, CameraPosition{9.9, 39.95, 800.0}, CameraPosition{10.0, 40.0, 0.0}}) {
        SCOPED_TRACE(testing::Message() << target.longitude << ", " << target.latitude);
        HostCamera camera(from, HostCamera::lookAt(from, target, 45.0), 640, 480);
        FrameRecord record;
        camera.place(record);
        const double x = (target.longitude - from.longitude) * camera.getScaleX();
        const double y = (target.latitude - from.latitude) * camera.getScaleY();
        const Projected p = project(record, x, y, target.height);
        EXPECT_NEAR(p.x, 0.0, 1e-5);
        EXPECT_NEAR(p.y, 0.0, 1e-5);
    }
}

TEST(HostCamera, NearAndFarPlanesFollowTheHeightAndTheTerrain)
{
    TerrainBounds bounds;
    bounds.known = true;
    bounds.west = 0;
    bounds.east = 2;
    bounds.south = 0;
    bounds.north = 1;
    bounds.minimumHeight = -50;
    bounds.maximumHeight = 1200;
    for (double height : {1300.0, 5000.0, 100000.0}) {
        SCOPED_TRACE(height);
        HostCamera camera({0.2, 0.5, height}, {30.0, -10.0, 60.0}, 640, 480);
        camera.setTerrainBounds(bounds);
        EXPECT_GE(camera.getFarPlane(), HostCamera::MinimumFarPlane);
        // The far plane reaches the farthest corner of the terrain.
        const double dx = (2 - 0.2) * camera.getScaleX();
        const double dy = 0.5 * camera.getScaleY();
        const double dz = height + 50;
        EXPECT_GE(camera.getFarPlane(), std::sqrt(dx * dx + dy * dy + dz * dz));
        // The near plane stays inside the clearance above the highest ground.
        EXPECT_GT(camera.getNearPlane(), 0.0);
        EXPECT_LT(camera.getNearPlane(), height - 1200);
        // Depth 0 is the near plane, 1 the far plane.
        EXPECT_NEAR(camera.depthToDistance(0.0), camera.getNearPlane(), 1e-9 * camera.getFarPlane());
        EXPECT_NEAR(camera.depthToDistance(1.0), camera.getFarPlane(), 1e-6 * camera.getFarPlane());
    }
    // A small terrain still gets a far plane of at least 10 km.
    HostCamera low({0.0, 0.0, 10.0}, {}, 64, 64);
    bounds.east = bounds.north = 0.001;
    bounds.maximumHeight = 0;
    low.setTerrainBounds(bounds);
    EXPECT_EQ(low.getFarPlane(), HostCamera::MinimumFarPlane);
}

TEST(HostCamera, TheCullingFrustumKeepsExactlyTheGroundShown)
{
    const double height = 2000.0;
    HostCamera camera({14.0, 34.0, height}, {0, -90, 60}, 1280, 720);
    FrameRecord record;
    camera.place(record);
    // Looking down, the ground (z = 0) is seen out to tan(30 degrees) x height north and south,
    // and as much times the aspect ratio east and west.
    const double halfHeight = height * std::tan(30.0 * Pi / 180.0);
    const double halfWidth = halfHeight * 1280.0 / 720.0;
    EXPECT_TRUE(insideFrustum(record, 0, 0, 0));
    for (double factor : {0.98, 1.02}) {
        SCOPED_TRACE(factor);
        const bool seen = factor < 1;
        EXPECT_EQ(insideFrustum(record, factor * halfWidth, 0, 0), seen);
        EXPECT_EQ(insideFrustum(record, -factor * halfWidth, 0, 0), seen);
        EXPECT_EQ(insideFrustum(record, 0, factor * halfHeight, 0), seen);
        EXPECT_EQ(insideFrustum(record, 0, -factor * halfHeight, 0), seen);
    }
    // Nothing above the camera is seen.
    EXPECT_FALSE(insideFrustum(record, 0, 0, height + 10));
}
