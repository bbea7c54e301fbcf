// The host's camera: world options in metres, and a frame record looking straight down whose
// culling frustum keeps exactly the ground the projection shows.

#include <DownwardCamera.h>
#include <cmath>
#include <gtest/gtest.h>

using namespace Varn;
using namespace Varn::Host;

TEST(DownwardCamera, LooksStraightDownOnTheGroundItShows)
{
    const double height = 2000.0;
    DownwardCamera camera({14.0, 34.0, height}, 1280, 720);
    const WorldOptions world = camera.getWorldOptions();
    EXPECT_DOUBLE_EQ(world.scaleY, DownwardCamera::MetresPerDegree);
    EXPECT_NEAR(world.scaleX, DownwardCamera::MetresPerDegree * std::cos(34.0 * M_PI / 180.0), 1e-6);
    EXPECT_EQ(world.centerMode, 2);
    EXPECT_EQ(world.heightScale, 1.0f);

    FrameRecord record;
    camera.place(record);
    EXPECT_DOUBLE_EQ(record.cameraPosition[0], 14.0 * world.scaleX);
    EXPECT_DOUBLE_EQ(record.cameraPosition[1], 34.0 * world.scaleY);
    EXPECT_DOUBLE_EQ(record.cameraPosition[2], height);
    EXPECT_EQ(record.renderCameraPosition[0], 0.0);
    EXPECT_EQ(record.viewport[2], 1280);
    EXPECT_EQ(record.viewport[3], 720);
    // The level choice reads element 5 (the vertical focal length) of a perspective projection.
    EXPECT_NEAR(record.projectionMatrix[5], 1.0 / std::tan(30.0 * M_PI / 180.0), 1e-6);
    EXPECT_EQ(record.projectionMatrix[15], 0.0f);

    // A point lies outside the frustum when it lies outside one plane: n . p > d.
    auto inside = [&](double x, double y, double z) {
        for (const float* plane : record.cullingPlanes) {
            if (plane[0] * x + plane[1] * y + plane[2] * z > plane[3]) {
                return false;
            }
        }
        return true;
    };
    // The ground (z = -height in render space) is seen out to tan(30 degrees) x height north and
    // south, and as much times the aspect ratio east and west.
    const double halfHeight = height * std::tan(30.0 * M_PI / 180.0);
    const double halfWidth = halfHeight * 1280.0 / 720.0;
    EXPECT_TRUE(inside(0, 0, -height));
    for (double factor : {0.98, 1.02}) {
        SCOPED_TRACE(factor);
        const bool seen = factor < 1;
        EXPECT_EQ(inside(factor * halfWidth, 0, -height), seen);
        EXPECT_EQ(inside(-factor * halfWidth, 0, -height), seen);
        EXPECT_EQ(inside(0, factor * halfHeight, -height), seen);
        EXPECT_EQ(inside(0, -factor * halfHeight, -height), seen);
    }
    // Nothing above the camera is seen.
    EXPECT_FALSE(inside(0, 0, 10));
}
