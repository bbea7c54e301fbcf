/*
 * Computes terrain heights from octaves of gradient noise, for one point (heightAt) or a whole
 * grid (heightsOnGrid). Both sum the first three octaves into a continental base, turn the later
 * ones into ridged relief, and scale that relief by the height of the base. The point path goes
 * through gradientNoise and hashLattice; the grid path works out per-column and per-row terms in
 * axisTerms, then combines them octave by octave in octaveRow, with AVX2 where the processor has
 * it. The two paths repeat the same arithmetic, so a change to the hash, weights or shaping of one
 * must be made in the other.
 */
#include "FractalTerrain.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Varn::Host
{
namespace
{
// The continents' octaves: every level of the built-in source carries them.
constexpr int ContinentOctaves = 3;

// Lattice shift per octave, in lattice cells.
constexpr double OctaveShiftX = 0.5772156649;
constexpr double OctaveShiftY = 0.3678794412;

uint32_t hashLattice(int32_t x, int32_t y, uint32_t salt)
{
    // The products are taken before the XORs, so x, y and salt each contribute a separate term.
    // The grid path depends on this: it prepares the terms apart and joins them later. Negative
    // coordinates wrap modulo 2^32.
    uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ salt * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// Sixteen unit gradients, evenly spread over the circle.
struct Gradient
{
    float x, y;
};
const Gradient* gradients()
{
    // Built on the first call and shared from then on; the language makes the initialisation of a
    // local static safe between threads.
    static const auto table = [] {
        struct Table
        {
            Gradient entries[16];
        } result;
        for (int i = 0; i < 16; ++i) {
            // Steps of 22.5 degrees: entry 4 points along +y, entry 8 along -x.
            double angle = i * 3.14159265358979323846 / 8.0;
            result.entries[i] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
        }
        return result;
    }();
    return table.entries;
}

double fade(double t)
{
    // First and second derivatives are zero at t = 0 and t = 1, so neighbouring lattice cells join
    // without a visible seam. The midpoint stays put: fade(0.5) = 0.125 * (0.5 * (3 - 15) + 10) =
    // 0.5.
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

double smoothstep(double edge0, double edge1, double x)
{
    // The clamp holds the result at 0 below edge0 and at 1 above edge1. The edges must differ, or
    // this divides by zero.
    double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// These must equal the literals in hashLattice, or the grid path would pick other gradients than
// gradientNoise.
constexpr uint32_t HashFactorX = 0x8da6b343u;
constexpr uint32_t HashFactorY = 0xd8163841u;
constexpr uint32_t HashFactorSalt = 0xcb1ab31fu;

// The finishing steps of hashLattice, on its first step's result.
inline uint32_t mixHash(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// One octave's gradient noise at the posts [begin, end) of a row, from the per-column terms and
// the row's own: the same operations in the same order as gradientNoise, so the same values.
void octaveRowScalar(const uint32_t* columnHash0, const uint32_t* columnHash1, const double* fx, const double* fxLess1,
                     const double* u, int begin, int end, uint32_t rowHash0, uint32_t rowHash1, double fy,
                     double fyLess1, double v, const float* gradientX, const float* gradientY, float* noise)
{
    for (int c = begin; c < end; ++c) {
        // The low four bits choose one of the sixteen gradients. In h10 the first digit is the
        // step in x and the second the step in y, so h10 is the south-east corner.
        const uint32_t h00 = mixHash(columnHash0[c] ^ rowHash0) & 15u;
        const uint32_t h10 = mixHash(columnHash1[c] ^ rowHash0) & 15u;
        const uint32_t h01 = mixHash(columnHash0[c] ^ rowHash1) & 15u;
        const uint32_t h11 = mixHash(columnHash1[c] ^ rowHash1) & 15u;
        const double c00 = double(gradientX[h00]) * fx[c] + double(gradientY[h00]) * fy;
        const double c10 = double(gradientX[h10]) * fxLess1[c] + double(gradientY[h10]) * fy;
        const double c01 = double(gradientX[h01]) * fx[c] + double(gradientY[h01]) * fyLess1;
        const double c11 = double(gradientX[h11]) * fxLess1[c] + double(gradientY[h11]) * fyLess1;
        const double south = c00 + u[c] * (c10 - c00);
        const double north = c01 + u[c] * (c11 - c01);
        noise[c] = static_cast<float>(south + v * (north - south));
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i mixHash8(__m256i h)
{
    h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
    h = _mm256_mullo_epi32(h, _mm256_set1_epi32(int(0x7feb352du)));
    h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 15));
    h = _mm256_mullo_epi32(h, _mm256_set1_epi32(int(0x846ca68bu)));
    h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
    // Unlike mixHash, this already masks to 0..15, so the lanes can index the gradient table
    // directly.
    return _mm256_and_si256(h, _mm256_set1_epi32(15));
}

// Entry `index` (0..15) of a 16-entry table held in two registers.
__attribute__((target("avx2"))) inline __m256 lookup16(__m256 low, __m256 high, __m256i index)
{
    // The permute looks at only the low three bits of each index, so both halves are read at the
    // same place. Index 11 fetches entry 3 of each register, and the blend keeps the one from the
    // upper half, which is entry 11.
    const __m256 fromLow = _mm256_permutevar8x32_ps(low, index);
    const __m256 fromHigh = _mm256_permutevar8x32_ps(high, index);
    // Bit 3 of the index, moved to the sign bit, picks the upper half.
    return _mm256_blendv_ps(fromLow, fromHigh, _mm256_castsi256_ps(_mm256_slli_epi32(index, 28)));
}

// The lower (0) or upper (1) four lanes.
__attribute__((target("avx2"))) inline __m128 halfOf(__m256 value, int half)
{
    return half == 0 ? _mm256_castps256_ps128(value) : _mm256_extractf128_ps(value, 1);
}

// Four posts' corner value: gradient (float, widened) dotted with the offsets.
__attribute__((target("avx2"))) inline __m256d corner4(__m128 gx, __m128 gy, __m256d dx, __m256d dy)
{
    return _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(gx), dx), _mm256_mul_pd(_mm256_cvtps_pd(gy), dy));
}

// octaveRowScalar eight posts at a time. Every lane does the scalar operations in their order
// (IEEE multiplies, adds and subtractions of doubles, exact widenings, one rounding to float);
// no multiply and add are fused, since FMA is not enabled, so the results are the same bit for bit.
__attribute__((target("avx2"))) void octaveRowAvx2(const uint32_t* columnHash0, const uint32_t* columnHash1,
                                                   const double* fx, const double* fxLess1, const double* u,
                                                   int columns, uint32_t rowHash0, uint32_t rowHash1, double fy,
                                                   double fyLess1, double v, const float* gradientX,
                                                   const float* gradientY, float* noise)
{
    const __m256i row0 = _mm256_set1_epi32(int(rowHash0));
    const __m256i row1 = _mm256_set1_epi32(int(rowHash1));
    const __m256 gxLow = _mm256_loadu_ps(gradientX);
    const __m256 gxHigh = _mm256_loadu_ps(gradientX + 8);
    const __m256 gyLow = _mm256_loadu_ps(gradientY);
    const __m256 gyHigh = _mm256_loadu_ps(gradientY + 8);
    const __m256d fy4 = _mm256_set1_pd(fy);
    const __m256d fyLess14 = _mm256_set1_pd(fyLess1);
    const __m256d v4 = _mm256_set1_pd(v);
    int c = 0;
    for (; c + 8 <= columns; c += 8) {
        // Unaligned loads, because the arrays come from ordinary vectors and c advances within
        // them.
        const __m256i column0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columnHash0 + c));
        const __m256i column1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columnHash1 + c));
        const __m256i h00 = mixHash8(_mm256_xor_si256(column0, row0));
        const __m256i h10 = mixHash8(_mm256_xor_si256(column1, row0));
        const __m256i h01 = mixHash8(_mm256_xor_si256(column0, row1));
        const __m256i h11 = mixHash8(_mm256_xor_si256(column1, row1));
        const __m256 gx00 = lookup16(gxLow, gxHigh, h00), gy00 = lookup16(gyLow, gyHigh, h00);
        const __m256 gx10 = lookup16(gxLow, gxHigh, h10), gy10 = lookup16(gyLow, gyHigh, h10);
        const __m256 gx01 = lookup16(gxLow, gxHigh, h01), gy01 = lookup16(gyLow, gyHigh, h01);
        const __m256 gx11 = lookup16(gxLow, gxHigh, h11), gy11 = lookup16(gyLow, gyHigh, h11);
        // Hashes and gradients fit eight to a register but doubles only four, so the eight posts
        // are finished in two halves.
        for (int half = 0; half < 2; ++half) {
            const int at = c + 4 * half;
            // Called directly rather than through a lambda, which would not carry the function's
            // AVX2 target and so could not take vector arguments (clang refuses it).
            const __m256d fx4 = _mm256_loadu_pd(fx + at);
            const __m256d fxLess14 = _mm256_loadu_pd(fxLess1 + at);
            const __m256d u4 = _mm256_loadu_pd(u + at);
            const __m256d c00 = corner4(halfOf(gx00, half), halfOf(gy00, half), fx4, fy4);
            const __m256d c10 = corner4(halfOf(gx10, half), halfOf(gy10, half), fxLess14, fy4);
            const __m256d c01 = corner4(halfOf(gx01, half), halfOf(gy01, half), fx4, fyLess14);
            const __m256d c11 = corner4(halfOf(gx11, half), halfOf(gy11, half), fxLess14, fyLess14);
            const __m256d south = _mm256_add_pd(c00, _mm256_mul_pd(u4, _mm256_sub_pd(c10, c00)));
            const __m256d north = _mm256_add_pd(c01, _mm256_mul_pd(u4, _mm256_sub_pd(c11, c01)));
            const __m256d value = _mm256_add_pd(south, _mm256_mul_pd(v4, _mm256_sub_pd(north, south)));
            _mm_storeu_ps(noise + at, _mm256_cvtpd_ps(value));
        }
    }
    // Finishes the posts left when columns is not a multiple of eight: with 20 columns, c is 16
    // here and the scalar code does 16 to 19.
    octaveRowScalar(columnHash0, columnHash1, fx, fxLess1, u, c, columns, rowHash0, rowHash1, fy, fyLess1, v, gradientX,
                    gradientY, noise);
}
#endif

void octaveRow(const uint32_t* columnHash0, const uint32_t* columnHash1, const double* fx, const double* fxLess1,
               const double* u, int columns, uint32_t rowHash0, uint32_t rowHash1, double fy, double fyLess1, double v,
               const float* gradientX, const float* gradientY, float* noise)
{
#if defined(__x86_64__)
    // The processor is asked once. The AVX2 function must not be reached without this check, as
    // its instructions would fault on a processor that lacks them.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        octaveRowAvx2(columnHash0, columnHash1, fx, fxLess1, u, columns, rowHash0, rowHash1, fy, fyLess1, v, gradientX,
                      gradientY, noise);
        return;
    }
#endif
    octaveRowScalar(columnHash0, columnHash1, fx, fxLess1, u, 0, columns, rowHash0, rowHash1, fy, fyLess1, v, gradientX,
                    gradientY, noise);
}
} // namespace

int FractalTerrain::octavesForSpacing(double postSpacing)
{
    int octaves = 0;
    double wavelength = BaseWavelength;
    // An octave counts only while its wavelength spans at least two posts; finer ones would alias.
    // At a spacing of a quarter of BaseWavelength, the full and half wavelengths pass and the
    // quarter fails, giving two octaves if MaxOctaves allows them. MaxOctaves also ends the loop
    // for a spacing of zero.
    while (octaves < MaxOctaves && wavelength >= 2.0 * postSpacing) {
        ++octaves;
        wavelength *= 0.5;
    }
    return octaves;
}

float FractalTerrain::gradientNoise(double x, double y, uint32_t octave) const
{
    // Each octave's lattice is shifted by a different, non-dyadic amount: the lattices of octaves
    // a power of two apart would otherwise share their lines, and every octave's crease would
    // fall on the same meridians and parallels.
    x += OctaveShiftX * (octave + 1);
    y += OctaveShiftY * (octave + 1);
    // Floor rather than truncation keeps the offset in the cell from 0 up for negative coordinates
    // too: -0.25 lies in cell -1 at offset 0.75.
    double floorX = std::floor(x);
    double floorY = std::floor(y);
    auto cellX = static_cast<int32_t>(static_cast<int64_t>(floorX));
    auto cellY = static_cast<int32_t>(static_cast<int64_t>(floorY));
    double fx = x - floorX;
    double fy = y - floorY;
    // Within one seed each octave gets its own salt, so the octaves do not repeat one another's
    // gradients.
    uint32_t salt = seed * 0x9e3779b9u + octave;
    const Gradient* table = gradients();
    // Dot product of the corner's gradient with the vector from that corner to the point. It is
    // zero at the corner itself, so the noise is zero on every lattice point.
    auto corner = [&](int32_t dx, int32_t dy) {
        const Gradient& g = table[hashLattice(cellX + dx, cellY + dy, salt) & 15u];
        return g.x * (fx - dx) + g.y * (fy - dy);
    };
    double u = fade(fx);
    double v = fade(fy);
    // Blends along x on the cell's south and north edges first, then along y between them.
    // octaveRowScalar keeps this order so that rounding agrees.
    double south = corner(0, 0) + u * (corner(1, 0) - corner(0, 0));
    double north = corner(0, 1) + u * (corner(1, 1) - corner(0, 1));
    return static_cast<float>(south + v * (north - south));
}

// Terms along one axis do not depend on the other coordinate, so a grid needs them once per column
// and once per row: 256 x 256 posts take 512 evaluations per octave instead of 65536. Shift and
// factor must belong to the same axis as the values.
void FractalTerrain::axisTerms(const double* values, int count, int octave, double shift, uint32_t factor,
                               AxisTerms& terms)
{
    terms.hash0.resize(size_t(count));
    terms.hash1.resize(size_t(count));
    terms.offset.resize(size_t(count));
    terms.offsetLess1.resize(size_t(count));
    terms.fade.resize(size_t(count));
    // An exact power of two, equal to the frequency heightAt reaches by repeated doubling.
    const double frequency = std::ldexp(1.0, octave);
    for (int i = 0; i < count; ++i) {
        // As heightAt and gradientNoise form the lattice coordinate.
        double x = values[i] / BaseWavelength * frequency;
        x += shift * (static_cast<uint32_t>(octave) + 1);
        const double floorX = std::floor(x);
        const auto cell = static_cast<int32_t>(static_cast<int64_t>(floorX));
        const double offset = x - floorX;
        terms.hash0[size_t(i)] = static_cast<uint32_t>(cell) * factor;
        // The neighbouring lattice line's hash term; adding in unsigned arithmetic wraps at the
        // end of the range instead of overflowing.
        terms.hash1[size_t(i)] = (static_cast<uint32_t>(cell) + 1u) * factor;
        terms.offset[size_t(i)] = offset;
        // Distance from the next lattice line, negative or zero: the fx - dx of gradientNoise for
        // dx = 1.
        terms.offsetLess1[size_t(i)] = offset - 1;
        terms.fade[size_t(i)] = fade(offset);
    }
}

// Writes columns * rows heights, one row of latitudes after another, so the caller must provide
// that much room. An empty grid leaves the output untouched.
void FractalTerrain::heightsOnGrid(const double* longitudes, int columns, const double* latitudes, int rows,
                                   int octaves, float* heights) const
{
    if (columns <= 0 || rows <= 0) {
        return;
    }
    const Gradient* table = gradients();
    float gradientX[16];
    float gradientY[16];
    // Split into separate x and y arrays so that the AVX2 code can load each as two registers of
    // eight.
    for (int i = 0; i < 16; ++i) {
        gradientX[i] = table[i].x;
        gradientY[i] = table[i].y;
    }
    // A negative count becomes zero, which keeps the vector sizes below valid.
    const int octaveCount = std::max(octaves, 0);
    std::vector<AxisTerms> columnTerms(static_cast<size_t>(octaveCount));
    std::vector<AxisTerms> rowTerms(static_cast<size_t>(octaveCount));
    for (int octave = 0; octave < octaveCount; ++octave) {
        axisTerms(longitudes, columns, octave, OctaveShiftX, HashFactorX, columnTerms[size_t(octave)]);
        axisTerms(latitudes, rows, octave, OctaveShiftY, HashFactorY, rowTerms[size_t(octave)]);
        // The salt's part of the lattice hash goes with the rows.
        const uint32_t salt = (seed * 0x9e3779b9u + static_cast<uint32_t>(octave)) * HashFactorSalt;
        // XOR can be applied in any order, so folding the salt in here gives the same hash as
        // hashLattice. It must go into one axis only: in both, it would cancel out.
        for (uint32_t& hash : rowTerms[size_t(octave)].hash0)
            hash ^= salt;
        for (uint32_t& hash : rowTerms[size_t(octave)].hash1)
            hash ^= salt;
    }

    std::vector<double> continent(static_cast<size_t>(columns));
    std::vector<double> relief(static_cast<size_t>(columns));
    std::vector<float> noise(static_cast<size_t>(columns));
    for (int row = 0; row < rows; ++row) {
        // The sums are reused from row to row and have to start at zero each time.
        std::fill(continent.begin(), continent.end(), 0.0);
        std::fill(relief.begin(), relief.end(), 0.0);
        double amplitude = 1.0;
        for (int octave = 0; octave < octaveCount; ++octave) {
            const AxisTerms& across = columnTerms[size_t(octave)];
            const AxisTerms& along = rowTerms[size_t(octave)];
            octaveRow(across.hash0.data(), across.hash1.data(), across.offset.data(), across.offsetLess1.data(),
                      across.fade.data(), columns, along.hash0[size_t(row)], along.hash1[size_t(row)],
                      along.offset[size_t(row)], along.offsetLess1[size_t(row)], along.fade[size_t(row)], gradientX,
                      gradientY, noise.data());
            if (octave < ContinentOctaves) {
                for (int c = 0; c < columns; ++c)
                    continent[size_t(c)] += amplitude * double(noise[size_t(c)]);
            } else {
                for (int c = 0; c < columns; ++c)
                    relief[size_t(c)] += amplitude * (0.6 - 3.0 * std::fabs(double(noise[size_t(c)])));
            }
            // Runs on across the change from continent to relief: the continent octaves weigh 1,
            // 0.5 and 0.25, and the first relief octave 0.125.
            amplitude *= 0.5;
        }
        float* out = heights + size_t(row) * size_t(columns);
        for (int c = 0; c < columns; ++c) {
            // With a continent sum of 0.1, base is 140 and land about 0.27, so relief is scaled by
            // about 1849; a relief sum of 0.1 then lifts the height to about 325.
            const double base = continent[size_t(c)] * 2600.0 - 120.0;
            const double land = smoothstep(-150.0, 700.0, base);
            const double height = base + relief[size_t(c)] * (500.0 + 5000.0 * land);
            // The factor applies only below zero, where both branches meet, so the shore has no
            // step: -100 becomes -160 while 100 stays.
            out[c] = static_cast<float>(height < 0 ? height * 1.6 : height);
        }
    }
}

float FractalTerrain::heightAt(double longitude, double latitude, int octaves) const
{
    double x = longitude / BaseWavelength;
    double y = latitude / BaseWavelength;
    double continent = 0;
    double amplitude = 1.0;
    double frequency = 1.0;
    int octave = 0;
    // The octave, amplitude and frequency outlive this loop, and the relief loop continues from
    // them. With five octaves, 0 to 2 go to the continent and 3 and 4 to the relief; with three or
    // fewer, relief stays zero.
    for (; octave < std::min(octaves, ContinentOctaves); ++octave) {
        continent += amplitude * gradientNoise(x * frequency, y * frequency, static_cast<uint32_t>(octave));
        amplitude *= 0.5;
        frequency *= 2.0;
    }
    double base = continent * 2600.0 - 120.0;
    // Ridged octaves, about zero on average so that leaving the finer ones out does not shift a
    // coarse level: sharp crests on land, a gentler relief on the sea floor.
    double relief = 0;
    for (; octave < octaves; ++octave) {
        double n = gradientNoise(x * frequency, y * frequency, static_cast<uint32_t>(octave));
        // Noise of zero gives the crest, 0.6; a magnitude of 0.2 gives 0, and 0.5 gives -0.9. The
        // fold of the absolute value at zero is what makes the ridge sharp.
        relief += amplitude * (0.6 - 3.0 * std::fabs(n));
        amplitude *= 0.5;
        frequency *= 2.0;
    }
    // Land is 0 up to a base of -150 and 1 from 700, so the relief scale grows smoothly from 500
    // on the deep floor to 5500 on high ground.
    double land = smoothstep(-150.0, 700.0, base);
    double height = base + relief * (500.0 + 5000.0 * land);
    // Seas deepen faster than land rises.
    return static_cast<float>(height < 0 ? height * 1.6 : height);
}
} // namespace Varn::Host
