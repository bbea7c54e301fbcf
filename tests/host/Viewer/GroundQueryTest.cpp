// The viewer's ground height, asked of the terrain, against the plane a small GeoTIFF holds: the
// answer follows the camera within a few frames, and points outside the raster have none.
#include "host/HostTestRasters.h"

#include <Common/HostLogSink.h>
#include <Loading/SourceSet.h>
#include <Session/TerrainSession.h>
#include <Viewer/GroundQuery.h>
#include <gtest/gtest.h>
#include <sstream>

using namespace Varn;
using namespace Varn::Host;
using namespace Varn::HostTest;

namespace
{
// z = 100 + 2000 (lon - 7) + 3000 (lat - 46), over 7..7.5 east and 45.5..46 north.
double plane(double longitude, double latitude)
{
    return 100.0 + 2000.0 * (longitude - 7.0) + 3000.0 * (latitude - 46.0);
}

TEST(GroundQuery, FollowsTheCameraOverTheRasterAndKnowsNothingOutsideIt)
{
    TemporaryFolder folder;
    TestRaster raster;
    raster.width = raster.height = 512;
    const double pixel = 0.5 / 512;
    const double transform[6] = {7.0, pixel, 0, 46.0, 0, -pixel};
    std::copy(transform, transform + 6, raster.geoTransform);
    for (int row = 0; row < raster.height; ++row)
        for (int column = 0; column < raster.width; ++column)
            raster.pixels.push_back(plane(7.0 + (column + 0.5) * pixel, 46.0 - (row + 0.5) * pixel));
    writeGeoTiff(folder.file("plane.tif"), raster);

    std::ostringstream progress;
    HostLogSink logs(progress, false);
    SourceOptions options;
    options.elevationPath = folder.file("plane.tif");
    options.settings.tilePosts = 64;
    SourceSet sources = SourceSet::open(options);
    SessionSettings settings;
    settings.camera = {7.2, 45.7, 500.0};
    TerrainSession session(sources, settings);
    GroundQuery ground(session.getTerrain(), sources.elevation->getDescriptor());
    EXPECT_FALSE(ground.get().has_value()) << "nothing heard yet";

    // The terrain answers with a post of its finest active level: at most two levels coarser
    // than the raster here, the plane changes by up to half of 4 pixels' worth of both slopes.
    const double tolerance = 0.5 * (2000.0 + 3000.0) * 4 * pixel;
    struct Case
    {
        double longitude, latitude;
        bool inside;
    };
    for (const Case& c : {Case{7.2, 45.7, true}, Case{7.41, 45.83, true}, Case{7.6, 45.7, false}}) {
        SCOPED_TRACE(c.longitude);
        HostCamera camera({c.longitude, c.latitude, 500.0}, settings.orientation, settings.viewportWidth,
                          settings.viewportHeight);
        session.setCamera(camera);
        std::optional<double> height;
        for (int frame = 0; frame < 200; ++frame) {
            session.runFrame();
            session.waitForTiles(std::chrono::milliseconds(20));
            ground.update(c.longitude, c.latitude, session.getWorldOptions().scaleX, session.getWorldOptions().scaleY,
                          int32_t(session.getActiveLevel()));
            height = ground.get();
            if (c.inside && height && std::abs(*height - plane(c.longitude, c.latitude)) < tolerance)
                break;
        }
        if (c.inside) {
            ASSERT_TRUE(height.has_value());
            EXPECT_NEAR(*height, plane(c.longitude, c.latitude), tolerance);
        } else {
            EXPECT_FALSE(height.has_value());
        }
    }
    EXPECT_EQ(logs.getErrorCount(), 0u) << progress.str();
}
} // namespace
