#include "LevelUpdateFixture.h"

namespace Varn::Testing
{
namespace
{
using NormalUpdaterGpuTest = LevelUpdateTest;

float rolling(int, int x, int y)
{
    return 40.0f * std::sin(x * 0.3f) + 25.0f * std::cos(y * 0.2f) + 0.05f * x * y;
}

// The normal map of an elevation level against finite differences of the posts the source holds,
// with the world options' height scale and post spacings along both axes; read through the
// toroidal addressing.
void expectNormals(const std::vector<float>& texels, const ClipmapLevel& elevation, const PostRasterSource& source,
                   int rasterLevel, const WorldOptions& world)
{
    const Extent& extent = elevation.extent;
    const int width = extent.maxX - extent.minX + 1;
    const int height = extent.maxY - extent.minY + 1;
    std::vector<float> heights(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            heights[size_t(y) * size_t(width) + size_t(x)] =
                source.elevation(rasterLevel, extent.minX + x, extent.minY + y);
    }
    const float spacing = static_cast<float>(elevation.rasterLevel->getPostDeltaLongitude() * world.scaleX);
    const float latitudeSpacing = static_cast<float>(elevation.rasterLevel->getPostDeltaLatitude() * world.scaleY);
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Normal want =
                finiteDifferenceNormal(heights, width, height, x, y, world.heightScale, spacing, latitudeSpacing);
            const float* have = &texels[texelOf(elevation, extent.minX + x, extent.minY + y) * 4];
            // Half floats hold about three decimal digits.
            const bool close = std::abs(have[0] - want.x) < 2e-3f && std::abs(have[1] - want.y) < 2e-3f &&
                               std::abs(have[2] - want.z) < 2e-3f && have[3] == 1.0f;
            if (!close && ++wrong <= 5) {
                ADD_FAILURE() << "post " << extent.minX + x << ", " << extent.minY + y << ": (" << have[0] << ", "
                              << have[1] << ", " << have[2] << ", " << have[3] << ") instead of (" << want.x << ", "
                              << want.y << ", " << want.z << ", 1)";
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(NormalUpdaterGpuTest, NormalsFollowTheHeightsWithHeightScaleAndSpacing)
{
    source->shape = rolling;
    source->storeLevel(1);
    worldOptions.heightScale = 2.0f;
    worldOptions.scaleX = 3.0;
    // Level 1: 64 x 64 posts, 1/32 degree apart. The level wraps in both directions.
    ClipmapLevel elevation = makeLevel(1, 31, 31, {20, 10, 50, 40}, {11, 17});
    ClipmapLevel normalMap = elevation;
    normalMap.rasterLevel = nullptr;
    normalMap.texture = makeLevelTexture(31, 31, Format::R16G16B16A16_FLOAT, 0.0f);
    elevation.normalLevel = &normalMap;
    update(elevation, elevation.extent);
    normals.update(record, worldOptions, {&elevation, elevation.extent}, normalMap);
    {
        SCOPED_TRACE("whole level");
        expectNormals(readLevel(normalMap, Format::R16G16B16A16_FLOAT), elevation, *source, 1, worldOptions);
    }

    // One tile changes: its heights are drawn again and the normals of its posts and of the ring
    // around them follow. The tile (posts 32..47 x 16..31) crosses both of the level's wrap lines (posts 40 and 24).
    const RasterTileIdentifier changed{1, 2, 1};
    source->shape = [&](int level, int x, int y) {
        const bool inTile = x / 16 == changed.x && y / 16 == changed.y;
        return rolling(level, x, y) + (inTile ? 7.0f * ((x * 3 + y) % 5) : 0.0f);
    };
    source->invalidateTile(changed, 0);
    source->store(changed);
    const Extent region{32, 16, 47, 31};
    update(elevation, region);
    normals.update(record, worldOptions, {&elevation, region}, normalMap);
    {
        SCOPED_TRACE("one tile changed");
        expectNormals(readLevel(normalMap, Format::R16G16B16A16_FLOAT), elevation, *source, 1, worldOptions);
    }
    releaseLevel(normalMap);
    releaseLevel(elevation);
}

// Posts square in degrees are narrower from west to east than from south to north away from the
// equator (scaleX is scaleY times the cosine of the latitude): each slope takes its own axis'
// spacing.
TEST_F(NormalUpdaterGpuTest, EachSlopeTakesTheSpacingOfItsAxisAtEveryLatitude)
{
    source->shape = rolling;
    source->storeLevel(1);
    for (const double latitude : {0.0, 60.0}) {
        SCOPED_TRACE(testing::Message() << "latitude " << latitude);
        worldOptions.heightScale = 2.0f;
        worldOptions.scaleY = 3.0;
        worldOptions.scaleX = 3.0 * std::cos(latitude * 3.14159265358979323846 / 180.0);
        ClipmapLevel elevation = makeLevel(1, 31, 31, {20, 10, 50, 40}, {11, 17});
        ClipmapLevel normalMap = elevation;
        normalMap.rasterLevel = nullptr;
        normalMap.texture = makeLevelTexture(31, 31, Format::R16G16B16A16_FLOAT, 0.0f);
        elevation.normalLevel = &normalMap;
        update(elevation, elevation.extent);
        normals.update(record, worldOptions, {&elevation, elevation.extent}, normalMap);
        expectNormals(readLevel(normalMap, Format::R16G16B16A16_FLOAT), elevation, *source, 1, worldOptions);
        releaseLevel(normalMap);
        releaseLevel(elevation);
    }
}
} // namespace
} // namespace Varn::Testing
