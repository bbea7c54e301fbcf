// GDAL raster sources: descriptors derived from small real GeoTIFFs, and tiles read back against
// the pixels they were made from, directly and through cell sums.

#include "host/HostTestRasters.h"

#include <Common/HostError.h>
#include <Loading/SourceRegistry.h>
#include <Rasters/CellSumGrid.h>
#include <Rasters/GdalRasterSource.h>
#include <Rasters/GdalTileReader.h>
#include <Varn/Rendering/Format.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

using namespace Varn;
using namespace Varn::Host;
using namespace Varn::HostTest;

namespace
{
// -9999 has an exact float form, so a float tile value can be compared with the cast constant by
// equality, with no tolerance.
constexpr double NoDataValue = -9999.0;

// The tile size sets the depth of the pyramid: levels halve until one tile holds the raster. 300
// columns give two levels with tiles of 256 posts, but five with tiles of 32, since 32 x 8 = 256
// is too few and 32 x 16 = 512 is enough. Tests pass small sizes to reach coarse levels with small
// rasters.
SourceSettings settingsWithTiles(int tilePosts)
{
    SourceSettings settings;
    settings.tilePosts = tilePosts;
    return settings;
}

// Makes a reader for a single tile, which suits spot checks. Loops over a whole level go through
// forEachPost, which keeps one reader for all its tiles.
TileData readTile(const TileSource& source, int level, int x, int y)
{
    TileData tile;
    source.createReader()->readTile(level, x, y, tile);
    return tile;
}

// Calls `check(post column, post row, tile, index in tile)` for every post of a level.
void forEachPost(const TileSource& source, int level,
                 const std::function<void(int64_t, int64_t, const TileData&, size_t)>& check)
{
    // Post numbers run across tile borders, columns from the west and rows from the south. With
    // 32-post tiles, row 3 and column 5 of tile (2, 1) are post (69, 35) at index 101. The
    // assertions below leave this function but not the test that called it, and an assertion
    // inside `check` leaves just that one call, so the walk goes on to the next post.
    const PyramidLevel& entry = source.getPyramid().getLevel(level);
    int postsX = source.getDescriptor().longitudePostsPerTile;
    int postsY = source.getDescriptor().latitudePostsPerTile;
    std::unique_ptr<TileReader> reader = source.createReader();
    // One buffer serves all tiles, so `check` has to take what it needs before it returns: the
    // next read writes over it.
    TileData tile;
    for (int y = 0; y < entry.tilesY; ++y) {
        for (int x = 0; x < entry.tilesX; ++x) {
            reader->readTile(level, x, y, tile);
            ASSERT_EQ(tile.loadData.width, postsX);
            ASSERT_EQ(tile.loadData.height, postsY);
            // The load data must point at the tile's own buffer. Callers check posts through
            // `texels`, while a completion function sees them through `loadData`, and both have to
            // be the same bytes.
            ASSERT_EQ(tile.loadData.texels, tile.texels.data());
            for (int row = 0; row < postsY; ++row) {
                for (int column = 0; column < postsX; ++column) {
                    // Tiles have their full size even at the raster's edge, so posts beyond the
                    // raster are passed too. 300 columns in 32-post tiles fill ten tiles, and
                    // columns 300 to 319 have no pixel under them. Each check has to say what it
                    // expects there.
                    check(int64_t(x) * postsX + column, int64_t(y) * postsY + row, tile,
                          size_t(row) * size_t(postsX) + size_t(column));
                }
            }
        }
    }
}

// Holds for elevation tiles only, whose format is one 32-bit float per post. On an imagery tile
// the same index would read four colour bytes as a float.
float elevationAt(const TileData& tile, size_t index)
{
    return reinterpret_cast<const float*>(tile.texels.data())[index];
}

// Copies of the texels handed to the completion function, per closure.
std::mutex deliveredLock;
// Keyed by the closure's address, which is all that tells one request's result from another's. The
// closures must therefore stay where they are from the request until the comparison. Access needs
// `deliveredLock` while loader threads may still be delivering.
std::map<const void*, std::vector<uint8_t>> delivered;

// Runs on the loader threads, several at once. The texels are copied so that the comparison does
// not depend on how long the loader keeps them, and the copy is made before the lock is taken so
// that threads wait only for the map. The factor 4 is the bytes per texel, the same for R32_FLOAT
// and for RGBA bytes.
void keepTexels(void* closure, int32_t, int32_t, int32_t, const RasterTileLoadData* data)
{
    const uint8_t* texels = static_cast<const uint8_t*>(data->texels);
    std::vector<uint8_t> copy(texels, texels + size_t(data->width) * size_t(data->height) * 4);
    std::lock_guard<std::mutex> guard(deliveredLock);
    delivered[closure] = std::move(copy);
}

// Sets the size, the placement and the coordinate system but leaves `pixels` empty: the caller
// must fill width x height values, row by row from the north, before writing. The last coefficient
// is negative because rows run south while the northing grows north.
TestRaster projectedRaster(int epsg, double originX, double originY, double pixel, int width, int height)
{
    TestRaster raster;
    raster.width = width;
    raster.height = height;
    raster.epsg = epsg;
    double transform[6] = {originX, pixel, 0, originY, 0, -pixel};
    std::copy(transform, transform + 6, raster.geoTransform);
    return raster;
}

// An elevation raster with a square hole of no-data and a no-data corner, when it has no-data.
TestRaster elevationWithHoles(int width, int height, bool withNoData)
{
    // Rows count from the north here, so the corner is the north-west one and lands in the topmost
    // row of tiles, whose rows count from the south. The hole spans columns 40 to 55 and rows 20
    // to 36. Coarse posts near its border have both valid and no-data pixels under them, which
    // tests that the no-data ones stay out of the mean.
    TestRaster raster = makeElevation(width, height, 5.0, 47.0, 0.01);
    if (withNoData) {
        raster.noData = NoDataValue;
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                bool hole = column >= 40 && column < 56 && row >= 20 && row < 37;
                bool corner = column + row < 12;
                if (hole || corner) {
                    raster.pixels[size_t(row) * size_t(width) + size_t(column)] = NoDataValue;
                }
            }
        }
    }
    return raster;
}

// Compares a whole level with documentedElevation, the reference the tests share, which gives NaN
// where a post has no value. Level 0 is the coarsest, so the pixels per post double with each
// level down from the finest: of five levels, level 4 has scale 1 and level 0 has scale 16.
void expectElevationLevel(const TestRaster& raster, const TileSource& source, int level, double tolerance)
{
    const RasterSourceDescriptor& descriptor = source.getDescriptor();
    int64_t scale = int64_t(1) << (descriptor.levelCount - 1 - level);
    int mismatches = 0;
    forEachPost(source, level, [&](int64_t column, int64_t row, const TileData& tile, size_t index) {
        double expected = documentedElevation(raster, scale, column, row);
        float actual = elevationAt(tile, index);
        // NaN equals nothing, itself included, so a source whose no-data is NaN needs isnan where
        // another can use equality. A NaN read where a height was expected fails too, since a
        // comparison with NaN is false.
        bool ok = std::isnan(expected)
                      ? (std::isnan(descriptor.noData) ? std::isnan(actual) : actual == descriptor.noData)
                      : std::fabs(actual - expected) <= tolerance;
        // The counter moves only for a wrong post, because `&&` stops at the first false operand.
        // Five posts are described and the rest only counted, so a broken level does not flood the
        // output yet still fails the check after the walk.
        if (!ok && ++mismatches <= 5) {
            ADD_FAILURE() << "level " << level << " post (" << column << ", " << row << "): " << actual << ", expected "
                          << expected;
        }
    });
    EXPECT_EQ(mismatches, 0) << "level " << level;
}
// Coarse tiles formed from a raster's cell sums (the grid a large raster gets, here made for small
// ones): every post of every level the grid covers against the documented resampling, over
// rasters whose last pixel does and does not fall on a cell edge, read by one and by several
// threads.

// RGBA imagery with a transparent band of columns and alphas that vary by row.
TestRaster cellImagery(int width, int height)
{
    // The colour bytes keep varying inside the transparent columns 30 to 44, so resampling that
    // forgot to weight colours by alpha would show up along their borders. Elsewhere alpha runs
    // from 40 to 235 and starts over every 40 rows, so neighbouring rows weigh differently in a
    // mean.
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

// One raster size with one grid over it: `cellSide` is the side of a square cell in pixels and
// `threads` the number of threads the grid is given to read with.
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
    // The source lends only its descriptor and pyramid. The tiles come from a reader built here,
    // because that is how the given grid gets in: a reader from source.createReader() would not
    // know of it, and the test would pass without touching the cell sums.
    const RasterSourceDescriptor& descriptor = source.getDescriptor();
    const GeographicRaster::Fill fill =
        role == SourceRole::Elevation ? GeographicRaster::Fill::NoData : GeographicRaster::Fill::Alpha;
    GdalTileReader reader(GeographicRaster::open(path, fill), role, descriptor, grid);
    int covered = 0;
    for (int level = 0; level < descriptor.levelCount; ++level) {
        const int64_t scale = int64_t(1) << (descriptor.levelCount - 1 - level);
        // Levels the grid does not cover are skipped, since the sums have no part in them and the
        // tests of direct reading check such levels.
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
    // Without this a grid that covered nothing would skip every level and the test would pass
    // having compared no post. 300 x 203 pixels in 8-post tiles make seven levels, scales 1 to 64,
    // so there are coarse ones to cover.
    EXPECT_GE(covered, 2) << "the case covers too few levels to show anything";
}
} // namespace

// West and south are the centres of the outermost pixels, while east and north are the raster's
// outer edges. For 300 x 200 pixels of 0.01 degrees placed at (-20, 10), west is -19.995 and south
// 8.005, but east is -17 and north 10. Code that takes the four as one box must allow for that
// half pixel.
TEST(GdalRasterSource, DescriptorPutsThePostsOnPixelCentres)
{
    struct Case
    {
        const char* name;
        int width, height;
        double pixelSize;
        std::optional<double> noData;
        int expectedLevels;
        int expectedFinestTiles[2];
    };
    // The sizes sit around the default tile of 256 posts. 256 fit exactly and need one level. 257
    // need a second tile, and so a second level above to bring them back into one. 300 x 200 need
    // two tiles across but one down.
    const Case cases[] = {
        {"several tiles, no-data", 300, 200, 0.01, NoDataValue, 2, {2, 1}},
        {"exactly one tile, no no-data", 256, 256, 0.5, std::nullopt, 1, {1, 1}},
        {"one post more than a tile", 257, 10, 0.125, std::nullopt, 2, {2, 1}},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRaster raster = makeElevation(c.width, c.height, -20.0, 10.0, c.pixelSize);
        raster.noData = c.noData;
        std::string path = folder.file(std::string(c.name) + ".tif");
        writeGeoTiff(path, raster);

        auto source = GdalRasterSource::openElevation(path, SourceSettings());
        const RasterSourceDescriptor& descriptor = source->getDescriptor();
        EXPECT_DOUBLE_EQ(descriptor.west, -20.0 + 0.5 * c.pixelSize);
        EXPECT_DOUBLE_EQ(descriptor.south, 10.0 - (c.height - 0.5) * c.pixelSize);
        EXPECT_DOUBLE_EQ(descriptor.east, -20.0 + c.width * c.pixelSize);
        EXPECT_DOUBLE_EQ(descriptor.north, 10.0);
        EXPECT_EQ(descriptor.levelCount, c.expectedLevels);
        EXPECT_EQ(descriptor.format, static_cast<uint16_t>(Format::R32_FLOAT));
        EXPECT_EQ(descriptor.flags, uint32_t(SourceKeepTileData));
        // A raster that declares no no-data value gets NaN in its descriptor, so NaN is what marks
        // posts without data in its tiles. A declared value is narrowed to float, the type the
        // tiles hold, and has to be compared in that type.
        if (c.noData) {
            EXPECT_EQ(descriptor.noData, static_cast<float>(*c.noData));
        } else {
            EXPECT_TRUE(std::isnan(descriptor.noData));
        }

        const TilePyramid& pyramid = source->getPyramid();
        ASSERT_EQ(pyramid.getLevelCount(), c.expectedLevels);
        const PyramidLevel& finest = pyramid.getLevel(c.expectedLevels - 1);
        EXPECT_NEAR(finest.postDeltaLongitude, c.pixelSize, 1e-12);
        EXPECT_NEAR(finest.postDeltaLatitude, c.pixelSize, 1e-12);
        EXPECT_EQ(finest.tilesX, c.expectedFinestTiles[0]);
        EXPECT_EQ(finest.tilesY, c.expectedFinestTiles[1]);
        const PyramidLevel& coarsest = pyramid.getLevel(0);
        EXPECT_EQ(coarsest.tilesX, 1);
        EXPECT_EQ(coarsest.tilesY, 1);
    }
}

TEST(GdalRasterSource, ElevationLevelsMatchTheSourcePixels)
{
    // Small tiles give a deep pyramid over a small raster: scales 1 to 16 pixels per post.
    TemporaryFolder folder;
    for (bool withNoData : {true, false}) {
        SCOPED_TRACE(withNoData ? "with no-data" : "without no-data");
        TestRaster raster = elevationWithHoles(300, 200, withNoData);
        std::string path = folder.file(withNoData ? "holes.tif" : "full.tif");
        writeGeoTiff(path, raster);
        auto source = GdalRasterSource::openElevation(path, settingsWithTiles(32));
        int levels = source->getDescriptor().levelCount;
        // The loop below counts down from this number, so a change in how levels are chosen stops
        // the test here rather than quietly checking fewer scales.
        ASSERT_EQ(levels, 5);

        // The finest level is the pixels themselves, exactly.
        expectElevationLevel(raster, *source, levels - 1, 0.0);
        for (int level = levels - 2; level >= 0; --level) {
            // Coarse posts are weighted means, which the reader and the reference may round
            // differently, so they get a small tolerance where the finest level gets none.
            expectElevationLevel(raster, *source, level, 1e-3);
        }
    }
}

TEST(GdalRasterSource, ElevationTilesCarryTheirRange)
{
    TemporaryFolder folder;
    TestRaster raster = elevationWithHoles(300, 200, true);
    writeGeoTiff(folder.file("range.tif"), raster);
    auto source = GdalRasterSource::openElevation(folder.file("range.tif"), settingsWithTiles(64));
    // 300 columns in 64-post tiles need five tiles, the last with 44 columns of data, and 200 rows
    // need four, the topmost with 8 rows of data.
    const PyramidLevel& finest = source->getPyramid().getLevel(source->getDescriptor().levelCount - 1);
    ASSERT_EQ(finest.tilesX, 5);
    ASSERT_EQ(finest.tilesY, 4);

    // Tile (0, 3) holds the no-data corner, tile (4, 3) lies half beyond the raster, and tile
    // (4, 0) has data in its western columns only.
    for (auto [x, y] : {std::pair{0, 3}, std::pair{4, 3}, std::pair{4, 0}, std::pair{2, 1}}) {
        SCOPED_TRACE(testing::Message() << "tile " << x << ", " << y);
        TileData tile = readTile(*source, finest.level, x, y);
        float minimum = INFINITY, maximum = -INFINITY;
        for (int i = 0; i < 64 * 64; ++i) {
            float value = elevationAt(tile, size_t(i));
            // The range is worked out again from the tile's own texels without its no-data posts.
            // If the reader counted them, the minimum would be -9999 in each tile that has one,
            // and bounds built on it would reach far below the ground.
            if (value != static_cast<float>(NoDataValue)) {
                minimum = std::min(minimum, value);
                maximum = std::max(maximum, value);
            }
        }
        ASSERT_TRUE(tile.loadData.flags & TileHasRange);
        EXPECT_EQ(tile.loadData.minimum, minimum);
        EXPECT_EQ(tile.loadData.maximum, maximum);
    }

    // A tile wholly beyond the raster is all no-data and has no range.
    auto wide = GdalRasterSource::openElevation(folder.file("range.tif"), settingsWithTiles(128));
    const PyramidLevel& wideFinest = wide->getPyramid().getLevel(wide->getDescriptor().levelCount - 1);
    ASSERT_EQ(wideFinest.tilesX, 3);
    ASSERT_EQ(wideFinest.tilesY, 2);
    TestRaster narrow = makeElevation(260, 100, 5.0, 47.0, 0.01);
    writeGeoTiff(folder.file("narrow.tif"), narrow);
    auto padded = GdalRasterSource::openElevation(folder.file("narrow.tif"), settingsWithTiles(128));
    const PyramidLevel& paddedFinest = padded->getPyramid().getLevel(padded->getDescriptor().levelCount - 1);
    ASSERT_EQ(paddedFinest.tilesX, 3);
    ASSERT_EQ(paddedFinest.tilesY, 1);
    // Tile 2 starts at column 256 of a raster 260 wide, so posts 0 to 3 of a row can hold data and
    // posts 4 to 127 lie beyond the edge. They must be NaN, because this raster declares no
    // no-data value.
    TileData empty = readTile(*padded, paddedFinest.level, 2, 0);
    for (int i = 0; i < 128 * 128; ++i) {
        if (i % 128 >= 4) {
            ASSERT_TRUE(std::isnan(elevationAt(empty, size_t(i)))) << i;
        }
    }
}

TEST(GdalRasterSource, ProjectedRastersAreWarpedToGeographicCoordinates)
{
    // 100 m pixels of a transverse Mercator zone, holding a linear function of the projected
    // coordinates: bilinear warping reproduces it, so each post can be checked by projecting it.
    const int epsg = 32633;
    const double originX = 480000.0, originY = 5010000.0, pixel = 100.0;
    // The value rises by 1 per pixel eastwards and by 2 per pixel southwards. Pixel (10, 20) has
    // its centre 1050 m east and 2050 m south of the origin, which gives 10.5 + 41 + 50 = 101.5.
    // An error in a height thus tells how far the post was misplaced.
    auto field = [&](double x, double y) { return 0.01 * (x - originX) + 0.02 * (originY - y) + 50.0; };

    TemporaryFolder folder;
    for (bool withNoData : {false, true}) {
        SCOPED_TRACE(withNoData ? "with no-data" : "without no-data");
        TestRaster raster = projectedRaster(epsg, originX, originY, pixel, 120, 90);
        if (withNoData) {
            raster.noData = NoDataValue;
        }
        for (int row = 0; row < raster.height; ++row) {
            for (int column = 0; column < raster.width; ++column) {
                raster.pixels.push_back(field(originX + (column + 0.5) * pixel, originY - (row + 0.5) * pixel));
            }
        }
        std::string path = folder.file(withNoData ? "utm-nodata.tif" : "utm.tif");
        writeGeoTiff(path, raster);

        auto source = GdalRasterSource::openElevation(path, settingsWithTiles(64));
        const RasterSourceDescriptor& descriptor = source->getDescriptor();
        EXPECT_TRUE(source->getRaster().isWarped());
        // The zone's central meridian is 15 degrees east at an easting of 500000, so 480000 lies
        // 20 km west of it, about a quarter of a degree at this latitude. The tolerance is wide
        // because the warped raster's bounds need not meet the projected corner exactly.
        EXPECT_NEAR(descriptor.west, 14.74, 0.05);
        EXPECT_NEAR(descriptor.north, 45.24, 0.05);
        EXPECT_EQ(std::isnan(descriptor.noData), !withNoData);

        const PyramidLevel& finest = source->getPyramid().getLevel(descriptor.levelCount - 1);
        PointProjector projector(epsg);
        int checked = 0, outside = 0;
        // Goes the opposite way to the warp: each post's longitude and latitude are projected back
        // to the raster's coordinates, and the field is evaluated there. A post shifted by 0.3 of
        // a pixel eastwards or 0.15 southwards already uses up the tolerance of 0.3.
        forEachPost(*source, finest.level, [&](int64_t column, int64_t row, const TileData& tile, size_t index) {
            double x, y;
            projector.project(finest.west + column * finest.postDeltaLongitude,
                              finest.south + row * finest.postDeltaLatitude, x, y);
            double pixelColumn = (x - originX) / pixel, pixelRow = (originY - y) / pixel;
            float value = elevationAt(tile, index);
            // Bilinear sampling needs neighbours on all sides, so values are checked from 1.5
            // pixels inside the edge and no-data from 1 pixel outside. Posts in the strip between
            // may go either way and are left alone.
            bool inside = pixelColumn > 1.5 && pixelRow > 1.5 && pixelColumn < raster.width - 1.5 &&
                          pixelRow < raster.height - 1.5;
            bool beyond =
                pixelColumn < -1 || pixelRow < -1 || pixelColumn > raster.width + 1 || pixelRow > raster.height + 1;
            if (inside) {
                ++checked;
                ASSERT_NEAR(value, field(x, y), 0.3) << "post " << column << ", " << row;
            } else if (beyond) {
                ++outside;
                ASSERT_TRUE(withNoData ? value == static_cast<float>(NoDataValue) : std::isnan(value))
                    << "post " << column << ", " << row << ": " << value;
            }
        });
        // Shows that the walk met enough posts of both kinds. If the projection or the extent were
        // wrong, all posts might fall into the unchecked strip or outside, and the assertions
        // above would have nothing to compare.
        EXPECT_GT(checked, raster.width * raster.height / 2);
        EXPECT_GT(outside, 0);
    }
}

TEST(GdalRasterSource, LoaderThreadsReadThroughHandlesOfTheirOwn)
{
    // A reprojected source read by four loader threads at once yields what one reader yields.
    TemporaryFolder folder;
    TestRaster raster = projectedRaster(32633, 480000.0, 5010000.0, 50.0, 200, 160);
    TestRaster values = makeElevation(200, 160, 0, 0, 1);
    // Only the values are borrowed from the elevation raster. The placement stays that of the
    // projected one, so reading still goes through the warp, the part that is at stake when
    // threads share a source.
    raster.pixels = values.pixels;
    writeGeoTiff(folder.file("threads.tif"), raster);
    auto source = GdalRasterSource::openElevation(folder.file("threads.tif"), settingsWithTiles(32));

    auto pool = std::make_shared<LoaderPool>(4);
    uint64_t id = SourceRegistry::instance().add(source, pool);
    struct Request
    {
        TileLoadClosure closure;
        int level, x, y;
    };
    // The list is completed before the first request goes out. Loader threads are handed the
    // address of each closure, and a push_back that moved the elements would leave them with
    // addresses that no longer hold.
    std::vector<Request> requests;
    for (const PyramidLevel& level : source->getPyramid().getLevels()) {
        for (int y = 0; y < level.tilesY; ++y) {
            for (int x = 0; x < level.tilesX; ++x) {
                requests.push_back({TileLoadClosure(), level.level, x, y});
            }
        }
    }
    for (Request& request : requests) {
        request.closure.sourceId = id;
        ASSERT_TRUE(SourceRegistry::loadTile(&request.closure, keepTexels, request.level, request.x, request.y));
    }
    // The order matters: the wait ends the deliveries, then the source is removed from the
    // registry, and only then is the map read. Removing the source earlier would take it away from
    // requests still in the queue.
    pool->waitUntilIdle();
    SourceRegistry::instance().remove(id);
    EXPECT_GE(pool->getStatistics().loaded, requests.size());

    std::unique_ptr<TileReader> reader = source->createReader();
    TileData tile;
    std::lock_guard<std::mutex> guard(deliveredLock);
    for (const Request& request : requests) {
        reader->readTile(request.level, request.x, request.y, tile);
        // Looking up a closure that was never delivered inserts an empty vector, so a lost tile
        // fails on its size here, before memcmp could read past the end of it.
        ASSERT_EQ(delivered[&request.closure].size(), tile.texels.size());
        // NaN posts compare equal bit for bit.
        ASSERT_EQ(std::memcmp(delivered[&request.closure].data(), tile.texels.data(), tile.texels.size()), 0)
            << "tile " << request.level << ", " << request.x << ", " << request.y;
    }
}

TEST(GdalRasterSource, ImageryBecomesFourByteRgba)
{
    TemporaryFolder folder;
    for (int bands : {3, 4}) {
        SCOPED_TRACE(testing::Message() << bands << " bands");
        TestRaster raster;
        raster.width = 40;
        raster.height = 30;
        raster.bands = bands;
        raster.bytes = true;
        double transform[6] = {100.0, 0.25, 0, -5.0, 0, -0.25};
        std::copy(transform, transform + 6, raster.geoTransform);
        for (int row = 0; row < raster.height; ++row) {
            for (int column = 0; column < raster.width; ++column) {
                raster.pixels.push_back((column * 7 + row) % 256);
                raster.pixels.push_back((row * 11) % 256);
                raster.pixels.push_back((column * row) % 256);
                if (bands == 4) {
                    raster.pixels.push_back(column < 10 ? 0 : 40 + 5 * row);
                }
            }
        }
        std::string path = folder.file(bands == 3 ? "rgb.tif" : "rgba.tif");
        writeGeoTiff(path, raster);

        SourceSettings settings = settingsWithTiles(16);
        settings.compressImagery = true;
        auto source = GdalRasterSource::openImagery(path, settings);
        const RasterSourceDescriptor& descriptor = source->getDescriptor();
        EXPECT_EQ(descriptor.format, static_cast<uint16_t>(Format::R8G8B8A8_UNORM_SRGB));
        EXPECT_EQ(descriptor.flags, uint32_t(SourceCompressTiles));
        // 40 columns in 16-post tiles take two halvings, since 16 x 2 = 32 is too few and 16 x 4 =
        // 64 is enough. The levels have 4, 2 and 1 pixels per post.
        ASSERT_EQ(descriptor.levelCount, 3);

        for (int level = 0; level < descriptor.levelCount; ++level) {
            int64_t scale = int64_t(1) << (descriptor.levelCount - 1 - level);
            // A coarse post averages the square from `-half` to `+half` around its centre, an odd
            // number of pixels whose outermost ones are shared with the neighbouring posts and so
            // count half. At scale 4 the weights along one axis are 0.5, 1, 1, 1, 0.5, which sum
            // to 4, and a corner pixel weighs 0.25.
            int64_t half = scale / 2;
            forEachPost(*source, level, [&](int64_t postColumn, int64_t postRow, const TileData& tile, size_t index) {
                const uint8_t* texel = tile.texels.data() + index * 4;
                // Alpha-weighted colours and the mean alpha over the post's square.
                double sums[4] = {0, 0, 0, 0}, weights = 0;
                int64_t centreColumn = postColumn * scale, centreRow = postRow * scale;
                // A post whose centre is past the last pixel centre stays transparent black, even
                // when its square still reaches into the raster. At scale 4, post column 10 is
                // centred on pixel 40 of a raster whose last is 39, so it gets nothing.
                bool beyond = centreColumn > raster.width - 1 || centreRow > raster.height - 1;
                for (int64_t dy = -half; dy <= half && !beyond; ++dy) {
                    for (int64_t dx = -half; dx <= half; ++dx) {
                        int64_t column = centreColumn + dx, row = centreRow + dy;
                        // Pixels off the raster add to neither the sums nor the weights, so a post
                        // at the edge is the mean of the pixels it has and does not fade towards
                        // transparency.
                        if (column < 0 || row < 0 || column >= raster.width || row >= raster.height) {
                            continue;
                        }
                        // Scale 1 is a case of its own because `half` is 0 there: the single pixel
                        // would count as an edge on both axes and weigh 0.25.
                        double weight =
                            scale == 1 ? 1.0
                                       : (std::llabs(dx) == half ? 0.5 : 1.0) * (std::llabs(dy) == half ? 0.5 : 1.0);
                        // Post rows count from the south but the raster's pixels are stored from
                        // the north.
                        int sourceRow = int(raster.height - 1 - row);
                        double alpha = bands == 4 ? raster.pixel(int(column), sourceRow, 3) : 255.0;
                        for (int c = 0; c < 3; ++c) {
                            // Colours are averaged as light: sRGB decoded here, encoded below.
                            const double encoded = raster.pixel(int(column), sourceRow, c) / 255.0;
                            sums[c] +=
                                weight * alpha *
                                (encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4));
                        }
                        sums[3] += weight * alpha;
                        weights += weight;
                    }
                }
                double expected[4] = {0, 0, 0, 0};
                // Colours are divided by the summed alpha and alpha by the summed weights. At
                // scale 2, post (5, 5) covers columns 9 to 11, of which column 9 is transparent,
                // around source row 19, whose alpha is 135. Three quarters of the weight is opaque
                // to that degree, so alpha is 0.75 x 135 = 101.25, and the colour comes from
                // columns 10 and 11 alone. With no alpha at all the division is skipped and all
                // four channels stay 0.
                if (weights > 0 && sums[3] > 0) {
                    for (int c = 0; c < 3; ++c) {
                        const double light = sums[c] / sums[3];
                        expected[c] =
                            255.0 * (light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1.0 / 2.4) - 0.055);
                    }
                    expected[3] = sums[3] / weights;
                }
                for (int c = 0; c < 4; ++c) {
                    // Rounding to a byte may move a value by half a step; the extra hundredth
                    // leaves room for floating-point error in the sums.
                    ASSERT_NEAR(texel[c], expected[c], 0.51)
                        << "level " << level << " post " << postColumn << ", " << postRow << " channel " << c;
                }
            });
        }
    }
}

TEST(GdalRasterSource, RefusesRastersItCannotUse)
{
    TemporaryFolder folder;
    std::ofstream(folder.file("notes.txt")) << "not a raster\n";

    TestRaster unreferenced = makeElevation(20, 20, 0, 0, 1);
    unreferenced.epsg = 0;
    writeGeoTiff(folder.file("unreferenced.tif"), unreferenced);

    TestRaster twoBands = makeElevation(20, 20, 0, 10, 0.1);
    twoBands.bands = 2;
    // The second band needs values of its own, or the pixel list would be too short for the
    // raster's declared size. What they are does not matter, as the raster is refused for its band
    // count.
    twoBands.pixels.resize(twoBands.pixels.size() * 2, 1.0);
    writeGeoTiff(folder.file("two-bands.tif"), twoBands);

    TestRaster empty = makeElevation(20, 20, 0, 10, 0.1);
    empty.noData = NoDataValue;
    std::fill(empty.pixels.begin(), empty.pixels.end(), NoDataValue);
    writeGeoTiff(folder.file("empty.tif"), empty);

    TestRaster grey = makeElevation(20, 20, 0, 10, 0.1);
    writeGeoTiff(folder.file("grey.tif"), grey);

    // Geocentric coordinates (here of a dynamic datum, on which warping a raster placed as this
    // one recursed in PROJ until the stack ran out) and corners 10^17 km away in Web Mercator
    // (transforming points there took minutes each).
    TestRaster geocentric = makeElevation(20, 20, 0, 10, 0.1);
    geocentric.epsg = 4916;
    const double geocentricPlacement[6] = {-7.6e230, 3.5e229, 0, -1.2e14, 0, -2.7e39};
    std::copy(std::begin(geocentricPlacement), std::end(geocentricPlacement), geocentric.geoTransform);
    writeGeoTiff(folder.file("geocentric.tif"), geocentric);

    TestRaster farOut = makeElevation(20, 20, 0, 10, 0.1);
    farOut.epsg = 3857;
    // The origin is 1e20 m out, which is the 1e17 km that the expected message names.
    const double farPlacement[6] = {-1e20, 1e6, 0, 0, 0, -1e6};
    std::copy(std::begin(farPlacement), std::end(farPlacement), farOut.geoTransform);
    writeGeoTiff(folder.file("far-out.tif"), farOut);

    struct Case
    {
        const char* file;
        bool imagery;
        const char* message;
    };
    const Case cases[] = {
        {"missing.tif", false, "missing.tif: no such file"},
        {"notes.txt", false, "notes.txt: is not in a raster format GDAL reads"},
        {"unreferenced.tif", false, "has a pixel placement but no coordinate system"},
        {"two-bands.tif", false, "an elevation raster has one band, this one has 2"},
        {"empty.tif", false, "the raster is empty"},
        {"grey.tif", true, "imagery must be an RGB or RGBA raster of bytes, this one has 1 band of a wider type"},
        {"geocentric.tif", false, "(ITRF94) is geocentric, which places no pixel on the ground"},
        {"far-out.tif", false, "puts a corner 1e+17 km from the origin of its coordinate system"},
        {"missing.tif", true, "missing.tif: no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            if (c.imagery) {
                GdalRasterSource::openImagery(folder.file(c.file), SourceSettings());
            } else {
                GdalRasterSource::openElevation(folder.file(c.file), SourceSettings());
            }
            ADD_FAILURE() << "opened";
        } catch (const HostError& error) {
            // The message is searched for as a part, because the error may also carry the
            // temporary folder's path, which changes between runs. An exception of another type is
            // not caught here and fails the test.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(GdalRasterSource, ARasterWithOneValidPixelIsNotEmpty)
{
    // The range at open is taken from a sample, which misses a lone pixel: only a raster whose
    // every pixel is no-data may be refused, so the sample's miss is read out in full.
    TemporaryFolder folder;
    TestRaster sparse = makeElevation(2048, 2048, 0, 10, 0.001);
    sparse.noData = NoDataValue;
    std::fill(sparse.pixels.begin(), sparse.pixels.end(), NoDataValue);
    // Row 1237, column 1511: one valid pixel among more than four million, so a thinned-out sample
    // has next to no chance of meeting it.
    sparse.pixels[size_t(1237) * 2048 + 1511] = 250.0;
    writeGeoTiff(folder.file("sparse.tif"), sparse);
    EXPECT_NO_THROW(GdalRasterSource::openElevation(folder.file("sparse.tif"), SourceSettings()));
}

TEST(GdalRasterSource, CellSumsGiveTheDocumentedElevation)
{
    TemporaryFolder folder;
    for (const GridCase& c : Cases) {
        for (bool withNoData : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", cells of " << c.cellSide << ", "
                                            << c.threads << " threads" << (withNoData ? ", no-data" : ""));
            TestRaster raster = elevationWithHoles(c.width, c.height, withNoData);
            const std::string path = folder.file("elevation.tif");
            writeGeoTiff(path, raster);
            auto source = GdalRasterSource::openElevation(path, settingsWithTiles(8));
            // The grid is given the no-data of the descriptor, not of the file. For the rasters
            // without one that is NaN, so the sums and the tiles agree on what marks a missing
            // value.
            const float noData = source->getDescriptor().noData;
            // Each case has a grid of its own, built for exactly this raster's size. The file name
            // is used again from case to case, so sums kept from the case before would describe
            // pixels that are no longer there.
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

TEST(GdalRasterSource, CellSumsGiveTheDocumentedImagery)
{
    TemporaryFolder folder;
    for (const GridCase& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", cells of " << c.cellSide << ", "
                                        << c.threads << " threads");
        TestRaster raster = cellImagery(c.width, c.height);
        const std::string path = folder.file("imagery.tif");
        writeGeoTiff(path, raster);
        auto source = GdalRasterSource::openImagery(path, settingsWithTiles(8));
        auto grid = std::make_shared<CellSumGrid>(c.width, c.height, c.cellSide, PixelSums{false, 0}, c.threads);
        int mismatches = 0;
        forEachCoveredPost(path, *source, SourceRole::Imagery, grid,
                           [&](int64_t scale, int64_t column, int64_t row, const TileData& tile, size_t index) {
                               // The reference gives whole bytes, already rounded, so the
                               // comparison is between integers and allows a difference of 1.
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

TEST(GdalRasterSource, UnreadableCellSumsFailEveryTileTheyCover)
{
    TemporaryFolder folder;
    TestRaster raster = makeElevation(300, 203, 5.0, 47.0, 0.01);
    const std::string path = folder.file("cut.tif");
    writeGeoTiff(path, raster);
    auto source = GdalRasterSource::openElevation(path, settingsWithTiles(8));
    // A copy, taken while the file is still whole. With the source and the reader also opened
    // before the cut, the failure can only arise when pixels are read, not when the file is
    // opened.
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
