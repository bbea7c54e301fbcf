#include "LevelPlacement.h"

#include "GeometryConstants.h"
#include "LevelStacks.h"
#include "Raster/PostSnap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Varn
{
int32_t LevelPlacement::toPostIndex(double index)
{
    if (std::isnan(index))
        return 0;
    if (index >= PostIndexLimit)
        return static_cast<int32_t>(PostIndexLimit);
    if (index <= -PostIndexLimit)
        return -static_cast<int32_t>(PostIndexLimit);
    // A conversion through degrees errs by a few units in the last place of the degrees, which is
    // far less than a millionth of a post for every spacing and extent a pyramid within the limit
    // can have; a real offset between two grids that small places the same post either way.
    return static_cast<int32_t>(std::trunc(snapToPost(index)));
}

bool LevelPlacement::fitsPostIndices(const RasterLevel& level, const GeodeticExtent& ground, double reach)
{
    const double indices[4] = {level.longitudeToIndex(ground.getWest()), level.longitudeToIndex(ground.getEast()),
                               level.latitudeToIndex(ground.getSouth()), level.latitudeToIndex(ground.getNorth())};
    for (const double index : indices) {
        // Written so that NaN fails too.
        if (!(std::abs(index) + reach < PostIndexLimit))
            return false;
    }
    return true;
}

GeodeticExtent LevelPlacement::placementGround(const std::vector<RasterLevel>& elevation, size_t levelCount, size_t j,
                                               uint64_t clipmapSize)
{
    // The centre is held half a window of the active level inside that level's extent; the
    // widest half window is the coarsest level's.
    const double half = double(clipmapSize >> 1);
    double halfLongitude = 0.0;
    double halfLatitude = 0.0;
    for (size_t l = 0; l < levelCount; ++l) {
        halfLongitude = std::max(halfLongitude, half * elevation[l].getPostDeltaLongitude());
        halfLatitude = std::max(halfLatitude, half * elevation[l].getPostDeltaLatitude());
    }
    const RasterLevel& level = elevation[j];
    const GeodeticExtent& extent = level.getGeoExtent();
    const double windowLongitude = double(clipmapSize) * level.getPostDeltaLongitude();
    const double windowLatitude = double(clipmapSize) * level.getPostDeltaLatitude();
    return GeodeticExtent(std::min(extent.getWest(), extent.getEast() - halfLongitude) - windowLongitude,
                          std::min(extent.getSouth(), extent.getNorth() - halfLatitude) - windowLatitude,
                          extent.getEast() + windowLongitude, extent.getNorth() + windowLatitude);
}

const RasterLevel& LevelPlacement::chooseImageryLevel(const std::vector<RasterLevel>& levels,
                                                      const RasterLevel& elevation, size_t j, double resolution,
                                                      int64_t offset)
{
    const double wantedLongitude = elevation.getPostDeltaLongitude() / resolution;
    const double wantedLatitude = elevation.getPostDeltaLatitude() / resolution;
    const int64_t count = static_cast<int64_t>(levels.size());
    for (int64_t l = 0; l < count; ++l) {
        const RasterLevel& candidate = levels[size_t(l)];
        if (candidate.getPostDeltaLongitude() <= wantedLongitude &&
            candidate.getPostDeltaLatitude() <= wantedLatitude) {
            // l + offset is a level index when -l <= offset < count - l; tested this way round, an
            // offset near the limits of its type cannot overflow the sum.
            if (j != 0 && offset >= -l && offset < count - l)
                return levels[size_t(l + offset)];
            return candidate;
        }
    }
    return levels.back();
}

Extent LevelPlacement::groundOf(const RasterLevel& from, const RasterLevel& to, int32_t lastX, int32_t lastY)
{
    return Extent{toPostIndex(to.longitudeToIndex(from.indexToLongitude(0))),
                  toPostIndex(to.latitudeToIndex(from.indexToLatitude(0))),
                  toPostIndex(to.longitudeToIndex(from.indexToLongitude(lastX))),
                  toPostIndex(to.latitudeToIndex(from.indexToLatitude(lastY)))};
}

void LevelPlacement::placeLevels(LevelStacks& stacks, double centerLongitude, double centerLatitude,
                                 const GeometryConstants& constants)
{
    std::vector<ClipmapLevel>& terrainLevels = stacks.terrainLevels;
    const size_t levelCount = terrainLevels.size();
    const int32_t n = static_cast<int32_t>(constants.clipmapSize);
    const int32_t blockCells = static_cast<int32_t>(constants.blockCells);
    const double half = double(constants.clipmapSize >> 1);

    ClipmapLevel& finest = terrainLevels[levelCount - 1];
    int32_t west = toPostIndex(finest.rasterLevel->longitudeToIndex(centerLongitude) - half);
    int32_t south = toPostIndex(finest.rasterLevel->latitudeToIndex(centerLatitude) - half);
    if (west % 2 != 0)
        ++west;
    if (south % 2 != 0)
        ++south;
    finest.extent = Extent{west, south, west + n - 1, south + n - 1};
    stacks.forEachActiveImageryStack(
        [&](size_t, std::vector<ClipmapLevel>& stack) { placeImageryLevel(stack[levelCount - 1], finest); });
    updateOrigin(finest);
    stacks.forEachActiveImageryStack(
        [&](size_t, std::vector<ClipmapLevel>& stack) { updateOrigin(stack[levelCount - 1]); });

    // Each coarser level starts on an even post, m - 1 (trim flag 1) or m (trim flag 0) of its
    // posts before its finer level, on both axes.
    auto placeAxis = [&](int32_t finerMin, uint8_t& trimFlag, int32_t& min, int32_t& max) {
        int32_t start = finerMin / 2 - blockCells;
        trimFlag = start % 2 == 0 ? 1 : 0;
        if (start % 2 != 0)
            --start;
        min = start;
        max = start + n - 1;
    };
    for (size_t j = levelCount - 1; j-- > 0;) {
        ClipmapLevel& level = terrainLevels[j];
        const ClipmapLevel& finer = terrainLevels[j + 1];
        placeAxis(finer.extent.minX, level.longitudeTrimFlag, level.extent.minX, level.extent.maxX);
        placeAxis(finer.extent.minY, level.latitudeTrimFlag, level.extent.minY, level.extent.maxY);
        updateOrigin(level);
        // The coarser imagery levels of disabled layers are placed too, as their elevation levels are.
        stacks.forEachImageryStack([&](size_t, std::vector<ClipmapLevel>& stack) {
            placeImageryLevel(stack[j], level);
            updateOrigin(stack[j]);
        });
    }
}

void LevelPlacement::placeImageryLevel(ClipmapLevel& imagery, const ClipmapLevel& elevation)
{
    const RasterLevel& from = *elevation.rasterLevel;
    const RasterLevel& to = *imagery.rasterLevel;
    imagery.extent.minX = toPostIndex(to.longitudeToIndex(from.indexToLongitude(elevation.extent.minX)));
    imagery.extent.minY = toPostIndex(to.latitudeToIndex(from.indexToLatitude(elevation.extent.minY)));
    imagery.extent.maxX = imagery.extent.minX + imagery.texture.width - 1;
    imagery.extent.maxY = imagery.extent.minY + imagery.texture.height - 1;
}

void LevelPlacement::updateOrigin(ClipmapLevel& level)
{
    const Extent& written = level.writtenExtent;
    const int64_t dx = int64_t(level.extent.minX) - written.minX;
    const int64_t dy = int64_t(level.extent.minY) - written.minY;
    if (dx == 0 && dy == 0)
        return;
    const int64_t width = level.texture.width;
    const int64_t height = level.texture.height;
    if (written.minX > written.maxX || std::abs(dx) >= width || std::abs(dy) >= height) {
        level.origin = TextureOrigin(0, 0);
        return;
    }
    int64_t x = (level.origin.x + dx) % width;
    int64_t y = (level.origin.y + dy) % height;
    if (x < 0)
        x += width;
    if (y < 0)
        y += height;
    level.origin = TextureOrigin(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

int LevelPlacement::exposedRegions(const ClipmapLevel& level, Extent regions[2])
{
    const Extent& written = level.writtenExtent;
    const Extent& current = level.extent;
    const int64_t dx = int64_t(current.minX) - written.minX;
    const int64_t dy = int64_t(current.minY) - written.minY;
    // A level whose texture holds nothing is written in full, even when its extent happens to
    // start where the empty written extent does.
    const bool nothingWritten = written.minX > written.maxX;
    const int32_t columnStart = dx > 0 ? written.maxX + 1 : current.minX;
    const int32_t columnEnd = dx > 0 ? current.maxX : written.minX - 1;
    const int32_t rowStart = dy > 0 ? written.maxY + 1 : current.minY;
    const int32_t rowEnd = dy > 0 ? current.maxY : written.minY - 1;
    const int64_t columns = nothingWritten ? 0 : int64_t(columnEnd) - columnStart + 1;
    const int64_t rows = nothingWritten ? 0 : int64_t(rowEnd) - rowStart + 1;
    if (nothingWritten || columns >= level.texture.width || rows >= level.texture.height) {
        // The whole level at once: the row and the column strip would both be all of it.
        regions[0] = current;
        return 1;
    }
    int count = 0;
    if (rows > 0)
        regions[count++] = Extent{current.minX, rowStart, current.maxX, rowEnd};
    if (columns > 0)
        regions[count++] = Extent{columnStart, current.minY, columnEnd, current.maxY};
    return count;
}
} // namespace Varn
