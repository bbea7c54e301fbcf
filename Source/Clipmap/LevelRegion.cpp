#include "LevelRegion.h"

#include <algorithm>

namespace Varn
{
LevelRegion LevelRegion::expandByOne() const
{
    const Extent& bounds = level->extent;
    return {level,
            {std::max(extent.minX - 1, bounds.minX), std::max(extent.minY - 1, bounds.minY),
             std::min(extent.maxX + 1, bounds.maxX), std::min(extent.maxY + 1, bounds.maxY)}};
}

int32_t LevelRegion::textureColumn(const ClipmapLevel& level, int32_t x)
{
    return (x - level.extent.minX + level.origin.x) % static_cast<int32_t>(level.extent.getWidth());
}

int32_t LevelRegion::textureRow(const ClipmapLevel& level, int32_t y)
{
    return (y - level.extent.minY + level.origin.y) % static_cast<int32_t>(level.extent.getHeight());
}

void splitToroidal(const LevelRegion& region, std::vector<LevelRegion>& pieces)
{
    const ClipmapLevel& level = *region.level;
    const Extent& r = region.extent;
    const int32_t a = LevelRegion::textureColumn(level, r.minX);
    const int32_t b = LevelRegion::textureColumn(level, r.maxX);
    const int32_t c = LevelRegion::textureRow(level, r.minY);
    const int32_t d = LevelRegion::textureRow(level, r.maxY);
    // The first post of the wrapped part: the one that lands in texture column or row 0.
    const int32_t xs = level.extent.minX + static_cast<int32_t>(level.extent.getWidth()) - level.origin.x;
    const int32_t ys = level.extent.minY + static_cast<int32_t>(level.extent.getHeight()) - level.origin.y;
    ClipmapLevel* target = region.level;
    if (b < a && d < c) {
        pieces.push_back({target, {r.minX, r.minY, xs - 1, ys - 1}});
        pieces.push_back({target, {xs, r.minY, r.maxX, ys - 1}});
        pieces.push_back({target, {r.minX, ys, xs - 1, r.maxY}});
        pieces.push_back({target, {xs, ys, r.maxX, r.maxY}});
    } else if (b < a) {
        pieces.push_back({target, {r.minX, r.minY, xs - 1, r.maxY}});
        pieces.push_back({target, {xs, r.minY, r.maxX, r.maxY}});
    } else if (d < c) {
        pieces.push_back({target, {r.minX, r.minY, r.maxX, ys - 1}});
        pieces.push_back({target, {r.minX, ys, r.maxX, r.maxY}});
    } else {
        pieces.push_back(region);
    }
}
} // namespace Varn
