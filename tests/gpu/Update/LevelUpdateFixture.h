#pragma once

#include "Context/TerrainContext.h"
#include "Raster/RasterSourceSubscription.h"
#include "Update/ClipmapUpdater.h"
#include "Update/NormalUpdater.h"
#include "gpu/OpenGLDeviceFixture.h"
#include "support/PostRasterSource.h"

#include <cmath>
#include <memory>
#include <vector>

namespace Varn::Testing
{
/// The level update passes on the OpenGL device: an updater and a normal updater initialised
/// with the module's own effects, a source of known posts subscribed to, and hand-made levels
/// whose textures the tests read back through the toroidal addressing.
class LevelUpdateTest : public OpenGLDeviceTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// Replaces the source (levels of 2 x 2 tiles of 16 posts at level 0) and subscribes to it.
    void makeSource(int levelCount, float noData, Format format = Format::R32_FLOAT);

    /// A level over `extent` of the source's raster level, its texture cleared to `clearValue`.
    ClipmapLevel makeLevel(int rasterLevel, int width, int height, Extent extent, TextureOrigin origin,
                           Format format = Format::R32_FLOAT, float clearValue = Sentinel);
    /// A texture with a render target, cleared to `clearValue`, for a level record.
    LevelTexture makeLevelTexture(int width, int height, Format format, float clearValue);
    void releaseLevel(ClipmapLevel& level);

    /// The level's texels as floats (one per texel for R32_FLOAT, four for RGBA16F), rows bottom-up.
    std::vector<float> readLevel(const ClipmapLevel& level, Format format = Format::R32_FLOAT);
    /// Writes one region of a level; returns the missing count.
    uint64_t update(ClipmapLevel& level, const Extent& extent);

    /// The value at coarse post position (x, y) of `rasterLevel`, bilinear between the source's
    /// posts, with missing posts never blended into valid ones.
    float bilinear(int rasterLevel, double x, double y) const;

    static constexpr float Sentinel = -12345.0f;

    std::shared_ptr<PostRasterSource> source;
    RasterSourceSubscription subscription;
    ClipmapUpdater updater;
    NormalUpdater normals;
    WorldOptions worldOptions;
    FrameRecord record;
};

/// The texel that holds post (x, y) of the level, by the toroidal addressing rule.
size_t texelOf(const ClipmapLevel& level, int x, int y);

/// The bilinear interpolation of four samples with weights (1 - fx, fx) x (1 - fy, fy), where a
/// missing sample is never blended: then the valid sample of largest weight wins, or the missing
/// one of largest weight when none is valid.
float blendValid(const float samples[4], double fx, double fy, float noData);

/// The unit normal of a height field at a post from central differences, one-sided at the edges,
/// with posts `spacing` apart along a row and `latitudeSpacing` apart along a column.
struct Normal
{
    float x, y, z;
};
Normal finiteDifferenceNormal(const std::vector<float>& heights, int width, int height, int x, int y, float heightScale,
                              float spacing, float latitudeSpacing);
} // namespace Varn::Testing
