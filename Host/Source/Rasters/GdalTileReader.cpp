/*
 * Turns one tile request into texels by averaging raster pixels around each post. readTile works
 * out which posts and pixels the tile covers, then gathers weighted sums per post, either from the
 * shared cell sums or by passing the pixel rows through readRows and accumulateRow. writeTile
 * divides those sums into heights or colours, so it must run after the sums are complete. The
 * strip buffers and column contributions are overwritten by each call, so one reader serves one
 * tile at a time.
 */
#include "GdalTileReader.h"

#include "Common/HostError.h"

#include <Varn/Rendering/Format.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Varn::Host
{
namespace
{
// Floats read from the raster in one call: the reader's buffer, 4 MiB per loader thread whatever
// the raster's size (a coarse tile of a large raster is read in strips of rows).
constexpr int64_t ReadChunkFloats = int64_t(1) << 20;

using PostContribution = GdalTileReader::PostContribution;

// Indices are absolute and count from the raster's west or south edge, and the same rule serves
// columns and rows. With scale 4, pixel 5 goes to post 1, pixel 7 to post 2, and pixel 6 is split
// between posts 1 and 2. The result may name a post outside the tile or the raster, so callers
// must check it.
PostContribution contributionOf(int64_t index, int64_t scale)
{
    // At scale 1 half would be 0 and every remainder 0, so without this case each pixel would be
    // taken for a tie and blurred into its neighbour.
    if (scale == 1) {
        return {{index, 0}, {1.0, 0}, 1};
    }
    int64_t half = scale / 2;
    int64_t post = index / scale;
    int64_t remainder = index % scale;
    if (remainder < half) {
        return {{post, 0}, {1.0, 0}, 1};
    }
    if (remainder > half) {
        return {{post + 1, 0}, {1.0, 0}, 1};
    }
    return {{post, post + 1}, {0.5, 0.5}, 2};
}
} // namespace

// The initialisers of channels and sumsPerPost call pixelSums, so pixelSums must stay declared
// before them in the class.
GdalTileReader::GdalTileReader(GeographicRaster opened, SourceRole sourceRole, const RasterSourceDescriptor& descriptor,
                               std::shared_ptr<CellSumGrid> cellSums)
    : raster(std::move(opened)), role(sourceRole), levelCount(descriptor.levelCount),
      postsPerTileX(descriptor.longitudePostsPerTile), postsPerTileY(descriptor.latitudePostsPerTile),
      format(descriptor.format),
      noData(descriptor.noData), pixelSums{sourceRole == SourceRole::Elevation, descriptor.noData},
      channels(pixelSums.channels()), sumsPerPost(pixelSums.sumsPerPost()), cells(std::move(cellSums))
{
}

void GdalTileReader::readTile(int level, int x, int y, TileData& tile)
{
    // Besides rejecting bad requests, this keeps the shift below from going negative.
    if (level < 0 || level >= levelCount || x < 0 || y < 0) {
        throw HostError(raster.getDriverName() + " source has no tile (" + std::to_string(level) + ", " +
                        std::to_string(x) + ", " + std::to_string(y) + ")");
    }
    // With 5 levels, level 4 has scale 1 and level 2 has scale 4.
    const int64_t scale = int64_t(1) << (levelCount - 1 - level);
    const int64_t width = raster.getWidth();
    const int64_t height = raster.getHeight();
    const int64_t firstPostX = int64_t(x) * postsPerTileX;
    const int64_t firstPostY = int64_t(y) * postsPerTileY;
    // Posts whose location lies on a pixel centre of the raster.
    const int64_t lastPostX = std::min(firstPostX + postsPerTileX - 1, (width - 1) / scale);
    const int64_t lastPostY = std::min(firstPostY + postsPerTileY - 1, (height - 1) / scale);
    // A tile wholly beyond the raster has its last post before its first; the clamp makes that
    // zero columns, and the tile is still written, filled with no-data or transparency.
    const int64_t postColumns = std::max<int64_t>(0, lastPostX - firstPostX + 1);
    const int64_t postRows = std::max<int64_t>(0, lastPostY - firstPostY + 1);

    // readRows adds into these sums, so those of the previous tile must be cleared first.
    strip.sums.assign(static_cast<size_t>(postColumns * postRows * sumsPerPost), 0.0);
    if (postColumns > 0 && postRows > 0 && cells && cells->covers(scale)) {
        cells->sumPosts(raster, scale, firstPostX, firstPostY, postColumns, postRows, strip.sums.data());
    } else if (postColumns > 0 && postRows > 0) {
        const int64_t half = scale / 2;
        // The pixel window reaches half a post spacing past the outer posts, edges included. At
        // scale 4, post 10 takes columns 38 to 42, where 38 and 42 count half, for a total weight
        // of 4.
        const int64_t firstColumn = std::max<int64_t>(0, firstPostX * scale - half);
        const int64_t lastColumn = std::min(width - 1, lastPostX * scale + half);
        // Rows counted from the south, as posts are.
        const int64_t firstRow = std::max<int64_t>(0, firstPostY * scale - half);
        const int64_t lastRow = std::min(height - 1, lastPostY * scale + half);
        const int64_t columns = lastColumn - firstColumn + 1;
        // Which posts each column feeds is the same on every row: worked out once per tile.
        columnContributions.resize(static_cast<size_t>(columns));
        for (int64_t column = firstColumn; column <= lastColumn; ++column) {
            columnContributions[size_t(column - firstColumn)] = contributionOf(column, scale);
        }
        TileSpan span{scale, height, firstColumn, columns, firstPostX, lastPostX, firstPostY, lastPostY, postColumns};
        readRows(span, firstRow, lastRow);
    }
    writeTile(postColumns, postRows, tile);
}

// Each row is first reduced to one set of sums per post column, then added to the one or two post
// rows it feeds. Because sums accumulate, a post whose rows fall in different chunks still comes
// out whole.
void GdalTileReader::readRows(const TileSpan& span, int64_t firstRow, int64_t lastRow)
{
    // Rows are read in chunks of at most ReadChunkFloats floats into the reader's own buffer, so
    // a coarse tile of a large raster needs no more memory than a fine one.
    const int64_t chunkRows = std::max<int64_t>(1, ReadChunkFloats / (span.columns * channels));
    // Imagery always reads four bands: the raster makes an alpha for an RGB view.
    const int bands = channels;
    // Chunks hold at least one row, even one wider than the buffer limit, so this loop advances.
    for (int64_t chunkFirst = firstRow; chunkFirst <= lastRow; chunkFirst += chunkRows) {
        const int64_t chunkLast = std::min(lastRow, chunkFirst + chunkRows - 1);
        const int64_t rows = chunkLast - chunkFirst + 1;
        strip.pixels.resize(static_cast<size_t>(rows * span.columns * channels));
        // The raster's rows run from the north: the chunk's northernmost row comes first.
        raster.readPixels(static_cast<int>(span.firstColumn), static_cast<int>(span.height - 1 - chunkLast),
                          static_cast<int>(span.columns), static_cast<int>(rows), bands, channels, strip.pixels.data());
        for (int64_t row = chunkFirst; row <= chunkLast; ++row) {
            // Posts count from the south but the buffer starts at its northern row, so the chunk's
            // southernmost row is the last one in it.
            const float* rowPixels = strip.pixels.data() + (chunkLast - row) * span.columns * channels;
            accumulateRow(strip.rowSums, rowPixels, span.columns, span.firstPostX, span.lastPostX);
            const PostContribution contribution = contributionOf(row, span.scale);
            for (int i = 0; i < contribution.count; ++i) {
                const int64_t post = contribution.post[i];
                // An edge row can be shared with a post of the neighbouring tile, which reads that
                // row for itself.
                if (post < span.firstPostY || post > span.lastPostY) {
                    continue;
                }
                const double weight = contribution.weight[i];
                double* target = strip.sums.data() + (post - span.firstPostY) * span.postColumns * sumsPerPost;
                for (size_t k = 0; k < strip.rowSums.size(); ++k) {
                    // The column weight is already in rowSums, so multiplying by the row weight
                    // gives a corner pixel 0.5 x 0.5 = 0.25.
                    target[k] += weight * strip.rowSums[k];
                }
            }
        }
    }
}

void GdalTileReader::accumulateRow(std::vector<double>& rowSums, const float* rowPixels, int64_t columns,
                                   int64_t firstPost, int64_t lastPost) const
{
    rowSums.assign(static_cast<size_t>((lastPost - firstPost + 1) * sumsPerPost), 0.0);
    for (int64_t column = 0; column < columns; ++column) {
        const float* pixel = rowPixels + column * channels;
        // Skipping the pixel adds neither value nor weight, so the mean is taken over the valid
        // pixels alone.
        if (isElevation() && pixelSums.isNoData(pixel[0])) {
            continue;
        }
        const PostContribution& contribution = columnContributions[size_t(column)];
        for (int i = 0; i < contribution.count; ++i) {
            int64_t post = contribution.post[i];
            if (post < firstPost || post > lastPost) {
                continue;
            }
            pixelSums.add(rowSums.data() + (post - firstPost) * sumsPerPost, contribution.weight[i], pixel);
        }
    }
}

void GdalTileReader::writeTile(int64_t postColumns, int64_t postRows, TileData& tile) const
{
    const uint32_t bytesPerTexel = getBpp(static_cast<Format>(format));
    tile.setTexels(postsPerTileX, postsPerTileY, format, bytesPerTexel);
    if (isElevation()) {
        float* texels = reinterpret_cast<float*>(tile.texels.data());
        std::fill(texels, texels + size_t(postsPerTileX) * size_t(postsPerTileY), noData);
        float minimum = std::numeric_limits<float>::infinity();
        float maximum = -std::numeric_limits<float>::infinity();
        for (int64_t row = 0; row < postRows; ++row) {
            for (int64_t column = 0; column < postColumns; ++column) {
                // Sums are packed by postColumns while texels use the full tile width, so the two
                // need different strides.
                const double* sums = strip.sums.data() + (row * postColumns + column) * sumsPerPost;
                if (sums[0] <= 0) {
                    continue;
                }
                float value = static_cast<float>(sums[1] / sums[0]);
                texels[row * postsPerTileX + column] = value;
                minimum = std::min(minimum, value);
                maximum = std::max(maximum, value);
            }
        }
        // When no post received a height, minimum is still +infinity and maximum -infinity, and no
        // range is set.
        if (minimum <= maximum) {
            tile.setRange(minimum, maximum);
        }
        return;
    }

    std::memset(tile.texels.data(), 0, tile.texels.size());
    // Clamping comes before the cast so that a value slightly above 255 cannot wrap round to a
    // dark one.
    auto toByte = [](double value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))); };
    for (int64_t row = 0; row < postRows; ++row) {
        for (int64_t column = 0; column < postColumns; ++column) {
            const double* sums = strip.sums.data() + (row * postColumns + column) * sumsPerPost;
            if (sums[0] <= 0 || sums[4] <= 0) {
                continue;
            }
            uint8_t* texel = tile.texels.data() + (row * postsPerTileX + column) * 4;
            // Colour sums are weighted by alpha, so they are divided by the alpha sum, which keeps
            // transparent pixels from darkening edges. Alpha itself is divided by the plain
            // weight: half the weight at 255 and half at 0 gives 127.5, stored as 128.
            texel[0] = toByte(PixelSums::encoded(sums[1] / sums[4]));
            texel[1] = toByte(PixelSums::encoded(sums[2] / sums[4]));
            texel[2] = toByte(PixelSums::encoded(sums[3] / sums[4]));
            texel[3] = toByte(sums[4] / sums[0]);
        }
    }
}
} // namespace Varn::Host
