#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Varn::Host
{
/// The posts of one clipmap level in the level's own order, read back from its toroidally
/// addressed texture: texel (i, j) holds post (first column + i, first row + j), rows from the
/// south, with the geographic position of post (0, 0) and the spacing that place every texel.
struct LevelImage
{
    int width = 0;
    int height = 0;
    int channels = 1;             ///< 1: elevation (heights), 4: imagery (colours, RGBA)
    std::vector<float> heights;   ///< width x height elevations, when channels is 1
    std::vector<uint8_t> colours; ///< width x height x 4 bytes, when channels is 4
    double firstLongitude = 0;    ///< of post (0, 0), degrees
    double firstLatitude = 0;
    double postDeltaLongitude = 0; ///< degrees between neighbouring posts
    double postDeltaLatitude = 0;
    float noData = 0; ///< the elevation that marks a missing post (NaN allowed)
    /// Posts whose tile failed to load: width x height flags (1 failed), or empty when none did.
    std::vector<uint8_t> failed;

    bool hasFailed(int column, int row) const
    {
        return !failed.empty() && failed[size_t(row) * size_t(width) + size_t(column)] != 0;
    }

    /// Copies a texture of `textureWidth` x `textureHeight` texels of `bytesPerTexel` bytes (rows
    /// from the south) into level order: the texel at (originX, originY) holds the level's first
    /// post, and the addressing wraps around both edges.
    static void unroll(const uint8_t* texels, int textureWidth, int textureHeight, int bytesPerTexel, int originX,
                       int originY, uint8_t* out);

    float heightAt(int column, int row) const { return heights[size_t(row) * size_t(width) + size_t(column)]; }
};
} // namespace Varn::Host
