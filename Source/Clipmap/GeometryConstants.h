#pragma once

#include <cstdint>

namespace Varn
{
/// The numbers derived from a clipmap size n that the meshes, the level placement, the block
/// selection and the shading parameters share. A context holds them from its first update.
struct GeometryConstants
{
    uint64_t clipmapSize = 0;        ///< n: posts per side of a level
    uint64_t levelCells = 0;         ///< n - 1: cells per side of a level
    uint64_t blockCells = 0;         ///< m - 1: cells per side of a block
    uint64_t blockSize = 0;          ///< m = (n + 1) >> 2: posts per side of a block
    float transitionWidthFactor = 0; ///< 10 / n: inverse of the width n / 10 of the blend to the coarser level
    float transitionStart = 0;       ///< ((n - 1) >> 1) - n / 10 - 1: posts from the centre where the blend begins

    /// The constants of clipmap size `n` (at least 1); the two factors are formed in double
    /// precision and then narrowed.
    static GeometryConstants forClipmapSize(uint64_t n)
    {
        GeometryConstants constants;
        constants.clipmapSize = n;
        constants.levelCells = n - 1;
        constants.blockSize = (n + 1) >> 2;
        constants.blockCells = constants.blockSize - 1;
        constants.transitionWidthFactor = static_cast<float>(10.0 / static_cast<double>(n));
        constants.transitionStart =
            static_cast<float>(static_cast<double>((n - 1) >> 1) - static_cast<double>(n) / 10.0 - 1.0);
        return constants;
    }
};
} // namespace Varn
