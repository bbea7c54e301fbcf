#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace Varn::Host
{
/// The colours the host's colour effect gives the clipmap levels with level colouring
/// (levelDebugColour in Effects/TerrainColorPS.glsl, which this mirrors): hues a golden angle apart
/// in three steps of brightness, so that every level has its own colour, and grey for the base level.
class LevelColourLegend
{
public:
    /// The linear colour of clipmap level `level` (0 the coarsest).
    static std::array<float, 3> levelColour(int level);
    /// The linear colour of the base level.
    static std::array<float, 3> baseColour();
    /// The legend of `levelCount` levels for render.json: the colours as sRGB bytes, unshaded,
    /// {"base": [r, g, b], "levels": [[r, g, b], ...]} (level 0 the coarsest).
    static nlohmann::ordered_json toJson(uint64_t levelCount);
};
} // namespace Varn::Host
