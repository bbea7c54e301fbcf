// The ground height under points: the finest level's nearest post, no-data and points outside
// refused, and one tile read for any number of points on it, also when the read fails.

#include <Common/HostError.h>
#include <Rasters/GroundHeight.h>
#include <Rasters/TileSource.h>
#include <Varn/Rendering/Format.h>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <utility>

using namespace Varn;
using namespace Varn::Host;

namespace
{
/// Two levels over 0..2 x 0..1 degrees in tiles of 4 x 4 posts (4 x 2 tiles at the finest level).
/// Post (column, row) of the finest level holds column * 100 + row, except post (1, 1), which is
/// no-data; tile (2, 1) of it does not read. Counts the reads.
class CountingSource : public TileSource
{
public:
    CountingSource() : TileSource("counting", SourceRole::Elevation, descriptorOf()) {}

    std::string describe() const override { return "counting test source"; }
    std::unique_ptr<TileReader> createReader() const override { return std::make_unique<Reader>(*this); }

    mutable int reads = 0;

private:
    static RasterSourceDescriptor descriptorOf()
    {
        RasterSourceDescriptor descriptor;
        descriptor.format = static_cast<uint16_t>(Format::R32_FLOAT);
        descriptor.noData = -1.0f;
        descriptor.east = 2;
        descriptor.north = 1;
        descriptor.levelCount = 2;
        descriptor.longitudePostsPerTile = 4;
        descriptor.latitudePostsPerTile = 4;
        descriptor.tileWidth = 1;
        descriptor.tileHeight = 1;
        descriptor.memoryBudget = 1u << 20;
        return descriptor;
    }

    struct Reader : TileReader
    {
        explicit Reader(const CountingSource& counting) : source(counting) {}
        void readTile(int, int x, int y, TileData& tile) override
        {
            ++source.reads;
            if (x == 2 && y == 1)
                throw HostError("tile (2, 1) does not read");
            tile.setTexels(4, 4, static_cast<uint16_t>(Format::R32_FLOAT), 4);
            float* posts = reinterpret_cast<float*>(tile.texels.data());
            for (int row = 0; row < 4; ++row) {
                for (int column = 0; column < 4; ++column) {
                    const int postColumn = x * 4 + column, postRow = y * 4 + row;
                    posts[row * 4 + column] =
                        postColumn == 1 && postRow == 1 ? -1.0f : float(postColumn * 100 + postRow);
                }
            }
        }
        const CountingSource& source;
    };
};
} // namespace

TEST(GroundHeight, IsTheNearestPostOfTheFinestLevelReadOncePerTile)
{
    CountingSource source;
    const PyramidLevel& finest = source.getPyramid().getLevel(source.getPyramid().getLevelCount() - 1);
    ASSERT_EQ(finest.tilesX, 4);
    ASSERT_EQ(finest.tilesY, 2);
    // A point a third of a post spacing from post (column, row).
    auto near = [&](int column, int row) {
        return std::pair{finest.west + (column + 0.3) * finest.postDeltaLongitude,
                         finest.south + (row - 0.3) * finest.postDeltaLatitude};
    };
    GroundHeight ground(source);
    struct Case
    {
        int column, row;
        std::optional<double> height;
        int reads; ///< reads after the point, counted from the first
    };
    const Case cases[] = {
        {2, 3, 203.0, 1},                          // tile (0, 0)
        {3, 0, 300.0, 1},                          // the same tile: no read
        {1, 1, std::nullopt, 1}, {5, 2, 502.0, 2}, // tile (1, 0)
        {0, 0, 0.0, 3},                            // tile (0, 0) again
        {15, 7, 1507.0, 4},                        // the last post
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "post " << c.column << ", " << c.row);
        const auto [longitude, latitude] = near(c.column, c.row);
        EXPECT_EQ(ground.at(longitude, latitude), c.height);
        EXPECT_EQ(source.reads, c.reads);
    }

    // Points off the level read nothing.
    const int before = source.reads;
    EXPECT_EQ(ground.at(finest.west - finest.postDeltaLongitude, finest.south), std::nullopt);
    EXPECT_EQ(ground.at(finest.west, finest.lastLatitude() + finest.postDeltaLatitude), std::nullopt);
    EXPECT_EQ(ground.at(std::nan(""), finest.south), std::nullopt);
    EXPECT_EQ(source.reads, before);

    // A tile that does not read throws once; its other points are unknown without another read.
    const auto [failLongitude, failLatitude] = near(9, 5);
    EXPECT_THROW(ground.at(failLongitude, failLatitude), HostError);
    const auto [sameLongitude, sameLatitude] = near(10, 6);
    EXPECT_EQ(ground.at(sameLongitude, sameLatitude), std::nullopt);
    EXPECT_EQ(source.reads, before + 1);

    // The one-point form reads with a reader of its own.
    const auto [longitude, latitude] = near(2, 3);
    EXPECT_EQ(groundHeightAt(source, longitude, latitude), 203.0);
}
