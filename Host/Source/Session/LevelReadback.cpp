/*
 * Copies a level's texture from the device to memory and turns it into an image whose posts run in
 * extent order. The texels pass through a staging buffer into a tightly packed array, are rotated
 * by the level's origin, and end up as float heights or RGBA bytes. Position and spacing come from
 * the raster level and the extent, and texels whose post lies outside the raster are blanked last.
 * The device's immediate context is used throughout, and its render targets are unbound after the
 * copy.
 */
#include "LevelReadback.h"

#include "Common/HostError.h"

#include <Varn/RasterLevel.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace Varn::Host
{
namespace
{
constexpr int BytesPerTexel = 4; // R32_FLOAT heights and four-byte RGBA colours alike

// The read-back buffer is released on every way out.
class ReadbackBuffer
{
public:
    ReadbackBuffer(IBuffers& deviceBuffers, size_t size)
        : buffers(deviceBuffers), handle(deviceBuffers.loadBuffer(nullptr, size, UsageStaging, AccessRead, BindNone, 0))
    {
    }
    ~ReadbackBuffer()
    {
        // The handle can be invalid here, because the reader checks it only after construction and
        // its throw still runs this destructor.
        if (HandleIsValid(handle)) {
            buffers.releaseBuffer(handle);
        }
    }
    // A copy would hold the same handle and release it a second time.
    ReadbackBuffer(const ReadbackBuffer&) = delete;
    ReadbackBuffer& operator=(const ReadbackBuffer&) = delete;

    IBuffers& buffers;
    BufferHandle handle;
};

int64_t extentWidth(const Extent& extent)
{
    // Both ends are inclusive, hence the 1: posts -2 to 5 make 8. Widening first keeps the
    // subtraction from overflowing 32 bits.
    return int64_t(extent.maxX) - extent.minX + 1;
}

int64_t extentHeight(const Extent& extent)
{
    return int64_t(extent.maxY) - extent.minY + 1;
}
} // namespace

LevelImage LevelReadback::read(IGraphicsDevice& device, const ClipmapLevel& level, bool elevation)
{
    const int width = level.texture.width;
    const int height = level.texture.height;
    if (!level.rasterLevel || width <= 0 || height <= 0 || !HandleIsValid(level.texture.renderTarget) ||
        !device.getBuffers() || !device.getImmediateContext()) {
        throw HostError("level " + std::to_string(level.index) + " has no texture to read");
    }
    const size_t rowBytes = size_t(width) * BytesPerTexel;
    std::vector<uint8_t> texels(rowBytes * size_t(height));
    {
        IContext& context = *device.getImmediateContext();
        ReadbackBuffer buffer(*device.getBuffers(), texels.size());
        if (!HandleIsValid(buffer.handle)) {
            throw HostError("no read-back buffer for level " + std::to_string(level.index));
        }
        // The copy call names no texture, so the level's target has to be bound before it.
        context.setRenderTargets(level.texture.renderTarget, NoHandle);
        context.copyToBuffer(buffer.handle, 0, 0, width, height, 0);
        uint32_t rowPitch = 0;
        const auto* mapped = static_cast<const uint8_t*>(context.map(buffer.handle, MapRead, &rowPitch));
        if (!mapped) {
            throw HostError("the texture of level " + std::to_string(level.index) + " cannot be read back");
        }
        // Mapped rows may be padded, so they are copied one by one; a reported pitch of 0 is taken
        // as tightly packed.
        const size_t pitch = rowPitch ? size_t(rowPitch) : rowBytes;
        for (int row = 0; row < height; ++row) {
            std::memcpy(texels.data() + size_t(row) * rowBytes, mapped + size_t(row) * pitch, rowBytes);
        }
        context.unmap(buffer.handle);
        context.setRenderTargets(NoHandle, NoHandle);
    }

    const RasterLevel& raster = *level.rasterLevel;
    const Extent& extent = level.extent;
    // A clipmap level holds one post per texel; a base level shrinks its whole extent onto its
    // texture, texel i holding post floor(i * posts / texels).
    const double postsPerTexelX = level.wholeLevel ? double(extentWidth(extent)) / width : 1.0;
    const double postsPerTexelY = level.wholeLevel ? double(extentHeight(extent)) / height : 1.0;

    LevelImage image;
    image.width = width;
    image.height = height;
    image.channels = elevation ? 1 : 4;
    image.firstLongitude = raster.indexToLongitude(extent.minX);
    image.firstLatitude = raster.indexToLatitude(extent.minY);
    // With 1000 posts on 256 texels the factor is 3.90625: texel 2 holds post 7 of the extent, and
    // neighbouring texels lie 3.90625 posts apart.
    image.postDeltaLongitude = raster.getPostDeltaLongitude() * postsPerTexelX;
    image.postDeltaLatitude = raster.getPostDeltaLatitude() * postsPerTexelY;
    image.noData = elevation ? raster.getNoData() : 0.0f;

    std::vector<uint8_t> unrolled(texels.size());
    LevelImage::unroll(texels.data(), width, height, BytesPerTexel, level.origin.x, level.origin.y, unrolled.data());
    auto insideRaster = [&](int column, int row) {
        const int64_t postX = extent.minX + int64_t(std::floor(column * postsPerTexelX));
        const int64_t postY = extent.minY + int64_t(std::floor(row * postsPerTexelY));
        // An extent may begin at a negative index: with minX at -3 and one post per texel, columns
        // 0 to 2 are outside.
        return postX >= 0 && postY >= 0 && postX < raster.getLongitudePosts() && postY < raster.getLatitudePosts();
    };
    if (elevation) {
        image.heights.resize(size_t(width) * size_t(height));
        // Copying the bits keeps every height exact, NaN included; the sizes match because a texel
        // and a float both take four bytes.
        std::memcpy(image.heights.data(), unrolled.data(), unrolled.size());
    } else {
        image.colours = std::move(unrolled);
    }
    // Column and row count in extent order here, so this must follow the unrolling.
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            if (insideRaster(column, row)) {
                continue;
            }
            const size_t index = size_t(row) * size_t(width) + size_t(column);
            if (elevation) {
                image.heights[index] = image.noData;
            } else {
                std::memset(image.colours.data() + index * 4, 0, 4);
            }
        }
    }
    return image;
}
} // namespace Varn::Host
