// Coarse tiles formed from a raster's cell sums: every post of every level the grid covers against
// the documented resampling written directly, for elevation with and without no-data and for RGBA
// imagery, over rasters whose last pixel does and does not fall on a cell edge, read by one and by
// several threads; and a raster that cannot be read fails every tile instead of giving zeros.

#include "HostTestRasters.h"

#include <CellSumGrid.h>
#include <GdalRasterSource.h>
#include <GdalTileReader.h>
#include <HostError.h>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

using namespace Varn;
using namespace Varn::Host;
using namespace Varn::HostTest;

namespace
{
constexpr double NoDataValue = -9999.0;

SourceSettings settingsWithTiles(int tilePosts)
{
    SourceSettings settings;
    settings.tilePosts = tilePosts;
    return settings;
}

// Elevation with a square hole and a corner of no-data.
TestRaster elevationWithHoles(int width, int height)
{
    TestRaster raster = makeElevation(width, height, 5.0, 47.0, 0.01);
    raster.noData = NoDataValue;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            if ((column >= 40 && column < 57 && row >= 20 && row < 37) || column + row < 12) {
                raster.pixels[size_t(row) * size_t(width) + size_t(column)] = NoDataValue;
            }
        }
    }
    return raster;
}

// RGBA imagery with a transparent band of columns and alphas that vary by row.
TestRaster imagery(int width, int height)
{
    TestRaster raster;
    raster.width = width;
    raster.height = height;
    raster.bands = 4;
    raster.bytes = true;
    double transform[6] = {100.0, 0.01, 0, -5.0, 0, -0.01};
    std::copy(transform, transform + 6, raster.geoTransform);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            raster.pixels.push_back((column * 7 + row) % 256);
            raster.pixels.push_back((row * 11) % 256);
            raster.pixels.push_back((column * row) % 256);
            raster.pixels.push_back(column >= 30 && column < 45 ? 0 : 40 + (5 * row) % 200);
        }
    }
    return raster;
}

struct GridCase
{
    int width, height;
    int64_t cellSide;
    unsigned threads;
};

// 257 x 161: the last column and row fall on an edge of every cell side here; 300 x 203 on none.
// 48 x 1281 is read in several bands of rows, which share the cell rows on their borders.
const GridCase Cases[] = {
    {300, 203, 1, 1}, {300, 203, 2, 3}, {300, 203, 4, 3}, {257, 161, 2, 1},
    {257, 161, 4, 4}, {257, 161, 8, 2}, {48, 1281, 2, 3}, {48, 1281, 8, 2},
};

// Reads every tile of every level the grid covers and checks each post with `check`.
template <typename Check>
void forEachCoveredPost(const std::string& path, const TileSource& source, SourceRole role,
                        const std::shared_ptr<CellSumGrid>& grid, Check check)
{
    const RasterSourceDescriptor& descriptor = source.getDescriptor();
    const GeographicRaster::Fill fill =
        role == SourceRole::Elevation ? GeographicRaster::Fill::NoData : GeographicRaster::Fill::Alpha;
    GdalTileReader reader(GeographicRaster::open(path, fill), role, descriptor, grid);
    int covered = 0;
    for (int level = 0; level < descriptor.levelCount; ++level) {
        const int64_t scale = int64_t(1) << (descriptor.levelCount - 1 - level);
        if (!grid->covers(scale)) {
            continue;
        }
        ++covered;
        const PyramidLevel& entry = source.getPyramid().getLevel(level);
        TileData tile;
        for (int y = 0; y < entry.tilesY; ++y) {
            for (int x = 0; x < entry.tilesX; ++x) {
                reader.readTile(level, x, y, tile);
                for (int row = 0; row < descriptor.latitudePostsPerTile; ++row) {
                    for (int column = 0; column < descriptor.longitudePostsPerTile; ++column) {
                        const size_t index = size_t(row) * size_t(descriptor.longitudePostsPerTile) + size_t(column);
                        check(scale, int64_t(x) * descriptor.longitudePostsPerTile + column,
                              int64_t(y) * descriptor.latitudePostsPerTile + row, tile, index);
                    }
                }
            }
        }
    }
    EXPECT_GE(covered, 2) << "the case covers too few levels to show anything";
}
} // namespace

TEST(CellSumGrid, ElevationPostsFollowTheDocumentedResampling)
{
    TemporaryFolder folder;
    for (const GridCase& c : Cases) {
        for (bool withNoData : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", cells of " << c.cellSide << ", "
                                            << c.threads << " threads" << (withNoData ? ", no-data" : ""));
            TestRaster raster =
                withNoData ? elevationWithHoles(c.width, c.height) : makeElevation(c.width, c.height, 5.0, 47.0, 0.01);
            const std::string path = folder.file("elevation.tif");
            writeGeoTiff(path, raster);
            auto source = GdalRasterSource::openElevation(path, settingsWithTiles(8));
            const float noData = source->getDescriptor().noData;
            auto grid =
                std::make_shared<CellSumGrid>(c.width, c.height, c.cellSide, PixelSums{true, noData}, c.threads);
            int mismatches = 0;
            forEachCoveredPost(path, *source, SourceRole::Elevation, grid,
                               [&](int64_t scale, int64_t column, int64_t row, const TileData& tile, size_t index) {
                                   const double expected = documentedElevation(raster, scale, column, row);
                                   const float actual = reinterpret_cast<const float*>(tile.texels.data())[index];
                                   const bool ok = std::isnan(expected)
                                                       ? (std::isnan(noData) ? std::isnan(actual) : actual == noData)
                                                       : std::fabs(actual - expected) <= 1e-4;
                                   if (!ok && ++mismatches <= 5) {
                                       ADD_FAILURE() << "scale " << scale << " post (" << column << ", " << row
                                                     << "): " << actual << ", expected " << expected;
                                   }
                               });
            EXPECT_EQ(mismatches, 0);
        }
    }
}

TEST(CellSumGrid, ImageryPostsFollowTheDocumentedResampling)
{
    TemporaryFolder folder;
    for (const GridCase& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", cells of " << c.cellSide << ", "
                                        << c.threads << " threads");
        TestRaster raster = imagery(c.width, c.height);
        const std::string path = folder.file("imagery.tif");
        writeGeoTiff(path, raster);
        auto source = GdalRasterSource::openImagery(path, settingsWithTiles(8));
        auto grid = std::make_shared<CellSumGrid>(c.width, c.height, c.cellSide, PixelSums{false, 0}, c.threads);
        int mismatches = 0;
        forEachCoveredPost(path, *source, SourceRole::Imagery, grid,
                           [&](int64_t scale, int64_t column, int64_t row, const TileData& tile, size_t index) {
                               const std::array<int, 4> expected = documentedColour(raster, scale, column, row);
                               const uint8_t* texel = tile.texels.data() + index * 4;
                               for (int channel = 0; channel < 4; ++channel) {
                                   // Rounding to bytes may tip either way for sums that differ in
                                   // their last bits.
                                   if (std::abs(int(texel[channel]) - expected[size_t(channel)]) > 1 &&
                                       ++mismatches <= 5) {
                                       ADD_FAILURE() << "scale " << scale << " post (" << column << ", " << row
                                                     << ") channel " << channel << ": " << int(texel[channel])
                                                     << ", expected " << expected[size_t(channel)];
                                   }
                               }
                           });
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(CellSumGrid, AnUnreadableRasterFailsEveryTileItCovers)
{
    TemporaryFolder folder;
    TestRaster raster = makeElevation(300, 203, 5.0, 47.0, 0.01);
    const std::string path = folder.file("cut.tif");
    writeGeoTiff(path, raster);
    auto source = GdalRasterSource::openElevation(path, settingsWithTiles(8));
    const RasterSourceDescriptor descriptor = source->getDescriptor();
    GdalTileReader reader(GeographicRaster::open(path, GeographicRaster::Fill::NoData), SourceRole::Elevation,
                          descriptor, std::make_shared<CellSumGrid>(300, 203, 4, PixelSums{true, NAN}, 3));
    // Cut the file short after it was opened: the rows past the cut cannot be read.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);

    TileData tile;
    // The grid is read for the coarsest level, fails, and is read again (and fails again) for the
    // next tile: no tile is formed from a grid left half read.
    EXPECT_THROW(reader.readTile(0, 0, 0, tile), HostError);
    EXPECT_THROW(reader.readTile(1, 0, 0, tile), HostError);
}
