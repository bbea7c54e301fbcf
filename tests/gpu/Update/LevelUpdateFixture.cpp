/*
 * Runs the level update passes on hand-made levels and computes on the CPU the values they should
 * produce. A test makes a level over the current source, draws regions of it through the updater
 * and reads the texture back, finding each post's texel by the toroidal rule. The expected values
 * come from the source's posts, through the bilinear blend or the finite differences. A level
 * points into the source's level list, so levels have to be made after the source they belong to.
 */
#include "LevelUpdateFixture.h"

#include <algorithm>
#include <glm/gtc/packing.hpp>

namespace Varn::Testing
{
void LevelUpdateTest::SetUp()
{
    OpenGLDeviceTest::SetUp();
    // The base set-up may skip or fail, and a return there does not end this function; nothing
    // below may run without a device.
    if (IsSkipped() || HasFatalFailure())
        return;
    updater.initialize(device(), normals);
    normals.initialize(device());
    record.device = &device();
    record.context = &context();
    record.tileBudget = 64;
    makeSource(3, -1.0f);
    updater.beginFrame(record);
}

void LevelUpdateTest::TearDown()
{
    // GoogleTest calls TearDown even after a skipped or failed SetUp, so the device may not exist.
    // What was created on it is released before the base class tears down.
    if (graphicsDevice) {
        subscription.reset();
        source.reset();
        updater.release(device());
        normals.release(device());
    }
    OpenGLDeviceTest::TearDown();
}

void LevelUpdateTest::makeSource(int levelCount, float noData, Format format)
{
    // The subscription lets go of the old source before that source is replaced.
    subscription.reset();
    source = std::make_shared<PostRasterSource>(levelCount, 2, 2, 16, noData, format);
    source->setDevice(&device());
    subscription.setup(source);
}

LevelTexture LevelUpdateTest::makeLevelTexture(int width, int height, Format format, float clearValue)
{
    LevelTexture texture;
    texture.width = width;
    texture.height = height;
    texture.handle = device().getTextures()->loadTexture(nullptr, width, height, format, TextureRenderTarget);
    texture.renderTarget = device().getRenderTargets()->createRenderTarget(texture.handle);
    // The texture is created without data, so the clear gives every texel a known value; one that
    // no pass writes keeps it and shows up in the comparison.
    const float clear[4] = {clearValue, clearValue, clearValue, clearValue};
    context().setRenderTargets(texture.renderTarget, NoHandle);
    context().clearRenderTarget(clear);
    return texture;
}

ClipmapLevel LevelUpdateTest::makeLevel(int rasterLevel, int width, int height, Extent extent, TextureOrigin origin,
                                        Format format, float clearValue)
{
    ClipmapLevel level;
    // A level stands alone by default; a test that stacks several sets the index and the finer and
    // coarser links itself.
    level.index = 0;
    level.rasterLevel = &source->getLevels()[static_cast<size_t>(rasterLevel)];
    level.texture = makeLevelTexture(width, height, format, clearValue);
    level.extent = extent;
    level.origin = origin;
    return level;
}

void LevelUpdateTest::releaseLevel(ClipmapLevel& level)
{
    device().getRenderTargets()->releaseRenderTarget(level.texture.renderTarget);
    device().getTextures()->releaseTexture(level.texture.handle);
    level.texture = LevelTexture{};
}

std::vector<float> LevelUpdateTest::readLevel(const ClipmapLevel& level, Format format)
{
    context().setRenderTargets(level.texture.renderTarget, NoHandle);
    const int texels = level.texture.width * level.texture.height;
    // Four halves make 8 bytes per texel, so a 31 x 31 level returns 3844 floats, and a texel's
    // index has to be multiplied by 4.
    if (format == Format::R16G16B16A16_FLOAT) {
        std::vector<uint16_t> halves =
            bytesAs<uint16_t>(readBytes(0, 0, level.texture.width, level.texture.height, 0, 8));
        std::vector<float> values(halves.size());
        for (size_t i = 0; i < halves.size(); ++i)
            values[i] = glm::unpackHalf1x16(halves[i]);
        return values;
    }
    std::vector<float> values =
        bytesAs<float>(readBytes(0, 0, level.texture.width, level.texture.height, 0, getBpp(format)));
    EXPECT_EQ(values.size(), size_t(texels) * getBpp(format) / 4);
    return values;
}

size_t texelOf(const ClipmapLevel& level, int x, int y)
{
    return size_t(LevelRegion::textureRow(level, y)) * size_t(level.texture.width) +
           size_t(LevelRegion::textureColumn(level, x));
}

uint64_t LevelUpdateTest::update(ClipmapLevel& level, const Extent& extent)
{
    LevelRegion region{&level, extent};
    return updater.updateRegions(record, &region, 1);
}

float LevelUpdateTest::bilinear(int rasterLevel, double x, double y) const
{
    // Floor, unlike a cast alone, keeps the fractions in 0 to 1 below zero too: -0.5 gives post -1
    // and fraction 0.5.
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const float samples[4] = {source->elevation(rasterLevel, x0, y0), source->elevation(rasterLevel, x0 + 1, y0),
                              source->elevation(rasterLevel, x0, y0 + 1),
                              source->elevation(rasterLevel, x0 + 1, y0 + 1)};
    return blendValid(samples, x - x0, y - y0, source->getLevels()[size_t(rasterLevel)].getNoData());
}

float blendValid(const float samples[4], double fx, double fy, float noData)
{
    // Samples run along x first, then y: fx = 0.5 and fy = 0 weigh them 0.5, 0.5, 0, 0.
    const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    auto missing = [&](float value) { return std::isnan(value) || value == noData; };
    double sum = 0;
    int bestValid = -1;
    int bestMissing = -1;
    for (int i = 0; i < 4; ++i) {
        // A sample without weight must not count as missing, or a position exactly on a valid post
        // would lose the plain blend because of a neighbour.
        if (weights[i] <= 0)
            continue;
        if (missing(samples[i])) {
            // The strict comparison keeps the earlier sample when weights are equal.
            if (bestMissing < 0 || weights[i] > weights[bestMissing])
                bestMissing = i;
        } else {
            sum += weights[i] * samples[i];
            if (bestValid < 0 || weights[i] > weights[bestValid])
                bestValid = i;
        }
    }
    // The sum is used only when no weighted sample is missing, so its weights add up to 1 and need
    // no rescaling.
    if (bestMissing < 0)
        return static_cast<float>(sum);
    return samples[bestValid >= 0 ? bestValid : bestMissing];
}

Normal finiteDifferenceNormal(const std::vector<float>& heights, int width, int height, int x, int y, float heightScale,
                              float spacing, float latitudeSpacing)
{
    auto at = [&](int column, int row) { return heights[size_t(row) * size_t(width) + size_t(column)] * heightScale; };
    // At an edge the clamped neighbour is the post itself, and the divisor below shrinks from two
    // spacings to one. Each side needs at least two posts, otherwise the difference is divided by
    // zero.
    const int west = std::max(x - 1, 0), east = std::min(x + 1, width - 1);
    const int south = std::max(y - 1, 0), north = std::min(y + 1, height - 1);
    const double slopeX = (at(east, y) - at(west, y)) / ((east - west) * double(spacing));
    const double slopeY = (at(x, north) - at(x, south)) / ((north - south) * double(latitudeSpacing));
    const double length = std::sqrt(slopeX * slopeX + slopeY * slopeY + 1.0);
    // The upward normal of a height field is (-slopeX, -slopeY, 1) scaled to unit length: slopes
    // 0.75 and 0 give length 1.25 and the normal (-0.6, 0, 0.8).
    return {float(-slopeX / length), float(-slopeY / length), float(1.0 / length)};
}
} // namespace Varn::Testing
