#include "FractalTerrain.h"

#include <algorithm>
#include <cmath>

namespace Varn::Host
{
namespace
{
// The continents' octaves: every level of the built-in source carries them.
constexpr int ContinentOctaves = 3;

// Lattice shift per octave, in lattice cells.
constexpr double OctaveShiftX = 0.5772156649;
// Both shifts are multiplied by octave + 1, so the first octave is moved off the whole-numbered
// lattice lines as well. gradientNoise and axisTerms must use the same pair.
constexpr double OctaveShiftY = 0.3678794412;

// Turns a lattice point and a salt into well-mixed bits, of which callers use the lowest four as a
// gradient index. The arithmetic is unsigned, so negative coordinates and overflow wrap in a
// defined way.
uint32_t hashLattice(int32_t x, int32_t y, uint32_t salt)
{
    // Multiplication binds tighter than XOR, so this is three independent products combined. That
    // separation lets heightsOnGrid work out the column part and the row part ahead of time.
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
    // A function-local static is initialised once even when several threads arrive together, and
    // it lives until the program ends, so the returned pointer stays valid.
    static const auto table = [] {
        struct Table
        {
            Gradient entries[16];
        } result;
        for (int i = 0; i < 16; ++i) {
            // Steps of 22.5 degrees: entry 0 points along +x and entry 4 along +y.
            double angle = i * 3.14159265358979323846 / 8.0;
            result.entries[i] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
        }
        return result;
    }();
    return table.entries;
}

// Quintic blend weight for t in 0..1. Its first and second derivatives are zero at both ends, so
// neighbouring lattice cells join without a visible seam; fade(0.5) is 0.5.
double fade(double t)
{
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

double smoothstep(double edge0, double edge1, double x)
{
    double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}
} // namespace

// Counts the octaves whose wavelength spans at least two posts. For a spacing of 0.25 degrees the
// wavelengths 4, 2, 1 and 0.5 pass and 0.25 does not, giving 4. A spacing of zero ends at
// MaxOctaves.
int FractalTerrain::octavesForSpacing(double postSpacing)
{
    int octaves = 0;
    double wavelength = BaseWavelength;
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
    // floor rather than truncation keeps the offset in 0..1 west and south of the origin: -0.3
    // lies in cell -1 at offset 0.7, where truncation would give cell 0 and a negative offset.
    double floorX = std::floor(x);
    double floorY = std::floor(y);
    auto cellX = static_cast<int32_t>(static_cast<int64_t>(floorX));
    auto cellY = static_cast<int32_t>(static_cast<int64_t>(floorY));
    double fx = x - floorX;
    double fy = y - floorY;
    // Mixing in the octave gives each one its own gradients, and a different seed changes them
    // all. heightsOnGrid forms the same salt.
    uint32_t salt = seed * 0x9e3779b9u + octave;
    const Gradient* table = gradients();
    auto corner = [&](int32_t dx, int32_t dy) {
        const Gradient& g = table[hashLattice(cellX + dx, cellY + dy, salt) & 15u];
        return g.x * (fx - dx) + g.y * (fy - dy);
    };
    double u = fade(fx);
    double v = fade(fy);
    double south = corner(0, 0) + u * (corner(1, 0) - corner(0, 0));
    double north = corner(0, 1) + u * (corner(1, 1) - corner(0, 1));
    return static_cast<float>(south + v * (north - south));
}

float FractalTerrain::heightAt(double longitude, double latitude, int octaves) const
{
    double x = longitude / BaseWavelength;
    double y = latitude / BaseWavelength;
    double continent = 0;
    double amplitude = 1.0;
    double frequency = 1.0;
    int octave = 0;
    // With fewer octaves than the continents have, this loop stops early and the ridged loop below
    // does not run. A zero or negative count skips both.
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
        relief += amplitude * (0.6 - 3.0 * std::fabs(n));
        amplitude *= 0.5;
        frequency *= 2.0;
    }
    // Relief is scaled by 500 where the base is at or below -150 and by 5500 from 700 upwards,
    // with a smooth change between, so mountains do not begin abruptly at the coast.
    double land = smoothstep(-150.0, 700.0, base);
    double height = base + relief * (500.0 + 5000.0 * land);
    // Seas deepen faster than land rises.
    return static_cast<float>(height < 0 ? height * 1.6 : height);
}
} // namespace Varn::Host
