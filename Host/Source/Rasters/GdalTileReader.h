#pragma once

#include "CellSumGrid.h"
#include "GeographicRaster.h"
#include "PixelSums.h"
#include "TileReader.h"
#include "TileSource.h"

#include <memory>
#include <vector>

namespace Varn::Host
{
/// Reads the tiles of a GdalRasterSource on one loader thread, through handles of its own.
///
/// Post p of a level with s = 2^(finest level - level) lies on the centre of pixel p·s. The finest
/// level (s = 1) copies pixels. A coarser post is the area-weighted mean of the pixels under a
/// square of side s pixels centred on the post: the pixels strictly inside weigh 1, those whose
/// centres lie on the square's edge weigh 1/2 (1/4 at its corners). Elevation leaves no-data pixels
/// out of the mean; imagery weights each colour by its alpha. Pixels beyond the raster take no
/// part, and posts beyond the raster's last pixel centres (the pyramid is rounded up to whole tiles
/// east and north) are no-data (transparent for imagery).
///
/// With a cell grid, the posts of the levels it covers are summed from its cells (read once for
/// every reader of the source) rather than from the pixels.
class GdalTileReader : public TileReader
{
public:
    GdalTileReader(GeographicRaster opened, SourceRole sourceRole, const RasterSourceDescriptor& descriptor,
                   std::shared_ptr<CellSumGrid> cellSums = nullptr);

    void readTile(int level, int x, int y, TileData& tile) override;

    /// The posts that a pixel contributes to when posts lie on every `scale`-th pixel: the
    /// nearest post with weight 1, or the two posts it lies halfway between with weight 1/2 each.
    struct PostContribution
    {
        int64_t post[2];
        double weight[2];
        int count;
    };

private:
    bool isElevation() const { return role == SourceRole::Elevation; }
    /// Where a tile's posts and pixels lie: the posts' scale in pixels, the raster's rows, the
    /// pixel columns read, and the tile's posts that lie on pixel centres.
    struct TileSpan
    {
        int64_t scale, height, firstColumn, columns;
        int64_t firstPostX, lastPostX, firstPostY, lastPostY, postColumns;
    };
    /// What reading rows of a tile works with: the read buffer, the sums of one row and those of
    /// the tile's posts (the weight, then one per channel). Kept between tiles.
    struct Strip
    {
        std::vector<float> pixels;
        std::vector<double> rowSums;
        std::vector<double> sums;
    };
    void readRows(const TileSpan& span, int64_t firstRow, int64_t lastRow);
    void accumulateRow(std::vector<double>& rowSums, const float* pixels, int64_t columns, int64_t firstPost,
                       int64_t lastPost) const;
    void writeTile(int64_t postColumns, int64_t postRows, TileData& tile) const;

    GeographicRaster raster;
    SourceRole role;
    int levelCount;
    int postsPerTileX;
    int postsPerTileY;
    uint16_t format;
    float noData;
    PixelSums pixelSums;
    // Floats per pixel in the read buffer (1 for elevation, 4 for RGBA imagery) and sums per post
    // (the weight, then one per channel).
    int channels;
    int sumsPerPost;
    std::shared_ptr<CellSumGrid> cells;
    // Scratch storage kept between tiles.
    std::vector<PostContribution> columnContributions;
    Strip strip;
};
} // namespace Varn::Host
