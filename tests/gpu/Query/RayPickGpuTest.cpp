// Ray picks, the nearest sample and the read-back centre search through the module's real depth
// passes on the OpenGL device, against ray intersections worked out in double precision: with an
// analytic plane, and by brute force with the triangles of the level drawn. Every test runs with
// target 0 drawn by the module's own depth pass (512 x 512) and taken from the colour pass's depth
// image (the picture's size), which a host names in the frame record.

#include "gpu/Render/TerrainRenderFixture.h"
#include "support/TerrainInternals.h"

#include <Context/TerrainContext.h>
#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <optional>

namespace Varn::Testing
{
namespace
{
constexpr double Pi = 3.14159265358979323846;
constexpr int TargetSize = 512; // the context's own depth target

/// Where target 0 comes from.
enum class DepthSource
{
    OwnPass,    ///< the depth pass's 512 x 512 rendering
    ColourPass, ///< the colour pass's depth image, copied at the end of terrainRender
};

glm::dmat4 matrixOf(const std::array<double, 16>& values)
{
    return glm::make_mat4(values.data());
}

class RayPick : public TerrainRenderTest, public ::testing::WithParamInterface<DepthSource>
{
protected:
    void createTerrain(const TerrainSetup& terrainSetup)
    {
        TerrainRenderTest::createTerrain(terrainSetup);
        // The fixture's depth image: texture 1 of the frame target, two floats a texel.
        if (GetParam() == DepthSource::ColourPass) {
            record.colorDepthAttachment = 1;
            record.colorDepthFloats = 2;
        }
    }

    /// Texels across and up target 0.
    int imageWidth() const { return GetParam() == DepthSource::ColourPass ? Width : TargetSize; }
    int imageHeight() const { return GetParam() == DepthSource::ColourPass ? Height : TargetSize; }

    glm::dmat4 viewMatrix() const { return matrixOf(camera.view()); }
    glm::dmat4 projectionMatrix() const { return matrixOf(camera.projection(double(Width) / Height)); }

    /// The render-space ray through normalised device (x, y): origin and unit direction.
    std::pair<glm::dvec3, glm::dvec3> ray(double nx, double ny) const
    {
        const glm::dmat4 inverse = glm::inverse(projectionMatrix() * viewMatrix());
        const glm::dvec4 nearPoint = inverse * glm::dvec4(nx, ny, 0.0, 1.0);
        const glm::dvec4 farPoint = inverse * glm::dvec4(nx, ny, 1.0, 1.0);
        const glm::dvec3 a = glm::dvec3(nearPoint) / nearPoint.w;
        const glm::dvec3 b = glm::dvec3(farPoint) / farPoint.w;
        return {a, glm::normalize(b - a)};
    }

    /// Distance along the view axis of a render-space point.
    double viewDistance(const glm::dvec3& point) const { return -(viewMatrix() * glm::dvec4(point, 1.0)).z; }

    /// How far a depth rounded to a 24-bit fraction can move a point at view distance z.
    double quantisationBound(double z) const
    {
        return 8.0 * z * z * (1.0 / camera.nearPlane - 1.0 / camera.farPlane) * std::ldexp(1.0, -24);
    }

    /// The inverse view-projection in single precision, as a host passes it.
    std::array<float, 16> inverseViewProjection() const
    {
        const glm::mat4 product = glm::mat4(projectionMatrix() * viewMatrix());
        const glm::mat4 inverse = glm::inverse(product);
        std::array<float, 16> values;
        std::copy(glm::value_ptr(inverse), glm::value_ptr(inverse) + 16, values.begin());
        return values;
    }

    /// terrainRayPick of target `id` at the centre of texel (column, row) of target 0.
    std::optional<glm::dvec3> pick(int column, int row, int id = -1)
    {
        const float position[2] = {(float(column) + 0.5f) / float(imageWidth()),
                                   (float(row) + 0.5f) / float(imageHeight())};
        const std::array<float, 16> inverse = inverseViewProjection();
        float result[4] = {};
        if (!terrainRayPick(terrain, position, inverse.data(), result, id))
            return std::nullopt;
        return glm::dvec3(result[0], result[1], result[2]);
    }

    static double ndcOf(int texel, int size) { return (texel + 0.5) / size * 2.0 - 1.0; }
};

// The plane z = A lon + B lat + C (metres per degree, metres) in render space.
struct Plane
{
    double A, B, C;
    double height(double longitude, double latitude) const { return A * longitude + B * latitude + C; }
};

} // namespace

TEST_P(RayPick, PicksOnAPlaneLieOnTheRayWithinTheDepthQuantisation)
{
    const Plane plane{2000.0, -1500.0, 250.0};
    TerrainSetup planeTerrain;
    planeTerrain.height = [=](double longitude, double latitude) { return plane.height(longitude, latitude); };
    createTerrain(planeTerrain);
    const double extent = planeTerrain.tilesWide * planeTerrain.tileDegrees * UnitsPerDegree;

    struct Case
    {
        const char* name;
        double x, y, height, heading, pitch;
    };
    const Case cases[] = {
        {"downward", 5000, 5000, 800, 0, -90},
        {"oblique, sky above the horizon", 2000, 2500, 700, 35, -8},
        {"steep", 6000, 3000, 1500, 200, -60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera = TestCamera{c.x, c.y, c.height, c.heading, c.pitch, 60, 1, 50000};
        settle();
        const double a = plane.A / UnitsPerDegree, b = plane.B / UnitsPerDegree;
        const double cz = plane.height(camera.x / UnitsPerDegree, camera.y / UnitsPerDegree);
        int compared = 0, sky = 0;
        double worstRatio = 0;
        // 32 x 32 texels spread over the target.
        for (int down = 0; down < 32; ++down) {
            for (int across = 0; across < 32; ++across) {
                const int column = across * imageWidth() / 32 + imageWidth() / 128;
                const int row = down * imageHeight() / 32 + imageHeight() / 128;
                const auto [origin, direction] = ray(ndcOf(column, imageWidth()), ndcOf(row, imageHeight()));
                // origin + t direction meets z = a x + b y + cz.
                const double denominator = direction.z - a * direction.x - b * direction.y;
                const double t = (a * origin.x + b * origin.y + cz - origin.z) / denominator;
                const glm::dvec3 expected = origin + t * direction;
                const double worldX = expected.x + camera.x, worldY = expected.y + camera.y;
                const std::optional<glm::dvec3> picked = pick(column, row);
                const bool meets = denominator != 0 && t > 0 && viewDistance(expected) < camera.farPlane;
                // Rays that meet the plane well inside the raster must hit, rays that meet it
                // nowhere must not; a margin of a coarsest post is left at the edges.
                const double margin = 200.0;
                if (meets && worldX > margin && worldY > margin && worldX < extent - margin &&
                    worldY < extent - margin) {
                    ASSERT_TRUE(picked) << column << ", " << row;
                    const double z = viewDistance(expected);
                    const double error = glm::length(*picked - expected) * z / glm::length(expected - origin);
                    worstRatio = std::max(worstRatio, error / (quantisationBound(z) + 2e-5 * z));
                    ++compared;
                } else if (!meets) {
                    EXPECT_FALSE(picked) << column << ", " << row;
                    ++sky;
                }
            }
        }
        EXPECT_GT(compared, 100);
        EXPECT_LE(worstRatio, 1.0);
        if (c.pitch > -10) {
            EXPECT_GT(sky, 100);
        }
    }
}

TEST_P(RayPick, PicksOnRoughTerrainMeetTheTrianglesOfTheDrawnLevel)
{
    // Relief down to a few finest posts, so that the triangles, not a smooth surface, decide.
    auto rough = [](double longitude, double latitude) {
        double height = 300.0, amplitude = 120.0, frequency = 40.0;
        for (int octave = 0; octave < 6; ++octave) {
            height += amplitude * std::sin(frequency * longitude * 2 * Pi + 1.3 * octave) *
                      std::cos(frequency * latitude * 2 * Pi * 1.1 + 0.7 * octave);
            amplitude *= 0.55;
            frequency *= 2.1;
        }
        return height;
    };
    TerrainSetup roughTerrain;
    roughTerrain.height = rough;
    createTerrain(roughTerrain);
    camera = TestCamera{5000, 5000, 900, 20, -70, 60, 1, 50000};
    settle();
    // The finest active level is the one drawn around the screen centre.
    const uint64_t level = frame();
    ASSERT_GT(level, 0u);

    // The drawn level's triangles: posts `spacing` metres apart, each cell split along the
    // diagonal from its south-west to its north-east post.
    const double spacing = roughTerrain.tileDegrees / roughTerrain.postsPerTile / double(1 << level) * UnitsPerDegree;
    auto post = [&](int i, int j) {
        const double x = i * spacing, y = j * spacing;
        return glm::dvec3(x - camera.x, y - camera.y, rough(x / UnitsPerDegree, y / UnitsPerDegree));
    };
    // Moller-Trumbore; the nearest t over every triangle of the window the rays can reach.
    auto intersect = [](const glm::dvec3& o, const glm::dvec3& d, const glm::dvec3& p0, const glm::dvec3& p1,
                        const glm::dvec3& p2, double& t) {
        const glm::dvec3 e1 = p1 - p0, e2 = p2 - p0, p = glm::cross(d, e2);
        const double det = glm::dot(e1, p);
        if (std::fabs(det) < 1e-12)
            return false;
        const glm::dvec3 s = o - p0;
        const double u = glm::dot(s, p) / det;
        const glm::dvec3 q = glm::cross(s, e1);
        const double v = glm::dot(d, q) / det;
        t = glm::dot(e2, q) / det;
        return u >= -1e-9 && v >= -1e-9 && u + v <= 1 + 1e-9 && t > 0;
    };
    const int centreI = int(camera.x / spacing), centreJ = int(camera.y / spacing);
    const int reach = 40; // posts around the camera's nadir; the central rays land within it
    int compared = 0;
    double worstRatio = 0;
    // 16 x 16 texels of the middle quarter of the target.
    for (int down = 0; down < 16; ++down) {
        for (int across = 0; across < 16; ++across) {
            const int column = imageWidth() * 3 / 8 + across * imageWidth() / 64;
            const int row = imageHeight() * 3 / 8 + down * imageHeight() / 64;
            const auto [origin, direction] = ray(ndcOf(column, imageWidth()), ndcOf(row, imageHeight()));
            double nearest = INFINITY;
            for (int j = centreJ - reach; j < centreJ + reach; ++j) {
                for (int i = centreI - reach; i < centreI + reach; ++i) {
                    double t;
                    if (intersect(origin, direction, post(i, j), post(i + 1, j), post(i + 1, j + 1), t))
                        nearest = std::min(nearest, t);
                    if (intersect(origin, direction, post(i, j), post(i + 1, j + 1), post(i, j + 1), t))
                        nearest = std::min(nearest, t);
                }
            }
            ASSERT_TRUE(std::isfinite(nearest)) << "the window holds every central ray's ground";
            const glm::dvec3 expected = origin + nearest * direction;
            const std::optional<glm::dvec3> picked = pick(column, row);
            ASSERT_TRUE(picked) << column << ", " << row;
            const double z = viewDistance(expected);
            const double error = glm::length(*picked - expected) * z / glm::length(expected - origin);
            worstRatio = std::max(worstRatio, error / (quantisationBound(z) + 2e-5 * z));
            ++compared;
        }
    }
    EXPECT_EQ(compared, 256);
    EXPECT_LE(worstRatio, 1.0);
}

TEST_P(RayPick, OnlyTargetsDrawnInTheFrameReadBackHit)
{
    TerrainSetup flat;
    createTerrain(flat);
    camera = TestCamera{5000, 5000, 800, 0, -90, 60, 1, 50000};
    float result[4];
    const float centre[2] = {0.5f, 0.5f};
    auto hits = [&](int id) {
        const std::array<float, 16> inverse = inverseViewProjection();
        return terrainRayPick(terrain, centre, inverse.data(), result, id);
    };
    EXPECT_FALSE(hits(-1)) << "nothing drawn yet";
    settle();
    EXPECT_TRUE(hits(-1));
    EXPECT_NEAR(result[2], 0.0f, 0.05f);
    // A frame that draws host target 1 instead of the main view's depth: target 0 is stale,
    // unless the colour pass gives it, which it does in every frame.
    record.rayPickId = 1;
    frame();
    EXPECT_TRUE(hits(1));
    EXPECT_NEAR(result[2], 0.0f, 0.05f);
    const bool everyFrame = GetParam() == DepthSource::ColourPass;
    EXPECT_EQ(hits(-1), everyFrame);
    EXPECT_EQ(hits(0), everyFrame);
    record.rayPickId = -1;
    frame();
    EXPECT_TRUE(hits(-1));
    EXPECT_FALSE(hits(1)) << "drawn a frame before the one read back";
}

TEST_P(RayPick, TheNearestSampleIsTheNearestOfTheQueryTexels)
{
    const Plane plane{3000.0, 1000.0, 100.0};
    TerrainSetup planeTerrain;
    planeTerrain.height = [=](double longitude, double latitude) { return plane.height(longitude, latitude); };
    createTerrain(planeTerrain);
    EXPECT_EQ(terrainGetNearestSample(terrain), 0.0f) << "nothing read back yet";
    const double a = plane.A / UnitsPerDegree, b = plane.B / UnitsPerDegree;
    for (double pitch : {-90.0, -40.0, -15.0}) {
        SCOPED_TRACE(pitch);
        camera = TestCamera{5000, 4000, 900, 60, pitch, 60, 1, 50000};
        settle();
        const double cz = plane.height(camera.x / UnitsPerDegree, camera.y / UnitsPerDegree);
        // The minimum over the 64 texel centres of the view distance where their rays meet the plane.
        double nearest = INFINITY;
        for (int row = 0; row < 8; ++row) {
            for (int column = 0; column < 8; ++column) {
                const auto [origin, direction] = ray(ndcOf(column, 8), ndcOf(row, 8));
                const double denominator = direction.z - a * direction.x - b * direction.y;
                const double t = (a * origin.x + b * origin.y + cz - origin.z) / denominator;
                if (denominator != 0 && t > 0)
                    nearest = std::min(nearest, viewDistance(origin + t * direction));
            }
        }
        ASSERT_TRUE(std::isfinite(nearest));
        const float sample = terrainGetNearestSample(terrain);
        EXPECT_NEAR(sample, nearest, quantisationBound(nearest) + 2e-5 * nearest);
    }
}

TEST_P(RayPick, TheNearestSampleDrawsTheDepthQueryOnlyOnceAskedAndAnswersFromTheMainTargetUntilThen)
{
    const Plane plane{3000.0, 1000.0, 100.0};
    TerrainSetup planeTerrain;
    planeTerrain.height = [=](double longitude, double latitude) { return plane.height(longitude, latitude); };
    createTerrain(planeTerrain);
    camera = TestCamera{5000, 4000, 900, 60, -40, 60, 1, 50000};
    settle();
    EXPECT_FALSE(internals(terrain).depthQuery.isNearestSampleWanted());
    const double a = plane.A / UnitsPerDegree, b = plane.B / UnitsPerDegree;
    const double cz = plane.height(camera.x / UnitsPerDegree, camera.y / UnitsPerDegree);
    // The minimum over rays through the query's 8 x 8 texels: through the centres of the main
    // target's pixels that hold them (`width` x `height`, target 0's size), or through their own
    // centres (8 x 8).
    auto nearestOver = [&](int width, int height) {
        double nearest = INFINITY;
        for (int row = 0; row < 8; ++row) {
            for (int column = 0; column < 8; ++column) {
                const int columns = width / 8, rows = height / 8;
                const auto [origin, direction] =
                    ray(ndcOf(column * columns + columns / 2, width), ndcOf(row * rows + rows / 2, height));
                const double denominator = direction.z - a * direction.x - b * direction.y;
                const double t = (a * origin.x + b * origin.y + cz - origin.z) / denominator;
                if (denominator != 0 && t > 0)
                    nearest = std::min(nearest, viewDistance(origin + t * direction));
            }
        }
        return nearest;
    };
    const double fromMain = nearestOver(imageWidth(), imageHeight());
    ASSERT_TRUE(std::isfinite(fromMain));
    // Not the depth query's own rays: no depth query was drawn and read back before this call.
    // (The picture's texels that hold the query's texel centres lie within half a texel of them
    // at 160 x 120: only the 512 x 512 target sets the two apart.)
    if (GetParam() == DepthSource::OwnPass) {
        ASSERT_GT(std::abs(fromMain - nearestOver(8, 8)), 2 * (quantisationBound(fromMain) + 2e-5 * fromMain));
    }
    EXPECT_NEAR(terrainGetNearestSample(terrain), fromMain, quantisationBound(fromMain) + 2e-5 * fromMain)
        << "before any depth query: the main target at the same texels";
    EXPECT_TRUE(internals(terrain).depthQuery.isNearestSampleWanted());
    frame();
    const double fromQuery = nearestOver(8, 8);
    EXPECT_NEAR(terrainGetNearestSample(terrain), fromQuery, quantisationBound(fromQuery) + 2e-5 * fromQuery);
}

TEST_P(RayPick, TheReadBackCentreFollowsTheGroundUnderTheCamera)
{
    // A camera 50 m above a 3000 m plateau gets the detail of one 50 m above a sea-level plain.
    auto finestLevel = [&](double ground, int centerMode) {
        TerrainSetup flatTerrain;
        flatTerrain.levels = 8;
        flatTerrain.height = [=](double, double) { return ground; };
        createTerrain(flatTerrain);
        WorldOptions world;
        world.scaleX = world.scaleY = UnitsPerDegree;
        world.centerMode = centerMode;
        terrainSetWorldOptions(terrain, &world);
        camera = TestCamera{5000, 5000, ground + 50.0, 0, -60, 60, 1, 50000};
        settle();
        return frame();
    };
    const uint64_t belowCamera = finestLevel(3000.0, 2);
    const uint64_t plain = finestLevel(0.0, 0);
    const uint64_t plateau = finestLevel(3000.0, 0);
    EXPECT_EQ(plateau, plain);
    EXPECT_GT(plain, belowCamera) << "the height above sea level alone gives coarser levels";

    // Looking at the sky only: the read-back is there and nothing hit, so level 0 is drawn.
    camera = TestCamera{5000, 5000, 3050.0, 0, 60, 60, 1, 50000};
    frame();
    EXPECT_EQ(frame(), 0u);
    EXPECT_EQ(record.cameraDistance, std::numeric_limits<float>::max());
}

INSTANTIATE_TEST_SUITE_P(TargetZero, RayPick, ::testing::Values(DepthSource::OwnPass, DepthSource::ColourPass),
                         [](const ::testing::TestParamInfo<DepthSource>& source) {
                             return source.param == DepthSource::OwnPass ? std::string("OwnPass")
                                                                         : std::string("ColourPass");
                         });
} // namespace Varn::Testing
