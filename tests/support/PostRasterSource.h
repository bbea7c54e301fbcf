#pragma once

#include "Raster/RasterSource.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Varn::Testing
{
/// A raster source whose every post has a known value, for checking level textures texel by
/// texel: elevation sources hold level * 2^20 + y * 1024 + x + offset (exact in 32-bit floats),
/// four-byte imagery sources hold (x, y, 16 * level + offset, 255) modulo 256. A test stores the
/// tiles it wants loaded, as a completion would: a texture on the source's device, a CPU copy,
/// and a notice to every subscription.
class PostRasterSource : public RasterSource
{
public:
    /// `levelCount` levels of `tilesWide` x `tilesHigh` tiles of `postsPerTile` posts at level 0,
    /// doubling in each direction per level, over 0..tilesWide x 0..tilesHigh degrees.
    PostRasterSource(int levelCount, int tilesWide, int tilesHigh, int postsPerTile, float noData,
                     Format format = Format::R32_FLOAT);

    void requestTile(RasterTile* const& tile) override;
    void allocateData(size_t size, ByteBuffer& data) override;
    void releaseData(ByteBuffer& data) override;

    /// The value of a post of an elevation source: noData where `missing` says so.
    float elevation(int level, int x, int y) const;
    /// The bytes of a post of a four-byte source.
    uint32_t colour(int level, int x, int y) const;

    /// Stores a tile's posts (texture, CPU copy) and queues its notice to every subscription.
    void store(const RasterTileIdentifier& id);
    /// Stores a tile without texels, as a host's empty tile: data with the texture NoHandle.
    void storeEmpty(const RasterTileIdentifier& id);
    /// Stores every tile of a level.
    void storeLevel(int level);

    /// Added to every value stored from now on, so that a test can tell rewritten texels.
    float offset = 0;
    /// Replaces the elevation formula when set (offset still added).
    std::function<float(int level, int x, int y)> shape;
    /// Posts that hold noData; none by default.
    std::function<bool(int level, int x, int y)> missing;
    /// Every requested tile, in order.
    std::vector<RasterTileIdentifier> requests;
};
} // namespace Varn::Testing
