#include "LevelSnapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Varn::Host
{
std::string LevelSnapshot::fileName() const
{
    std::string name = stack == Stack::Elevation ? "elevation" : "imagery" + std::to_string(layer);
    if (base) {
        return name + "-base.tif";
    }
    char number[16];
    std::snprintf(number, sizeof(number), "-%02d.tif", index);
    return name + number;
}

const char* LevelSnapshot::stackName() const
{
    return stack == Stack::Elevation ? "elevation" : "imagery";
}

namespace
{
// The first and last of `count` pixels, `delta` apart from the centre `first`, whose edges lie
// within [low, high]; first > last when none does. A millionth of a pixel of slack keeps an edge
// that is exactly on the bound.
void keptRange(double first, double delta, int count, double low, double high, int& keptFirst, int& keptLast)
{
    const double slack = 1e-6 * delta;
    keptFirst = 0;
    while (keptFirst < count && first + (keptFirst - 0.5) * delta < low - slack) {
        ++keptFirst;
    }
    keptLast = count - 1;
    while (keptLast >= keptFirst && first + (keptLast + 0.5) * delta > high + slack) {
        --keptLast;
    }
}
} // namespace

void LevelSnapshot::cropToGlobe(double centreLongitude)
{
    if (image.width <= 0 || image.height <= 0 || !(image.postDeltaLongitude > 0) || !(image.postDeltaLatitude > 0)) {
        return;
    }
    int firstColumn = 0, lastColumn = 0, firstRow = 0, lastRow = 0;
    keptRange(image.firstLongitude, image.postDeltaLongitude, image.width, std::max(-360.0, centreLongitude - 180.0),
              std::min(360.0, centreLongitude + 180.0), firstColumn, lastColumn);
    keptRange(image.firstLatitude, image.postDeltaLatitude, image.height, -90.0, 90.0, firstRow, lastRow);
    if (firstColumn > lastColumn || firstRow > lastRow) {
        return; // nothing of the level lies on the globe: kept whole rather than written empty
    }
    if (firstColumn == 0 && firstRow == 0 && lastColumn == image.width - 1 && lastRow == image.height - 1) {
        return;
    }
    const int width = lastColumn - firstColumn + 1;
    const int height = lastRow - firstRow + 1;
    const size_t texelBytes = image.channels == 1 ? sizeof(float) : 4;
    const uint8_t* source =
        image.channels == 1 ? reinterpret_cast<const uint8_t*>(image.heights.data()) : image.colours.data();
    std::vector<uint8_t> kept(size_t(width) * size_t(height) * texelBytes);
    for (int row = 0; row < height; ++row) {
        std::memcpy(kept.data() + size_t(row) * size_t(width) * texelBytes,
                    source + (size_t(firstRow + row) * size_t(image.width) + size_t(firstColumn)) * texelBytes,
                    size_t(width) * texelBytes);
    }
    if (image.channels == 1) {
        image.heights.assign(reinterpret_cast<const float*>(kept.data()),
                             reinterpret_cast<const float*>(kept.data()) + size_t(width) * size_t(height));
    } else {
        image.colours = std::move(kept);
    }
    // Texel i holds post floor(i x posts / texels) of the extent (the identity on a clipmap level).
    auto post = [](int64_t minimum, int64_t maximum, int texels, int texel) {
        return static_cast<int32_t>(minimum + (int64_t(texel) * (maximum - minimum + 1)) / texels);
    };
    const Extent whole = extent;
    extent.minX = post(whole.minX, whole.maxX, image.width, firstColumn);
    extent.maxX = post(whole.minX, whole.maxX, image.width, lastColumn);
    extent.minY = post(whole.minY, whole.maxY, image.height, firstRow);
    extent.maxY = post(whole.minY, whole.maxY, image.height, lastRow);
    image.firstLongitude += firstColumn * image.postDeltaLongitude;
    image.firstLatitude += firstRow * image.postDeltaLatitude;
    image.width = width;
    image.height = height;
}
} // namespace Varn::Host
