// What the levels command writes: textures unrolled from their toroidal origin, GeoTIFFs whose
// pixel centres sit on the posts, and the contact sheet.

#include "host/HostTestRasters.h"

#include <Output/ContactSheet.h>
#include <Output/GeoTiffWriter.h>
#include <Rasters/GdalRasterSource.h>
#include <Session/LevelImage.h>
#include <cmath>
#include <gdal.h>
#include <gtest/gtest.h>

using namespace Varn::Host;
using namespace Varn::HostTest;

namespace
{
LevelImage elevationImage(int width, int height)
{
    LevelImage image;
    image.width = width;
    image.height = height;
    image.firstLongitude = 10.25;
    image.firstLatitude = -3.5;
    image.postDeltaLongitude = 0.5;
    image.postDeltaLatitude = 0.25;
    image.noData = NAN;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            image.heights.push_back(float(row * 100 + column));
        }
    }
    image.heights[1] = NAN;
    return image;
}
} // namespace

TEST(LevelOutput, UnrollStartsAtTheOriginAndWraps)
{
    // A 4 x 3 texture whose texel (x, y) holds 10 * y + x.
    std::vector<uint8_t> texture;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            texture.push_back(uint8_t(10 * y + x));
        }
    }
    for (auto [originX, originY] : {std::pair{0, 0}, std::pair{1, 2}, std::pair{3, 1}}) {
        SCOPED_TRACE(testing::Message() << "origin " << originX << ", " << originY);
        std::vector<uint8_t> level(texture.size());
        LevelImage::unroll(texture.data(), 4, 3, 1, originX, originY, level.data());
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(level[size_t(j * 4 + i)], 10 * ((originY + j) % 3) + (originX + i) % 4) << i << ", " << j;
            }
        }
    }

    // Texels of several bytes move whole.
    std::vector<uint8_t> wide = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> unrolled(6);
    LevelImage::unroll(wide.data(), 3, 1, 2, 2, 0, unrolled.data());
    EXPECT_EQ(unrolled, (std::vector<uint8_t>{5, 6, 1, 2, 3, 4}));
}

TEST(LevelOutput, GeoTiffPixelCentresSitOnThePosts)
{
    TemporaryFolder folder;
    LevelImage elevation = elevationImage(5, 4);
    GeoTiffWriter::writeElevation(folder.file("elevation.tif"), elevation);

    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(folder.file("elevation.tif").c_str(), GA_ReadOnly);
    ASSERT_NE(dataset, nullptr);
    double transform[6];
    ASSERT_EQ(GDALGetGeoTransform(dataset, transform), CE_None);
    // Centre of the south-western pixel (column 0, last row) = post (0, 0).
    EXPECT_DOUBLE_EQ(transform[0] + 0.5 * transform[1], 10.25);
    EXPECT_DOUBLE_EQ(transform[3] + 3.5 * transform[5], -3.5);
    EXPECT_DOUBLE_EQ(transform[1], 0.5);
    EXPECT_DOUBLE_EQ(transform[5], -0.25);
    std::vector<float> pixels(20);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Read, 0, 0, 5, 4, pixels.data(), 5, 4, GDT_Float32, 0, 0),
              CE_None);
    int hasNoData = 0;
    EXPECT_TRUE(std::isnan(GDALGetRasterNoDataValue(GDALGetRasterBand(dataset, 1), &hasNoData)));
    EXPECT_TRUE(hasNoData);
    GDALClose(dataset);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 5; ++column) {
            float expected = elevation.heightAt(column, 3 - row);
            float actual = pixels[size_t(row * 5 + column)];
            EXPECT_TRUE(std::isnan(expected) ? std::isnan(actual) : actual == expected) << column << ", " << row;
        }
    }

    // Read back as a source, the file's posts are the image's posts.
    auto source = GdalRasterSource::openElevation(folder.file("elevation.tif"), SourceSettings());
    EXPECT_DOUBLE_EQ(source->getDescriptor().west, 10.25);
    EXPECT_DOUBLE_EQ(source->getDescriptor().south, -3.5);

    LevelImage imagery = elevation;
    imagery.channels = 4;
    for (int i = 0; i < 20; ++i) {
        imagery.colours.insert(imagery.colours.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), uint8_t(200 + i)});
    }
    GeoTiffWriter::writeImagery(folder.file("imagery.tif"), imagery);
    dataset = GDALOpen(folder.file("imagery.tif").c_str(), GA_ReadOnly);
    ASSERT_NE(dataset, nullptr);
    ASSERT_EQ(GDALGetRasterCount(dataset), 4);
    EXPECT_EQ(GDALGetRasterColorInterpretation(GDALGetRasterBand(dataset, 4)), GCI_AlphaBand);
    std::vector<uint8_t> colours(80);
    int bandMap[4] = {1, 2, 3, 4};
    ASSERT_EQ(GDALDatasetRasterIO(dataset, GF_Read, 0, 0, 5, 4, colours.data(), 5, 4, GDT_Byte, 4, bandMap, 4, 20, 1),
              CE_None);
    GDALClose(dataset);
    // The northern row of the file is the image's last row.
    EXPECT_EQ(colours[0], 15);
    EXPECT_EQ(colours[3], 215);
    EXPECT_EQ(colours[79], 204);
}

TEST(LevelOutput, ContactSheetShowsEveryLevelSideBySide)
{
    LevelImage slope = elevationImage(6, 5);
    LevelImage flat = elevationImage(3, 3);
    std::fill(flat.heights.begin(), flat.heights.end(), 500.0f);
    // The flat level's middle post came from a tile that failed to load.
    flat.failed.assign(9, 0);
    flat.failed[4] = 1;
    LevelImage imagery;
    imagery.width = 2;
    imagery.height = 2;
    imagery.channels = 4;
    imagery.colours = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0};
    LevelImage wide = imagery;
    wide.width = 1;
    wide.height = 1;
    wide.colours = {9, 9, 9, 255};

    ContactSheet sheet;
    sheet.addRow({&slope, &flat}, true, {"base 0.5\xb0", "L0 0.25\xb0"});
    sheet.addRow({&imagery, &wide}, false);
    const int gap = ContactSheet::Gap;
    const int label = ContactSheet::LabelHeight;
    EXPECT_EQ(sheet.getWidth(), gap + 6 + gap + 3 + gap);
    EXPECT_EQ(sheet.getHeight(), gap + label + 5 + gap + label + 2 + gap);
    std::vector<uint8_t> pixels = sheet.render();
    auto pixel = [&](int x, int y) { return pixels.data() + (size_t(y) * size_t(sheet.getWidth()) + size_t(x)) * 3; };
    const int elevationTop = gap + label;

    // Flat ground has one colour, but for the failed post, which is neither it nor the black of
    // no-data; the no-data post of the slope (column 1, southern row) is black.
    const uint8_t* flatFirst = pixel(2 * gap + 6, elevationTop);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            const uint8_t* here = pixel(2 * gap + 6 + x, elevationTop + y);
            if (x == 1 && y == 1) {
                EXPECT_TRUE(std::equal(here, here + 3, ContactSheet::Failed) || here[0] + here[1] + here[2] == 0);
                EXPECT_FALSE(std::equal(flatFirst, flatFirst + 3, here));
            } else {
                EXPECT_TRUE(std::equal(flatFirst, flatFirst + 3, here));
            }
        }
    }
    EXPECT_TRUE(std::equal(ContactSheet::Failed, ContactSheet::Failed + 3, pixel(2 * gap + 6 + 1, elevationTop + 1)));
    const uint8_t* missing = pixel(gap + 1, elevationTop + 4);
    EXPECT_EQ(missing[0] + missing[1] + missing[2], 0);

    // A labelled cell has text in the strip above it; an unlabelled row has none.
    auto labelPixels = [&](int left, int right, int top) {
        int lit = 0;
        for (int y = top; y < top + label; ++y) {
            for (int x = left; x < right; ++x) {
                lit += pixel(x, y)[0] > 200;
            }
        }
        return lit;
    };
    EXPECT_GT(labelPixels(gap, gap + 6, gap), 0);
    // A label longer than its cell is cut at the cell's edge.
    EXPECT_EQ(labelPixels(gap + 6, 2 * gap + 6, gap), 0);
    EXPECT_EQ(labelPixels(0, sheet.getWidth(), elevationTop + 5 + gap), 0);

    // Imagery north up: its southern row (red, green) is the cell's lower row; transparent shows
    // the background. The second imagery cell starts where the second elevation cell does.
    int imageryTop = elevationTop + 5 + gap + label;
    EXPECT_EQ(pixel(gap, imageryTop + 1)[0], 255);
    EXPECT_EQ(pixel(gap + 1, imageryTop + 1)[1], 255);
    EXPECT_EQ(pixel(gap, imageryTop)[2], 255);
    EXPECT_EQ(pixel(gap + 1, imageryTop)[0], 40);
    EXPECT_EQ(pixel(2 * gap + 6, imageryTop)[0], 9);

    TemporaryFolder folder;
    sheet.writePng(folder.file("sheet.png"));
    GDALAllRegister();
    GDALDatasetH png = GDALOpen(folder.file("sheet.png").c_str(), GA_ReadOnly);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(GDALGetRasterXSize(png), sheet.getWidth());
    EXPECT_EQ(GDALGetRasterYSize(png), sheet.getHeight());
    GDALClose(png);
}
