#pragma once

#include "GeographicRaster.h"
#include "PixelSums.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Varn::Host
{
/// The sums of a large raster's pixels over square cells, read once and shared by every reader of
/// a source, so that a coarse tile (whose posts each cover many cells) is formed from the cells
/// instead of reading every pixel under it again. The coarsest tile of a large raster covers all
/// of it: the grid costs one read of the raster, split across threads, and saves a read of the
/// whole raster for each further level it covers.
///
/// Cell (i, j) spans pixel columns i·c to (i + 1)·c and rows j·c to (j + 1)·c counted from the
/// south, c being the cell side: pixels inside it weigh 1, those on its edges 1/2 and those on its
/// corners 1/4, as a post's square weighs them. A post of a level whose posts lie s = 2^k·c pixels
/// apart (k ≥ 1) lies on the centre of pixel P·s, and its square of side s is exactly the union of
/// (s / c)² cells: a pixel on an edge between two of them weighs 1/2 in each, 1 in all. The cells
/// of the western column and the southern row take the raster's first column and row whole, as
/// there are no cells beyond them for the other half.
class CellSumGrid
{
public:
    /// Bytes the grid holds at most, whatever the raster's size (a larger raster gets larger
    /// cells): a cell keeps its weight in 4 bytes (a sum of quarters: exact in a float for cells
    /// of up to 1024 pixels a side) and its sums in 8 each, 12 bytes for elevation, 36 for imagery.
    static constexpr int64_t MaxBytes = int64_t(48) << 20;
    /// Rasters of fewer pixels than this read their coarse tiles directly: one thread reads them
    /// in well under a second.
    static constexpr int64_t MinPixels = int64_t(1) << 24;

    /// The grid for a raster of `width` x `height` pixels: the smallest power-of-two cell side
    /// that keeps it within MaxBytes, or none when the raster has fewer than MinPixels pixels.
    static std::shared_ptr<CellSumGrid> forRaster(int64_t width, int64_t height, PixelSums pixels);

    /// A grid of cells of side `side` (a power of two, at least 1) over `rasterWidth` x
    /// `rasterHeight` pixels, built on the first call of sumPosts with up to `readerThreads`
    /// reading threads (0: one per processor).
    CellSumGrid(int64_t rasterWidth, int64_t rasterHeight, int64_t side, PixelSums sums, unsigned readerThreads = 0);

    int64_t getCellSide() const { return cellSide; }
    /// True when the posts of a level `scale` pixels apart are formed from the cells.
    bool covers(int64_t scale) const { return scale >= 2 * cellSide; }

    /// Adds the cells under `postColumns` x `postRows` posts, from post (firstPostX, firstPostY)
    /// of a level whose posts lie `scale` pixels apart (covers(scale) holds), to `sums`: the
    /// posts' sums row by row from the south, PixelSums::sumsPerPost each. Reads the raster through
    /// handles reopened from `raster` the first time. Throws HostError when reading fails; the
    /// next call reads again.
    void sumPosts(const GeographicRaster& raster, int64_t scale, int64_t firstPostX, int64_t firstPostY,
                  int64_t postColumns, int64_t postRows, double* sums);

private:
    /// The cell rows a band of raster rows adds to: those it alone covers are written into the
    /// grid as it goes; those it shares with a neighbouring band are kept here and added in band
    /// order once every band is read, so the sums do not depend on which thread ran first.
    struct SharedRow
    {
        int64_t band;
        int64_t cellRow;
        std::vector<double> sums;
    };
    void build(const GeographicRaster& raster);
    void readBand(const GeographicRaster& raster, int64_t band, std::vector<float>& pixels,
                  std::vector<SharedRow>& shared);
    void addRow(const float* rowPixels, int64_t firstColumn, int64_t columns, double weight, double* cellRow) const;
    /// Writes (or adds) a row of cells given as sums per post into the grid's storage.
    void storeRow(int64_t cellRow, const double* rowSums, bool add);

    int64_t width, height, cellSide;
    int64_t cellsX, cellsY;
    PixelSums pixels;
    unsigned threads;
    int64_t bandRows = 0;
    int64_t windowColumns = 0;
    std::mutex lock;
    bool built = false;
    // cellsX x cellsY cells, rows from the south: the weight of each, and its other sums
    // (PixelSums::sumsPerPost - 1 each).
    std::vector<float> weights;
    std::vector<double> cells;
};
} // namespace Varn::Host
