#include "Ocean/CpuFourierTransform.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Varn
{
namespace
{
/// Columns transformed together: a strip of this many floats of every row stays in the first
/// level cache through all stages (256 rows x 16 x 2 planes x 4 bytes = 32 KB), and a loop of a
/// fixed count is vectorised.
constexpr int StripWidth = 16;

/// One butterfly of two rows: (a, c) <- (a + w c, a - w c), w = wr + i wi.
template <int Count>
void joinRows(float* __restrict aReal, float* __restrict aImaginary, float* __restrict cReal,
              float* __restrict cImaginary, float wr, float wi, int count)
{
    const int columns = Count > 0 ? Count : count;
    for (int x = 0; x < columns; ++x) {
        const float tr = wr * cReal[x] - wi * cImaginary[x];
        const float ti = wr * cImaginary[x] + wi * cReal[x];
        cReal[x] = aReal[x] - tr;
        cImaginary[x] = aImaginary[x] - ti;
        aReal[x] += tr;
        aImaginary[x] += ti;
    }
}
} // namespace

bool CpuFourierTransform::resize(int newLog2Size)
{
    if (newLog2Size < MinLog2Size || newLog2Size > MaxLog2Size)
        return false;
    log2Size = newLog2Size;
    size = 1 << log2Size;
    reversedRows.resize(size_t(size));
    for (uint32_t row = 0; row < uint32_t(size); ++row) {
        uint32_t reversed = 0;
        for (int bit = 0; bit < log2Size; ++bit)
            reversed |= ((row >> bit) & 1u) << (log2Size - 1 - bit);
        reversedRows[row] = reversed;
    }
    twiddleReal.resize(size_t(size / 2));
    twiddleImaginary.resize(size_t(size / 2));
    for (int t = 0; t < size / 2; ++t) {
        const double angle = 2.0 * M_PI * double(t) / double(size);
        twiddleReal[size_t(t)] = static_cast<float>(std::cos(angle));
        twiddleImaginary[size_t(t)] = static_cast<float>(std::sin(angle));
    }
    return true;
}

void CpuFourierTransform::inverse(float* real, float* imaginary) const
{
    if (size == 0)
        return;
    alongColumns(real, imaginary);
    transpose(real);
    transpose(imaginary);
    alongColumns(real, imaginary);
    transpose(real);
    transpose(imaginary);
}

void CpuFourierTransform::alongColumns(float* real, float* imaginary) const
{
    const size_t rowLength = size_t(size);
    // Decimation in time: the rows in bit-reversed order, then stages joining blocks of 2h rows
    // from two halves of h with the twiddles e^(+i pi j / h) = e^(+2 pi i j (N / 2h) / N).
    for (uint32_t row = 0; row < uint32_t(size); ++row) {
        const uint32_t other = reversedRows[row];
        if (other > row) {
            std::swap_ranges(real + row * rowLength, real + (row + 1) * rowLength, real + other * rowLength);
            std::swap_ranges(imaginary + row * rowLength, imaginary + (row + 1) * rowLength,
                             imaginary + other * rowLength);
        }
    }
    const bool strips = size >= StripWidth;
    const int width = strips ? StripWidth : size;
    for (int strip = 0; strip < size; strip += width) {
        float* stripReal = real + strip;
        float* stripImaginary = imaginary + strip;
        for (int half = 1; half < size; half *= 2) {
            const int step = size / (2 * half);
            for (int block = 0; block < size; block += 2 * half) {
                for (int j = 0; j < half; ++j) {
                    const size_t a = size_t(block + j) * rowLength;
                    const size_t c = a + size_t(half) * rowLength;
                    const size_t twiddle = size_t(j) * size_t(step);
                    const float wr = twiddleReal[twiddle], wi = twiddleImaginary[twiddle];
                    if (strips)
                        joinRows<StripWidth>(stripReal + a, stripImaginary + a, stripReal + c, stripImaginary + c, wr,
                                             wi, width);
                    else
                        joinRows<0>(stripReal + a, stripImaginary + a, stripReal + c, stripImaginary + c, wr, wi,
                                    width);
                }
            }
        }
    }
}

void CpuFourierTransform::transpose(float* plane) const
{
    // In tiles, so that both the rows and the columns of a tile stay in the cache.
    constexpr int Tile = 32;
    const size_t rowLength = size_t(size);
    for (int tileRow = 0; tileRow < size; tileRow += Tile) {
        for (int tileColumn = tileRow; tileColumn < size; tileColumn += Tile) {
            const int rowEnd = std::min(tileRow + Tile, size);
            const int columnEnd = std::min(tileColumn + Tile, size);
            for (int i = tileRow; i < rowEnd; ++i) {
                for (int j = tileColumn == tileRow ? i + 1 : tileColumn; j < columnEnd; ++j)
                    std::swap(plane[size_t(i) * rowLength + size_t(j)], plane[size_t(j) * rowLength + size_t(i)]);
            }
        }
    }
}
} // namespace Varn
