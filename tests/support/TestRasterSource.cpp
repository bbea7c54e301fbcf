/*
 * Builds a tile pyramid in memory and answers cache calls without any loading: a requested tile is
 * only noted, and buffers are zero-filled vectors whose allocations and releases are counted.
 */
#include "support/TestRasterSource.h"

namespace Varn::Testing
{
TestRasterSource::TestRasterSource(int levelCount, int tilesWide, int tilesHigh, int postsPerTile)
    : TestRasterSource(postsPerTile)
{
    for (int level = 0; level < levelCount; ++level) {
        addLevel((tilesWide << level) * postsPerTile, (tilesHigh << level) * postsPerTile);
    }
}

TestRasterSource::TestRasterSource(int postsPerTile)
{
    name = "test";
    format = Format::R32_FLOAT;
    longitudePostsPerTile = postsPerTile;
    latitudePostsPerTile = postsPerTile;
}

void TestRasterSource::addLevel(int longitudePosts, int latitudePosts)
{
    const int level = static_cast<int>(levels.size());
    // A level 0 tile spans one degree and each level halves the spacing: 16 posts per tile give
    // 1/16 degree at level 0 and 1/32 at level 1.
    const double delta = 1.0 / (longitudePostsPerTile << level);
    const GeodeticExtent extent(0, 0, longitudePosts * delta, latitudePosts * delta);
    levels.emplace_back(this, level, extent, -1.0f, longitudePosts, latitudePosts, longitudePostsPerTile,
                        latitudePostsPerTile, delta, delta);
}

void TestRasterSource::requestTile(RasterTile* const& tile)
{
    requests.push_back(tile);
}

void TestRasterSource::allocateData(size_t size, ByteBuffer& data)
{
    ++dataAllocations;
    data.assign(size, 0);
}

void TestRasterSource::releaseData(ByteBuffer& data)
{
    if (!data.empty()) {
        ++dataReleases;
    }
    // Swapping with a temporary gives the memory back; clear() would keep the capacity.
    ByteBuffer().swap(data);
}

std::vector<uint64_t> TestRasterSource::recencyOrder() const
{
    return {lruList.begin(), lruList.end()};
}

ByteBuffer TestRasterSource::makeBytes(size_t size)
{
    ByteBuffer bytes;
    allocateData(size, bytes);
    return bytes;
}
} // namespace Varn::Testing
