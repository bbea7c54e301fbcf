// The built-in terrain: deep, with land and sea, and the same landscape on every level.

#include <Rasters/FractalTerrain.h>
#include <Rasters/ProceduralElevationSource.h>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace Varn;
using namespace Varn::Host;

namespace
{
const float* heights(const TileData& tile)
{
    return reinterpret_cast<const float*>(tile.texels.data());
}
} // namespace

TEST(ProceduralElevationSource, CoversItsRegionInSixteenLevelsOfLandAndSea)
{
    auto source = ProceduralElevationSource::create(SourceSettings());
    const TilePyramid& pyramid = source->getPyramid();
    ASSERT_GE(pyramid.getLevelCount(), 16);
    EXPECT_EQ(pyramid.getLevel(0).tilesX, 2);
    EXPECT_EQ(pyramid.getLevel(15).tilesX, 65536);
    EXPECT_LT(pyramid.getLevel(15).postDeltaLongitude, 1e-6);

    std::unique_ptr<TileReader> reader = source->createReader();
    int land = 0, sea = 0;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            TileData tile;
            reader->readTile(0, x, y, tile);
            ASSERT_TRUE(tile.loadData.flags & TileHasRange);
            for (int i = 0; i < 256 * 256; ++i) {
                float height = heights(tile)[i];
                ASSERT_TRUE(std::isfinite(height));
                ASSERT_GE(height, tile.loadData.minimum);
                ASSERT_LE(height, tile.loadData.maximum);
                (height < 0 ? sea : land) += 1;
            }
        }
    }
    // Neither land nor sea is a sliver.
    EXPECT_GT(land, 4 * 65536 / 5);
    EXPECT_GT(sea, 4 * 65536 / 10);
}

TEST(ProceduralElevationSource, TilesAreComputedIndependentlyAndAgreeAcrossLevels)
{
    auto source = ProceduralElevationSource::create(SourceSettings());
    std::unique_ptr<TileReader> first = source->createReader();
    std::unique_ptr<TileReader> second = source->createReader();

    // Coarse tile (level, x, y) and the finer tile holding its south-western quarter: every
    // second post of the finer tile lies on a post of the coarser one.
    struct Case
    {
        int level, x, y;
    };
    for (Case c : {Case{0, 1, 0}, Case{6, 40, 77}, Case{14, 9000, 12000}}) {
        SCOPED_TRACE(testing::Message() << "level " << c.level);
        TileData coarse, again, fine;
        first->readTile(c.level, c.x, c.y, coarse);
        second->readTile(c.level, c.x, c.y, again);
        ASSERT_EQ(coarse.texels, again.texels);
        second->readTile(c.level + 1, 2 * c.x, 2 * c.y, fine);

        const PyramidLevel& level = source->getPyramid().getLevel(c.level);
        int coarseOctaves = FractalTerrain::octavesForSpacing(level.postDeltaLongitude);
        int fineOctaves = FractalTerrain::octavesForSpacing(level.postDeltaLongitude / 2);
        // The finer level adds at most one octave, of amplitude 2^-octave; its ridged term is
        // within 1.5 of zero, scaled by at most 5500 m and 1.6 under the sea.
        double tolerance = fineOctaves > coarseOctaves ? 1.5 * 5500.0 * 1.6 * std::ldexp(1.0, -coarseOctaves) : 0.0;
        double largest = 0;
        for (int row = 0; row < 128; ++row) {
            for (int column = 0; column < 128; ++column) {
                double difference = heights(coarse)[row * 256 + column] - heights(fine)[2 * row * 256 + 2 * column];
                largest = std::max(largest, std::fabs(difference));
            }
        }
        EXPECT_LE(largest, tolerance + 1e-3);
    }
}

// The grid evaluation gives heightAt's value bit for bit at every post, with every octave count a
// level can have, on grids whose width is not a multiple of the eight posts computed together,
// west and south of the origin and far from it.
TEST(ProceduralElevationSource, TheGridEvaluationGivesTheHeightAtEveryPostExactly)
{
    struct Case
    {
        double west, south, spacing;
        int columns, rows, octaves;
    };
    const Case cases[] = {
        {-3.7, 41.2, 0.013, 19, 5, 0},
        {-3.7, 41.2, 0.013, 19, 5, 1},
        {-3.7, 41.2, 0.013, 19, 5, 3},
        {-3.7, 41.2, 0.013, 19, 5, 4},
        {-179.9, -89.5, 1.0 / 4096, 37, 6, 12},
        {12.25, -0.5, 1.0 / 65536, 64, 3, FractalTerrain::MaxOctaves},
        {151.0, 33.3, 0.7, 8, 8, 2},
        {0.0, 0.0, 1e-7, 1, 1, FractalTerrain::MaxOctaves},
    };
    for (uint32_t seed : {1u, 977u}) {
        const FractalTerrain terrain(seed);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << c.columns << " x " << c.rows << " at ("
                                            << c.west << ", " << c.south << "), " << c.octaves << " octaves");
            std::vector<double> longitudes, latitudes;
            for (int column = 0; column < c.columns; ++column)
                longitudes.push_back(c.west + column * c.spacing);
            for (int row = 0; row < c.rows; ++row)
                latitudes.push_back(c.south + row * c.spacing);
            std::vector<float> grid(size_t(c.columns) * size_t(c.rows), -1.0f);
            terrain.heightsOnGrid(longitudes.data(), c.columns, latitudes.data(), c.rows, c.octaves, grid.data());
            for (int row = 0; row < c.rows; ++row) {
                for (int column = 0; column < c.columns; ++column) {
                    const float expected =
                        terrain.heightAt(longitudes[size_t(column)], latitudes[size_t(row)], c.octaves);
                    const float actual = grid[size_t(row) * size_t(c.columns) + size_t(column)];
                    ASSERT_EQ(std::memcmp(&expected, &actual, sizeof(float)), 0)
                        << "post " << column << ", " << row << ": " << actual << " instead of " << expected;
                }
            }
        }
    }
}
