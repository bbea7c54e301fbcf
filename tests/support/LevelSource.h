#pragma once

#include "support/TestRasterSource.h"

#include <memory>

namespace Varn::Testing
{
/// A test raster source whose levels the test lays out one by one, with any post spacing, no-data
/// value and sample format.
class LevelSource : public TestRasterSource
{
public:
    explicit LevelSource(Format sampleFormat = Format::R32_FLOAT, int postsPerTile = 16);

    /// `levelCount` levels of `tilesWide` x `tilesHigh` tiles of `postsPerTile` posts at level 0,
    /// doubling per level, as TestRasterSource lays them out.
    static std::shared_ptr<LevelSource> pyramid(int levelCount, int tilesWide, int tilesHigh, int postsPerTile,
                                                Format sampleFormat = Format::R32_FLOAT);

    /// Appends a level of `longitudePosts` x `latitudePosts` posts with the given spacing in
    /// degrees, starting at (0, 0).
    void add(int longitudePosts, int latitudePosts, double deltaLongitude, double deltaLatitude, float noData = -1.0f);
};
} // namespace Varn::Testing
