#pragma once

#include <cstdint>
#include <vector>

namespace Varn
{
/// Two-dimensional inverse discrete Fourier transforms of N x N complex grids on one processor
/// core: y(m) = sum over k of x(k) e^(+2 pi i k.m / N) along both axes, without the 1/N factors,
/// as the device's FourierTransform computes them. Radix 2 and in place, on separate planes of
/// real and imaginary parts (row-major, row i and column j), so that every butterfly joins two
/// whole rows with one twiddle factor: the inner loops run over contiguous floats. The second
/// axis is done the same way between two transpositions. Not re-entrant: its scratch is shared.
class CpuFourierTransform
{
public:
    static constexpr int MinLog2Size = 1;
    static constexpr int MaxLog2Size = 12;

    /// Sets the grid to 2^log2Size per side: the bit-reversal and twiddle tables. An exponent
    /// outside MinLog2Size to MaxLog2Size is refused (false) and the previous grid kept.
    bool resize(int log2Size);

    int getLog2Size() const { return log2Size; }
    int getSize() const { return size; }

    /// Transforms the grid held in `real` and `imaginary` (N x N floats each) in place. Does
    /// nothing before the first resize.
    void inverse(float* real, float* imaginary) const;

private:
    /// The transform along every column: butterflies between rows.
    void alongColumns(float* real, float* imaginary) const;
    /// Mirrors a plane about its diagonal.
    void transpose(float* plane) const;

    int log2Size = 0;
    int size = 0;
    std::vector<uint32_t> reversedRows;  ///< the bit-reversed index of every row
    std::vector<float> twiddleReal;      ///< cos(2 pi t / N), t = 0 .. N/2 - 1, from doubles
    std::vector<float> twiddleImaginary; ///< sin(2 pi t / N)
};
} // namespace Varn
