/*
 * Decides whether a raster source descriptor can be used, and logs a reason for each fault found.
 * The field checks run first and all of them run, each reporting through one shared logging helper
 * and returning a bool that is folded into two flags. The tile-count limits come after, because
 * they divide by tile sizes that must already be known to be positive and finite. Unlike the field
 * checks, these limits stop at the first one exceeded. Nothing here keeps state between calls.
 */
#include "Raster/DescriptorCheck.h"

#include "Support/Logs.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace Varn
{
namespace
{
/// Logs one fault of the descriptor, after the words that name its source.
__attribute__((format(printf, 2, 3))) void refuse(const RasterSourceDescriptor& descriptor, const char* format, ...)
{
    // A longer message is cut to 255 characters plus the terminator, since vsnprintf never writes
    // past the size it is given.
    char fault[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(fault, sizeof(fault), format, arguments);
    va_end(arguments);
    // A null name is logged as an empty string, because passing null to %s is undefined; the id
    // still identifies the source.
    VARN_LOG(logBridgeRasterSource, Log::Error, "Raster source \"%s\" (id %llu): %s; the source is not created.",
             descriptor.name != nullptr ? descriptor.name : "", static_cast<unsigned long long>(descriptor.id), fault);
}

bool checkFinite(const RasterSourceDescriptor& descriptor, const char* field, double value)
{
    if (std::isfinite(value))
        return true;
    refuse(descriptor, "%s is %g, not a finite number of degrees", field, value);
    return false;
}

// NaN and infinity are refused along with zero and negatives, so a later division by the value is
// well defined.
bool checkTileSize(const RasterSourceDescriptor& descriptor, const char* field, double value)
{
    if (std::isfinite(value) && value > 0)
        return true;
    refuse(descriptor, "%s is %g; it must be a positive, finite number of degrees", field, value);
    return false;
}

bool checkPostsPerTile(const RasterSourceDescriptor& descriptor, const char* field, int32_t value)
{
    if (value > 0)
        return true;
    refuse(descriptor, "%s is %d; it must be positive", field, value);
    return false;
}
} // namespace

// Upper bound on the tiles a window of posts can touch wherever it lies on the tile grid. The
// extra tile per axis covers a window that starts partway into a tile: 512 posts over 256-post
// tiles give 2 + 1 = 3 per axis, so 9 tiles.
int64_t DescriptorCheck::tilesUnderWindow(uint64_t columns, uint64_t rows, int32_t columnPostsPerTile,
                                          int32_t rowPostsPerTile)
{
    if (columnPostsPerTile <= 0 || rowPostsPerTile <= 0)
        return 0;
    // Dividing as double lets ceil count a partial tile: 500 / 256 is 1.95 and rounds up to 2,
    // where integer division would give 1.
    const double across = std::ceil(double(columns) / columnPostsPerTile) + 1.0;
    const double down = std::ceil(double(rows) / rowPostsPerTile) + 1.0;
    const double tiles = across * down;
    // The int64_t maximum rounds up to 2^63 as a double, so only the strict comparison keeps the
    // cast in range; larger counts saturate.
    return tiles < double(std::numeric_limits<int64_t>::max()) ? int64_t(tiles) : std::numeric_limits<int64_t>::max();
}

bool DescriptorCheck::accepts(const RasterSourceDescriptor& descriptor, uint64_t levelSide)
{
    // Every field is checked, so that the host hears of every fault at once.
    bool extentValid = checkFinite(descriptor, "west", descriptor.west);
    // The check stands left of && so that it still runs, and logs, after an earlier field has
    // failed.
    extentValid = checkFinite(descriptor, "south", descriptor.south) && extentValid;
    extentValid = checkFinite(descriptor, "east", descriptor.east) && extentValid;
    extentValid = checkFinite(descriptor, "north", descriptor.north) && extentValid;
    // Non-finite edges are skipped because they were already reported, and a NaN would also fail
    // this comparison and be logged twice. Longitudes do not wrap: west 170 with east -170 is
    // refused as inverted, while 170 to 190 passes.
    if (std::isfinite(descriptor.west) && std::isfinite(descriptor.east) && !(descriptor.east > descriptor.west)) {
        refuse(descriptor, "the extent is %s: east (%g) is not east of west (%g)",
               descriptor.east == descriptor.west ? "empty" : "inverted", descriptor.east, descriptor.west);
        extentValid = false;
    }
    if (std::isfinite(descriptor.south) && std::isfinite(descriptor.north) && !(descriptor.north > descriptor.south)) {
        refuse(descriptor, "the extent is %s: north (%g) is not north of south (%g)",
               descriptor.north == descriptor.south ? "empty" : "inverted", descriptor.north, descriptor.south);
        extentValid = false;
    }
    // Shares extentValid only to reach the common return below; zero levels are accepted.
    if (descriptor.levelCount < 0) {
        refuse(descriptor, "levelCount is %d; it must not be negative", descriptor.levelCount);
        extentValid = false;
    }
    bool tilesValid = checkPostsPerTile(descriptor, "longitudePostsPerTile", descriptor.longitudePostsPerTile);
    tilesValid = checkPostsPerTile(descriptor, "latitudePostsPerTile", descriptor.latitudePostsPerTile) && tilesValid;
    tilesValid = checkTileSize(descriptor, "tileWidth", descriptor.tileWidth) && tilesValid;
    tilesValid = checkTileSize(descriptor, "tileHeight", descriptor.tileHeight) && tilesValid;
    if (!extentValid || !tilesValid)
        return false;
    // With no levels there are no tiles to count, so both limits below are skipped.
    if (descriptor.levelCount == 0)
        return true;

    // The base level holds the coarsest raster level whole and walks all of its tiles.
    const double columns = std::ceil((descriptor.east - descriptor.west) / descriptor.tileWidth);
    const double rows = std::ceil((descriptor.north - descriptor.south) / descriptor.tileHeight);
    // Written as a negated <= so that a NaN product, from an infinite count times zero, is refused
    // too.
    if (!(columns * rows <= double(MaxTilesUnderLevel))) {
        refuse(descriptor,
               "tileWidth %g and tileHeight %g make %.0f x %.0f tiles of level 0, more than the %lld that may lie "
               "under one clipmap level (the base level holds level 0 whole)",
               descriptor.tileWidth, descriptor.tileHeight, columns, rows, static_cast<long long>(MaxTilesUnderLevel));
        return false;
    }
    // Every other clipmap level spans `levelSide` posts of its raster level on each axis.
    const int64_t underLevel =
        tilesUnderWindow(levelSide, levelSide, descriptor.longitudePostsPerTile, descriptor.latitudePostsPerTile);
    // A levelSide of 0 means there is no clipmap to check against.
    if (levelSide > 0 && underLevel > MaxTilesUnderLevel) {
        refuse(descriptor,
               "longitudePostsPerTile %d and latitudePostsPerTile %d put %lld tiles under a clipmap level of %llu "
               "posts, more than %lld",
               descriptor.longitudePostsPerTile, descriptor.latitudePostsPerTile, static_cast<long long>(underLevel),
               static_cast<unsigned long long>(levelSide), static_cast<long long>(MaxTilesUnderLevel));
        return false;
    }
    return true;
}
} // namespace Varn
