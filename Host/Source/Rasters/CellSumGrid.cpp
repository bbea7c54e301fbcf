#include "CellSumGrid.h"

#include "Common/HostError.h"
#include "Common/Processors.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace Varn::Host
{
namespace
{
// Floats each reading thread reads in one call: 1 MiB per thread whatever the raster's size.
constexpr int64_t ReadBufferFloats = int64_t(1) << 18;
// Rows a band spans at least. A virtual raster's blocks (128 rows by default) are often shorter
// than those of the files under it (256 or 512): a band of a few short blocks would make each
// thread decode the same underlying block as its neighbour.
constexpr int64_t MinBandRows = 512;
// Reading threads at most, and no more than the machine's processors. On 15 processors a
// 16384 x 16384 raster's levels took 2.2 s with 4 threads and 1.7 s with 8 or 16.
constexpr unsigned MaxThreads = 16;

int64_t ceilDivide(int64_t value, int64_t divisor)
{
    return (value + divisor - 1) / divisor;
}
} // namespace

std::shared_ptr<CellSumGrid> CellSumGrid::forRaster(int64_t width, int64_t height, PixelSums pixels)
{
    if (width <= 0 || height <= 0 || width * height < MinPixels) {
        return nullptr;
    }
    const int64_t cellBytes = int64_t(sizeof(float)) + int64_t(sizeof(double)) * (pixels.sumsPerPost() - 1);
    int64_t side = 1;
    while (ceilDivide(width, side) * ceilDivide(height, side) * cellBytes > MaxBytes) {
        side *= 2;
    }
    return std::make_shared<CellSumGrid>(width, height, side, pixels);
}

CellSumGrid::CellSumGrid(int64_t rasterWidth, int64_t rasterHeight, int64_t side, PixelSums sums,
                         unsigned readerThreads)
    : width(rasterWidth), height(rasterHeight), cellSide(side), pixels(sums), threads(readerThreads)
{
    // The last pixel column lies in cell (width - 1) / c, and on the edge of the cell before when
    // it falls on a multiple of c.
    cellsX = (width - 1) / cellSide + 1;
    cellsY = (height - 1) / cellSide + 1;
}

void CellSumGrid::sumPosts(const GeographicRaster& raster, int64_t scale, int64_t firstPostX, int64_t firstPostY,
                           int64_t postColumns, int64_t postRows, double* sums)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!built) {
            // Readers of other tiles that need the grid wait here while it is read.
            build(raster);
        }
    }
    // Built once and never changed after: read without the lock.
    const int stride = pixels.sumsPerPost();
    const int channels = stride - 1;
    const int64_t cellsPerPost = scale / cellSide;
    for (int64_t row = 0; row < postRows; ++row) {
        const int64_t firstCellY = (firstPostY + row) * cellsPerPost - cellsPerPost / 2;
        const int64_t lowY = std::max<int64_t>(0, firstCellY);
        const int64_t highY = std::min(cellsY - 1, firstCellY + cellsPerPost - 1);
        for (int64_t column = 0; column < postColumns; ++column) {
            double* post = sums + (row * postColumns + column) * stride;
            const int64_t firstCellX = (firstPostX + column) * cellsPerPost - cellsPerPost / 2;
            const int64_t lowX = std::max<int64_t>(0, firstCellX);
            const int64_t highX = std::min(cellsX - 1, firstCellX + cellsPerPost - 1);
            for (int64_t cellY = lowY; cellY <= highY; ++cellY) {
                const float* weight = weights.data() + cellY * cellsX + lowX;
                const double* cell = cells.data() + (cellY * cellsX + lowX) * channels;
                for (int64_t cellX = lowX; cellX <= highX; ++cellX, ++weight, cell += channels) {
                    post[0] += *weight;
                    for (int k = 0; k < channels; ++k) {
                        post[1 + k] += cell[k];
                    }
                }
            }
        }
    }
}

void CellSumGrid::build(const GeographicRaster& raster)
{
    int blockColumns = 0, blockRows = 0;
    raster.getBlockSize(blockColumns, blockRows);
    blockColumns = std::clamp<int>(blockColumns, 1, int(width));
    blockRows = std::clamp<int>(blockRows, 1, int(height));
    // Bands of whole blocks of rows, at least a cell and MinBandRows tall, and windows of whole
    // blocks of columns within the read buffer: every block the raster stores is decoded once, by
    // one thread.
    bandRows = blockRows * std::max<int64_t>(1, ceilDivide(std::max(cellSide, MinBandRows), blockRows));
    const int64_t fitting = ReadBufferFloats / (bandRows * pixels.channels() * blockColumns);
    windowColumns = std::min(width, std::max<int64_t>(1, fitting) * blockColumns);
    const int64_t bands = ceilDivide(height, bandRows);

    weights.assign(size_t(cellsX * cellsY), 0.0f);
    cells.assign(size_t(cellsX * cellsY * (pixels.sumsPerPost() - 1)), 0.0);
    unsigned threadCount = threads ? threads : Processors::usable();
    threadCount = unsigned(std::min<int64_t>({int64_t(threadCount), int64_t(MaxThreads), bands}));

    std::atomic<int64_t> nextBand{0};
    std::atomic<bool> failed{false};
    std::mutex failureLock;
    std::exception_ptr failure;
    std::vector<std::vector<SharedRow>> shared(threadCount);
    auto work = [&](unsigned index, const GeographicRaster* handle) {
        try {
            // Every thread but the caller's reads through a handle of its own.
            std::optional<GeographicRaster> own;
            if (!handle) {
                own.emplace(raster.reopen());
                handle = &*own;
            }
            std::vector<float> buffer;
            for (int64_t band = nextBand++; band < bands && !failed; band = nextBand++) {
                readBand(*handle, band, buffer, shared[index]);
            }
        } catch (...) {
            failed = true;
            std::lock_guard<std::mutex> guard(failureLock);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threadCount - 1);
    for (unsigned index = 1; index < threadCount; ++index) {
        try {
            helpers.emplace_back(work, index, nullptr);
        } catch (const std::system_error&) {
            break; // the threads started so far, and this one, read every band between them
        }
    }
    work(0, &raster);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (failure) {
        weights.clear();
        weights.shrink_to_fit();
        cells.clear();
        cells.shrink_to_fit();
        std::rethrow_exception(failure);
    }

    std::vector<SharedRow*> rows;
    for (std::vector<SharedRow>& list : shared) {
        for (SharedRow& row : list) {
            rows.push_back(&row);
        }
    }
    std::sort(rows.begin(), rows.end(), [](const SharedRow* a, const SharedRow* b) {
        return a->cellRow != b->cellRow ? a->cellRow < b->cellRow : a->band < b->band;
    });
    for (const SharedRow* row : rows) {
        storeRow(row->cellRow, row->sums.data(), true);
    }
    built = true;
}

void CellSumGrid::readBand(const GeographicRaster& raster, int64_t band, std::vector<float>& buffer,
                           std::vector<SharedRow>& shared)
{
    const int channels = pixels.channels();
    const int64_t rowSums = cellsX * pixels.sumsPerPost();
    // The band's raster rows, counted from the north as the raster stores them, and the same rows
    // counted from the south as cells are.
    const int64_t firstRow = band * bandRows;
    const int64_t lastRow = std::min(height, firstRow + bandRows) - 1;
    const int64_t southFirst = height - 1 - lastRow;
    const int64_t southLast = height - 1 - firstRow;
    // A row on a multiple of the cell side lies on the edge between two cell rows.
    const int64_t lowCellRow = std::max<int64_t>(0, southFirst / cellSide - (southFirst % cellSide == 0 ? 1 : 0));
    const int64_t highCellRow = std::min(cellsY - 1, southLast / cellSide);
    std::vector<double> local(size_t((highCellRow - lowCellRow + 1) * rowSums), 0.0);

    for (int64_t firstColumn = 0; firstColumn < width; firstColumn += windowColumns) {
        const int64_t columns = std::min(windowColumns, width - firstColumn);
        const int64_t chunkRows = std::clamp<int64_t>(ReadBufferFloats / (columns * channels), 1, bandRows);
        for (int64_t chunkFirst = firstRow; chunkFirst <= lastRow; chunkFirst += chunkRows) {
            const int64_t chunkLast = std::min(lastRow, chunkFirst + chunkRows - 1);
            buffer.resize(size_t((chunkLast - chunkFirst + 1) * columns * channels));
            raster.readPixels(int(firstColumn), int(chunkFirst), int(columns), int(chunkLast - chunkFirst + 1),
                              channels, channels, buffer.data());
            for (int64_t row = chunkFirst; row <= chunkLast; ++row) {
                const float* rowPixels = buffer.data() + (row - chunkFirst) * columns * channels;
                const int64_t south = height - 1 - row;
                const int64_t cellRow = south / cellSide;
                if (south % cellSide != 0) {
                    addRow(rowPixels, firstColumn, columns, 1.0, local.data() + (cellRow - lowCellRow) * rowSums);
                    continue;
                }
                // The southernmost row has no cell row below for its other half: see addRow.
                if (cellRow > 0) {
                    addRow(rowPixels, firstColumn, columns, 0.5, local.data() + (cellRow - 1 - lowCellRow) * rowSums);
                }
                addRow(rowPixels, firstColumn, columns, cellRow > 0 ? 0.5 : 1.0,
                       local.data() + (cellRow - lowCellRow) * rowSums);
            }
        }
    }

    for (int64_t cellRow = lowCellRow; cellRow <= highCellRow; ++cellRow) {
        const double* sums = local.data() + (cellRow - lowCellRow) * rowSums;
        const int64_t cellFirst = cellRow * cellSide;
        const int64_t cellLast = std::min(height - 1, cellFirst + cellSide);
        if (cellFirst >= southFirst && cellLast <= southLast) {
            // Every row of the cell row lies in this band: no other band writes it.
            storeRow(cellRow, sums, false);
        } else {
            shared.push_back({band, cellRow, std::vector<double>(sums, sums + rowSums)});
        }
    }
}

void CellSumGrid::storeRow(int64_t cellRow, const double* rowSums, bool add)
{
    const int stride = pixels.sumsPerPost();
    const int channels = stride - 1;
    float* weight = weights.data() + cellRow * cellsX;
    double* cell = cells.data() + cellRow * cellsX * channels;
    for (int64_t column = 0; column < cellsX; ++column, rowSums += stride, cell += channels) {
        // A weight is a sum of quarters, at most (c + 1)^2: a float holds it exactly for cells of
        // up to 1024 pixels a side, and to its rounding for larger ones.
        weight[column] = static_cast<float>(add ? weight[column] + rowSums[0] : rowSums[0]);
        for (int k = 0; k < channels; ++k) {
            cell[k] = add ? cell[k] + rowSums[1 + k] : rowSums[1 + k];
        }
    }
}

void CellSumGrid::addRow(const float* rowPixels, int64_t firstColumn, int64_t columns, double weight,
                         double* cellRow) const
{
    const int channels = pixels.channels();
    const int stride = pixels.sumsPerPost();
    const int64_t lastColumn = firstColumn + columns - 1;
    const int64_t lowCell = std::max<int64_t>(0, firstColumn / cellSide - (firstColumn % cellSide == 0 ? 1 : 0));
    const int64_t highCell = std::min(cellsX - 1, lastColumn / cellSide);
    const double half = 0.5 * weight;
    auto pixel = [&](int64_t column) { return rowPixels + (column - firstColumn) * channels; };
    for (int64_t cell = lowCell; cell <= highCell; ++cell) {
        double* sums = cellRow + cell * stride;
        const int64_t low = cell * cellSide;
        const int64_t high = low + cellSide;
        if (low >= firstColumn) {
            // Column 0 would give its other half to a cell west of the raster. Every post square
            // that takes cell 0 also spans that cell (a square never starts on cell 0: it starts
            // half its width of cells west of its post), so cell 0 takes the whole column.
            pixels.add(sums, cell == 0 ? weight : half, pixel(low));
        }
        const int64_t interiorLast = std::min(high - 1, lastColumn);
        for (int64_t column = std::max(low + 1, firstColumn); column <= interiorLast; ++column) {
            pixels.add(sums, weight, pixel(column));
        }
        if (high <= lastColumn) {
            pixels.add(sums, half, pixel(high));
        }
    }
}
} // namespace Varn::Host
