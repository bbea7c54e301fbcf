// Real GIS data as users bring it: projected rasters across the antimeridian and near the poles,
// scaled integer heights, imagery with masks and no-data, auxiliary files beside a JPEG, and
// damaged files. Each raster is made with GDAL and each post checked against GDAL's own
// projection of it or against the pixels written.

#include "host/HostCommand.h"

#include <Common/HostError.h>
#include <Rasters/GdalRasterSource.h>
#include <Rasters/TileData.h>
#include <cmath>
#include <cpl_conv.h>
#include <filesystem>
#include <fstream>
#include <gdal.h>
#include <gtest/gtest.h>
#include <set>

using namespace Varn;
using namespace Varn::Host;
using namespace Varn::HostTest;

namespace
{
// Sets only the tile size and leaves the other settings at their defaults. Tests that index a tile
// by hand use this same number as the row stride, so the two must change together.
SourceSettings tiles(int posts)
{
    SourceSettings settings;
    settings.tilePosts = posts;
    return settings;
}

// A square raster of `size` pixels of `pixel` metres in `epsg`, centred on (longitude, latitude),
// holding a linear function of the projected coordinates, which bilinear warping reproduces.
struct ProjectedField
{
    int epsg;
    double centreX = 0, centreY = 0, pixel = 0;
    int size = 0;
    // The value is 500 at the centre, plus 1 for each kilometre east and 2 for each kilometre
    // north. In a 400 km raster it therefore runs from -100 in the south-west corner to 1100 in
    // the north-east.
    double value(double x, double y) const { return 500.0 + 0.001 * (x - centreX) + 0.002 * (y - centreY); }
};

// Returns the field it sampled, so the caller can work out the expected value at any projected
// point without reading the file back.
ProjectedField writeProjected(const std::string& path, int epsg, double longitude, double latitude, int size,
                              double pixel)
{
    ProjectedField field{epsg};
    // Fills in the centre, which value() and the corner below depend on, so it has to come before
    // both.
    PointProjector(epsg).project(longitude, latitude, field.centreX, field.centreY);
    field.pixel = pixel;
    field.size = size;
    TestRaster raster;
    raster.width = raster.height = size;
    raster.epsg = epsg;
    const double west = field.centreX - 0.5 * size * pixel, north = field.centreY + 0.5 * size * pixel;
    // GDAL's order: left edge, pixel width, rotation, top edge, rotation, pixel height. The
    // negative height makes row 0 the northernmost.
    double transform[6] = {west, pixel, 0, north, 0, -pixel};
    std::copy(transform, transform + 6, raster.geoTransform);
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            // Samples at pixel centres, hence the half pixel, because the transform gives the
            // outer edges. Sampling at the corners would shift the whole field by half a pixel and
            // use up the tolerance of the projected test. Pixels go in row by row from the north.
            raster.pixels.push_back(field.value(west + (column + 0.5) * pixel, north - (row + 0.5) * pixel));
        }
    }
    writeGeoTiff(path, raster);
    return field;
}

// Reads every tile of a level; calls check(longitude, latitude, value) for each post.
template <typename Check> void forEachPostOf(const TileSource& source, int level, Check check)
{
    const PyramidLevel& entry = source.getPyramid().getLevel(level);
    const int postsX = source.getDescriptor().longitudePostsPerTile;
    const int postsY = source.getDescriptor().latitudePostsPerTile;
    std::unique_ptr<TileReader> reader = source.createReader();
    TileData tile;
    // Tiles and the rows inside them both count northward from the south edge, the reverse of the
    // raster's own rows.
    for (int y = 0; y < entry.tilesY; ++y) {
        for (int x = 0; x < entry.tilesX; ++x) {
            reader->readTile(level, x, y, tile);
            // A failed assertion here leaves only this helper, not the test that called it. An
            // assertion inside the check likewise ends only that one call.
            ASSERT_NE(tile.loadData.texels, nullptr);
            for (int row = 0; row < postsY; ++row) {
                for (int column = 0; column < postsX; ++column) {
                    const size_t index = size_t(row) * size_t(postsX) + size_t(column);
                    // The post's index over the whole level, times the spacing, from the level's
                    // first post. With 128 posts per tile, column 5 of tile 2 is post 261. Full
                    // tiles are visited with no test against the raster's extent, so the check
                    // must skip posts it cannot judge.
                    check(entry.west + (int64_t(x) * postsX + column) * entry.postDeltaLongitude,
                          entry.south + (int64_t(y) * postsY + row) * entry.postDeltaLatitude, tile, index);
                }
            }
        }
    }
}

// Valid only for elevation tiles, which hold one float per post; imagery tiles hold four bytes.
// The index is row times posts per tile plus column, and its range is not checked.
float heightOf(const TileData& tile, size_t index)
{
    return reinterpret_cast<const float*>(tile.texels.data())[index];
}

// Collects names only, without contents or subfolders. A set compares equal whatever order the
// directory is listed in.
std::set<std::string> filesIn(const TemporaryFolder& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.insert(entry.path().filename().string());
    }
    return names;
}
} // namespace

TEST(GeographicData, ProjectedRastersBecomeAGridAtTheirOwnResolution)
{
    struct Case
    {
        const char* name;
        int epsg;
        double longitude, latitude;
        int size;
        double pixel;
        // Whether the grid's west is below 180 and its east above it. The Mercator case is about
        // 1.8 degrees wide, so it should run from about 179.1 to 180.9 instead of wrapping to
        // -179.1.
        bool acrossAntimeridian;
    };
    const Case cases[] = {
        // Mercator centred on the Pacific, 200 km square on the antimeridian.
        {"antimeridian", 3832, 180.0, -17.0, 255, 784.0, true},
        // Polar stereographic rasters near the poles (not around them).
        {"arctic", 3413, -45.0, 80.0, 400, 1000.0, false},
        {"antarctic", 3031, 60.0, -75.0, 200, 2000.0, false},
        // An ordinary projected raster, for comparison.
        {"transverse mercator", 32633, 15.0, 45.0, 120, 100.0, false},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(std::string(c.name) + ".tif");
        const ProjectedField field = writeProjected(path, c.epsg, c.longitude, c.latitude, c.size, c.pixel);
        auto source = GdalRasterSource::openElevation(path, tiles(128));
        const RasterSourceDescriptor& descriptor = source->getDescriptor();
        ASSERT_TRUE(source->getRaster().isWarped());

        // A valid grid of longitudes and latitudes, crossing the antimeridian past 180.
        EXPECT_GE(descriptor.south, -90.0);
        EXPECT_LE(descriptor.north, 90.0);
        EXPECT_GE(descriptor.west, -360.0);
        EXPECT_LE(descriptor.east, 360.0);
        EXPECT_LE(descriptor.east - descriptor.west, 360.0);
        EXPECT_EQ(descriptor.west < 180.0 && descriptor.east > 180.0, c.acrossAntimeridian)
            << descriptor.west << " to " << descriptor.east;

        // About the raster's own resolution: a pixel's metres in degrees of latitude.
        const PyramidLevel& finest = source->getPyramid().getLevel(descriptor.levelCount - 1);
        // One degree of latitude is about 111195 m on this sphere, so a 1000 m pixel is about
        // 0.009 degrees. The grid's step may differ from that by up to a factor of two either way,
        // since projections stretch distances.
        const double ownLatitudeStep = c.pixel / (6371008.8 * M_PI / 180.0);
        EXPECT_GT(finest.postDeltaLatitude, ownLatitudeStep / 2);
        EXPECT_LT(finest.postDeltaLatitude, ownLatitudeStep * 2);

        // Every post well inside the raster holds the field where GDAL projects it.
        PointProjector projector(c.epsg);
        // The same corner as in writeProjected; if the two differed, the margin test below would
        // select the wrong posts.
        const double west = field.centreX - 0.5 * c.size * c.pixel, north = field.centreY + 0.5 * c.size * c.pixel;
        int checked = 0;
        forEachPostOf(*source, finest.level, [&](double longitude, double latitude, const TileData& tile, size_t i) {
            double x, y;
            projector.project(longitude, latitude, x, y);
            // Position in pixels from the north-west corner, with whole numbers on pixel edges.
            // Rows count down from the north, so y is subtracted from it.
            const double column = (x - west) / c.pixel, row = (north - y) / c.pixel;
            // The warper widens its kernel where it shrinks the raster, so the edge's pixels
            // are left out.
            if (column > 8 && row > 8 && column < c.size - 8 && row < c.size - 8) {
                ++checked;
                // The field changes by about 0.0022 per metre along its steepest direction, so
                // this allows roughly a quarter of a pixel of displacement plus 0.01 for rounding.
                // For 1000 m pixels that is 0.635.
                ASSERT_NEAR(heightOf(tile, i), field.value(x, y), 0.25 * c.pixel * 0.0025 + 0.01)
                    << longitude << ", " << latitude << " pixel " << column << ", " << row;
            }
        });
        // Most of the raster's pixels have a post in the grid (not a few posts over a strip).
        EXPECT_GT(checked, c.size * c.size / 2);
    }
}

TEST(GeographicData, RastersAroundAPoleAreRefusedWithTheReason)
{
    struct Case
    {
        int epsg;
        double latitude;
        const char* message;
    };
    const Case cases[] = {{3413, 90.0, "contains the North Pole"}, {3031, -90.0, "contains the South Pole"}};
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string path = folder.file("pole.tif");
        // A 400 km square centred on the pole itself, so the pole lies well inside. The longitude
        // has no effect there. Both cases reuse one file name, the second replacing the first.
        writeProjected(path, c.epsg, 0.0, c.latitude, 100, 4000.0);
        try {
            // The refusal has to come from opening, before any tile is read. An exception of
            // another type is not caught here and fails the test.
            GdalRasterSource::openElevation(path, tiles(64));
            ADD_FAILURE() << "opened";
        } catch (const HostError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(GeographicData, ScaledIntegerHeightsAreTheirValues)
{
    // Decimetres above 500 m below the datum, 0 for no-data: stored 20000 is 1500 m, stored 5000
    // is sea level, which must stay a height and not become no-data.
    TemporaryFolder folder;
    // At 24 by 20 pixels the raster fits in one tile of 32 posts, so level 0 is also full
    // resolution and each post can be compared with one pixel.
    TestRaster raster = makeElevation(24, 20, 5.0, 47.0, 0.01);
    raster.type = "UInt16";
    raster.scale = 0.1;
    raster.offset = -500.0;
    raster.noData = 0;
    for (size_t i = 0; i < raster.pixels.size(); ++i) {
        // The no-data test comes first, so pixel 35, a multiple of both 7 and 5, is no-data. The
        // highest value, 20479, fits in 16 unsigned bits.
        raster.pixels[i] = i % 7 == 0 ? 0.0 : i % 5 == 0 ? 5000.0 : 20000.0 + double(i);
    }
    const std::string path = folder.file("scaled.tif");
    writeGeoTiff(path, raster);

    auto source = GdalRasterSource::openElevation(path, tiles(32));
    const RasterSourceDescriptor& descriptor = source->getDescriptor();
    // The no-data value is scaled like the heights: 0 * 0.1 - 500 = -500.
    EXPECT_FLOAT_EQ(descriptor.noData, -500.0f);
    TileData tile;
    source->createReader()->readTile(0, 0, 0, tile);
    ASSERT_NE(tile.loadData.texels, nullptr);
    for (int row = 0; row < raster.height; ++row) {
        for (int column = 0; column < raster.width; ++column) {
            // Tile rows start in the south and raster rows in the north, so the row is flipped.
            const double stored = raster.pixel(column, raster.height - 1 - row);
            const float expected = stored == 0 ? -500.0f : static_cast<float>(stored * 0.1 - 500.0);
            // The stride is the tile's 32 posts, not the raster's 24 columns.
            ASSERT_FLOAT_EQ(heightOf(tile, size_t(row) * 32 + size_t(column)), expected) << column << ", " << row;
        }
    }
    // The minimum is the sea-level posts' 0; a result of -500 would mean no-data had been counted
    // as a height.
    EXPECT_FLOAT_EQ(tile.loadData.minimum, 0.0f);
    // The last pixel, number 479, is neither no-data nor sea level, so it holds the maximum: 1500
    // + 47.9 = 1547.9.
    EXPECT_NEAR(tile.loadData.maximum, 1500.0 + 0.1 * (raster.pixels.size() - 1), 1e-3);
}

TEST(GeographicData, ImageryMasksAndNoDataAreTransparent)
{
    struct Case
    {
        const char* name;
        bool mask;
        bool noData;
    };
    const Case cases[] = {{"internal mask", true, false}, {"no-data 0", false, true}, {"neither", false, false}};
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRaster raster;
        raster.width = 16;
        raster.height = 12;
        raster.bands = 3;
        raster.bytes = true;
        double transform[6] = {10.0, 0.1, 0, 50.0, 0, -0.1};
        std::copy(transform, transform + 6, raster.geoTransform);
        for (int row = 0; row < raster.height; ++row) {
            for (int column = 0; column < raster.width; ++column) {
                // Black pixels in the western quarter; elsewhere one channel may be 0, which is
                // not no-data as long as another is not.
                const bool black = column < 4;
                // Bands are interleaved pixel by pixel. Outside the black quarter the second
                // channel is at least 80, so those pixels never match no-data in every channel.
                raster.pixels.insert(raster.pixels.end(),
                                     {black ? 0.0 : 0.0, black ? 0.0 : 80.0 + row, black ? 0.0 : 10.0 * column});
                if (c.mask) {
                    // One mask value per pixel, not per band: 0 hides the three northern rows and
                    // 255 shows the rest.
                    raster.mask.push_back(row < 3 ? 0 : 255);
                }
            }
        }
        if (c.noData) {
            raster.noData = 0;
        }
        const std::string path = folder.file("imagery.tif");
        writeGeoTiff(path, raster);

        auto source = GdalRasterSource::openImagery(path, tiles(16));
        TileData tile;
        // The last level is the finest, where posts and pixels correspond one to one.
        source->createReader()->readTile(source->getDescriptor().levelCount - 1, 0, 0, tile);
        for (int row = 0; row < raster.height; ++row) {
            for (int column = 0; column < raster.width; ++column) {
                const int northRow = raster.height - 1 - row;
                // With a mask, the black columns stay opaque below the hidden rows. With neither
                // mask nor no-data, black is an ordinary colour and nothing is transparent.
                const bool missing = c.mask ? northRow < 3 : c.noData ? column < 4 : false;
                // Four bytes per texel, alpha last, with a stride of 16 texels.
                const uint8_t* texel = tile.texels.data() + (size_t(row) * 16 + size_t(column)) * 4;
                ASSERT_EQ(texel[3], missing ? 0 : 255) << column << ", " << row;
                // The colour under a transparent texel is left unchecked.
                if (!missing) {
                    ASSERT_EQ(texel[1], int(raster.pixel(column, northRow, 1))) << column << ", " << row;
                }
            }
        }
        std::filesystem::remove(path);
        // The cases share one file name, so a mask file left beside it would apply to the next
        // case's raster. Removing a file that does not exist is not an error.
        std::filesystem::remove(path + ".msk");
    }
}

TEST(GeographicData, AuxiliaryFilesAreReadAndNoneIsWritten)
{
    // A JPEG placed by a world file, with its coordinate system in an .aux.xml beside it.
    TemporaryFolder folder;
    // This test calls GDAL directly before opening any source, and drivers can be looked up by
    // name only once registered.
    GDALAllRegister();
    // GDAL's JPEG driver can only copy an existing dataset, so the image is first built in memory.
    GDALDatasetH memory = GDALCreate(GDALGetDriverByName("MEM"), "", 64, 48, 3, GDT_Byte, nullptr);
    double transform[6] = {7.0, 0.01, 0, 46.0, 0, -0.01};
    GDALSetGeoTransform(memory, transform);
    std::vector<uint8_t> pixels(64 * 48, 120);
    for (int band = 1; band <= 3; ++band) {
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(memory, band), GF_Write, 0, 0, 64, 48, pixels.data(), 64, 48, GDT_Byte,
                               0, 0),
                  CE_None);
    }
    const std::string path = folder.file("photo.jpg");
    const char* options[] = {"WORLDFILE=YES", nullptr};
    GDALDatasetH jpeg = GDALCreateCopy(GDALGetDriverByName("JPEG"), path.c_str(), memory, FALSE,
                                       const_cast<char**>(options), nullptr, nullptr);
    ASSERT_NE(jpeg, nullptr);
    // Closing finishes the JPEG and its side files. It comes before the .aux.xml is written, so
    // nothing GDAL does on closing can replace that text.
    GDALClose(jpeg);
    GDALClose(memory);
    // The text has a coordinate system but no transform, so the position can come only from the
    // world file. The axis mapping says the data is longitude first, although EPSG:4326 puts
    // latitude first. The temporary stream closes at the end of the statement, so the file is
    // complete before it is read.
    std::ofstream(path + ".aux.xml")
        << "<PAMDataset>\n  <SRS dataAxisToSRSAxisMapping=\"2,1\">GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID["
           "\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],"
           "AUTHORITY[\"EPSG\",\"4326\"]]</SRS>\n</PAMDataset>\n";
    ASSERT_TRUE(std::filesystem::exists(folder.file("photo.wld")));
    // Taken after all the inputs exist, so any later difference comes from opening or reading the
    // source.
    const std::set<std::string> before = filesIn(folder);
    const std::string auxiliary = readFile(path + ".aux.xml");

    {
        auto source = GdalRasterSource::openImagery(path, tiles(32));
        const RasterSourceDescriptor& descriptor = source->getDescriptor();
        // The first post is the centre of the westernmost pixel: 7.0 plus half of 0.01.
        EXPECT_NEAR(descriptor.west, 7.005, 1e-9);
        EXPECT_NEAR(descriptor.north, 46.0, 1e-9);
        // Reads from every level, so a side file written while making a coarse one would show up
        // too.
        for (int level = 0; level < descriptor.levelCount; ++level) {
            TileData tile;
            source->createReader()->readTile(level, 0, 0, tile);
            EXPECT_NE(tile.loadData.texels, nullptr);
        }
    }
    // Compared after the source is destroyed at the end of the block, so files written on closing
    // are caught as well.
    EXPECT_EQ(filesIn(folder), before);
    // The name comparison would miss an auxiliary file rewritten in place, so its contents are
    // compared too.
    EXPECT_EQ(readFile(path + ".aux.xml"), auxiliary);
}

TEST(GeographicData, DamagedFilesSayWhatIsWrong)
{
    TemporaryFolder folder;
    TestRaster raster = makeElevation(200, 150, 5.0, 47.0, 0.01);
    const std::string whole = folder.file("whole.tif");
    writeGeoTiff(whole, raster);
    const std::string bytes = readFile(whole);
    // Binary mode keeps newline bytes from being translated, so the cut is the only damage.
    std::ofstream(folder.file("truncated.tif"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::string noise(4096, '\0');
    for (size_t i = 0; i < noise.size(); ++i) {
        // A fixed formula instead of a random generator, so every run tests the same bytes.
        noise[i] = char((i * 2654435761u) >> 13);
    }
    std::ofstream(folder.file("noise.tif"), std::ios::binary) << noise;
    std::ofstream(folder.file("empty.tif"), std::ios::binary).flush();
    // A folder with a raster's name, since the path alone does not show that it is not a file.
    std::filesystem::create_directories(folder.file("folder.tif"));

    struct Case
    {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"truncated.tif", "truncated.tif: read failed ("},
        {"noise.tif", "noise.tif: is not in a raster format GDAL reads"},
        {"empty.tif", "empty.tif: the file is empty (0 bytes)"},
        {"folder.tif", "folder.tif: is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            GdalRasterSource::openElevation(folder.file(c.file), tiles(64));
            ADD_FAILURE() << "opened";
        } catch (const HostError& error) {
            const std::string message = error.what();
            // Matches a part of the message, so the text GDAL supplies after "read failed (" may
            // vary between versions.
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_EQ(message.find("unknown error"), std::string::npos) << message;
            // A damaged file must not be reported as a valid raster that merely holds no data.
            EXPECT_EQ(message.find("empty (every pixel"), std::string::npos) << message;
        }
    }
}

TEST(GeographicData, CoarseTilesOfLargeRastersKeepTheDocumentedMeans)
{
    // Large enough that the coarsest tile is read in several strips of rows: its posts must be
    // the same area-weighted means as when read in one piece, no-data left out.
    TemporaryFolder folder;
    TestRaster raster = makeElevation(2100, 2050, 5.0, 47.0, 0.001);
    raster.type = "Int16";
    raster.noData = -32768;
    for (size_t i = 0; i < raster.pixels.size(); ++i) {
        // Rounded because the file stores integers: the expected means are computed from these
        // pixels and must start from the values the file holds. One pixel in 97 is no-data, so
        // gaps are scattered through the blocks being averaged.
        raster.pixels[i] = i % 97 == 0 ? -32768.0 : std::round(raster.pixels[i]);
    }
    const std::string path = folder.file("large.tif");
    writeGeoTiff(path, raster);

    auto source = GdalRasterSource::openElevation(path, tiles(64));
    const int levels = source->getDescriptor().levelCount;
    // Six levels would cover only 64 * 32 = 2048 pixels, fewer than the 2100 columns; a seventh
    // covers 4096.
    ASSERT_EQ(levels, 7);
    // Each level halves the resolution, so a post of the coarsest one spans 2^6 = 64 pixels each
    // way.
    const int64_t scale = int64_t(1) << (levels - 1);
    TileData tile;
    source->createReader()->readTile(0, 0, 0, tile);
    ASSERT_NE(tile.loadData.texels, nullptr);
    for (int row = 0; row < 64; ++row) {
        for (int column = 0; column < 64; ++column) {
            const double expected = documentedElevation(raster, scale, column, row);
            const float value = heightOf(tile, size_t(row) * 64 + size_t(column));
            // NaN marks a post with no height to average, which the tile must hold as the no-data
            // value. It needs its own branch because a comparison with NaN never succeeds.
            if (std::isnan(expected)) {
                ASSERT_EQ(value, -32768.0f) << column << ", " << row;
            } else {
                ASSERT_NEAR(value, expected, 1e-3) << column << ", " << row;
            }
        }
    }
}
