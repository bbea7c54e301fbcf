/*
 * Gives each clipmap level a colour and lists the colours as JSON; levelColour and baseColour stay
 * in linear light, and toJson encodes them to sRGB bytes at the end.
 */
#include "LevelColourLegend.h"

#include <algorithm>
#include <cmath>

namespace Varn::Host
{
namespace
{
int srgbByte(float linear)
{
    const double c = std::clamp(double(linear), 0.0, 1.0);
    // The sRGB curve, straight near black: linear 0.5 becomes 188, not 128.
    const double encoded = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return int(std::lround(encoded * 255.0));
}

nlohmann::ordered_json bytes(const std::array<float, 3>& colour)
{
    return {srgbByte(colour[0]), srgbByte(colour[1]), srgbByte(colour[2])};
}

float fraction(float value)
{
    return value - std::floor(value);
}
} // namespace

std::array<float, 3> LevelColourLegend::levelColour(int level)
{
    // As the shader computes it, in single precision.
    const float hue = fraction(float(level) * 0.6180339887f);
    const float value = (level % 3 == 0) ? 1.0f : ((level % 3 == 1) ? 0.72f : 0.5f);
    const float offsets[3] = {0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    std::array<float, 3> colour{};
    for (int channel = 0; channel < 3; ++channel) {
        // Turns the hue into a channel's share; level 1 has hue 0.618, so red is 0, green about
        // 0.29 and blue 1.
        const float rgb = std::clamp(std::fabs(fraction(hue + offsets[channel]) * 6.0f - 3.0f) - 1.0f, 0.0f, 1.0f);
        // A fifth of white keeps channels at 0.2 of the brightness or more: level 1 gives about
        // 0.14, 0.31, 0.72.
        colour[size_t(channel)] = value * (1.0f + (rgb - 1.0f) * 0.8f);
    }
    return colour;
}

std::array<float, 3> LevelColourLegend::baseColour()
{
    return {0.5f, 0.5f, 0.5f};
}

nlohmann::ordered_json LevelColourLegend::toJson(uint64_t levelCount)
{
    // Made an array explicitly, so that zero levels give [] and not null.
    nlohmann::ordered_json levels = nlohmann::ordered_json::array();
    for (uint64_t level = 0; level < levelCount; ++level) {
        levels.push_back(bytes(levelColour(int(level))));
    }
    return {{"base", bytes(baseColour())},
            {"levels", std::move(levels)},
            {"note", "sRGB bytes of each level's colour before shading; level 0 is the coarsest"}};
}
} // namespace Varn::Host
