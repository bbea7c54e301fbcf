#pragma once

#include "Raster/RasterSource.h"

#include <cstdint>
#include <vector>

namespace Varn::Testing
{
/// A raster source for tests: a pyramid of whole-tile levels and a cache whose tables the test
/// can inspect. Requests are recorded, CPU copies are plain byte vectors.
class TestRasterSource : public RasterSource
{
public:
    /// `levelCount` levels of `tilesWide` x `tilesHigh` tiles of `postsPerTile` posts at level 0,
    /// doubling in each direction per level, over 0..tilesWide x 0..tilesHigh degrees.
    TestRasterSource(int levelCount, int tilesWide, int tilesHigh, int postsPerTile);
    /// The same with the levels given.
    explicit TestRasterSource(int postsPerTile);

    void requestTile(RasterTile* const& tile) override;
    void allocateData(size_t size, ByteBuffer& data) override;
    void releaseData(ByteBuffer& data) override;

    /// Appends a level of `longitudePosts` x `latitudePosts` posts (partial tiles allowed).
    void addLevel(int longitudePosts, int latitudePosts);

    /// The recency order, most recent first.
    std::vector<uint64_t> recencyOrder() const;
    /// A CPU copy of `size` bytes, as a completion would make it.
    ByteBuffer makeBytes(size_t size);

    using RasterSource::lruList;
    using RasterSource::lruMap;
    using RasterSource::placeholderTexture;
    using RasterSource::processing;
    using RasterSource::rangeKnown;
    using RasterSource::tileData;
    using RasterSource::tiles;

    std::vector<RasterTile*> requests; ///< every requestTile, in order
    int dataAllocations = 0;           ///< allocateData calls
    int dataReleases = 0;              ///< releaseData calls on a non-empty buffer
};
} // namespace Varn::Testing
