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

namespace
{
// Texture columns and rows in 64 bits: a level may span more posts than 32-bit sums of its
// indices hold (an imagery base level spans the elevation's ground in its own posts, which may
// reach the post index limits on both sides).
int64_t wrapped(int32_t index, int32_t first, int32_t origin, int64_t side)
{
    return (int64_t(index) - first + origin) % side;
}
} // namespace

int32_t LevelRegion::textureColumn(const ClipmapLevel& level, int32_t x)
{
    return static_cast<int32_t>(wrapped(x, level.extent.minX, level.origin.x, level.extent.getWidth()));
}

int32_t LevelRegion::textureRow(const ClipmapLevel& level, int32_t y)
{
    return static_cast<int32_t>(wrapped(y, level.extent.minY, level.origin.y, level.extent.getHeight()));
}

void splitToroidal(const LevelRegion& region, std::vector<LevelRegion>& pieces)
{
    const ClipmapLevel& level = *region.level;
    const Extent& r = region.extent;
    const int64_t width = level.extent.getWidth();
    const int64_t height = level.extent.getHeight();
    const int64_t a = wrapped(r.minX, level.extent.minX, level.origin.x, width);
    const int64_t b = wrapped(r.maxX, level.extent.minX, level.origin.x, width);
    const int64_t c = wrapped(r.minY, level.extent.minY, level.origin.y, height);
    const int64_t d = wrapped(r.maxY, level.extent.minY, level.origin.y, height);
    // The first post of the wrapped part: the one that lands in texture column or row 0. Where
    // a part wraps, it lies within the region, so within 32 bits.
    const auto xs = static_cast<int32_t>(int64_t(level.extent.minX) + width - level.origin.x);
    const auto ys = static_cast<int32_t>(int64_t(level.extent.minY) + height - level.origin.y);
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
