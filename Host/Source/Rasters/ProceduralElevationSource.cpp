/*
 * Describes the built-in terrain to the tile machinery. The factory fills in a complete descriptor
 * first, because the base class builds the tile pyramid from it during construction. Heights are
 * computed only when a reader made here is asked for a tile.
 */
#include "ProceduralElevationSource.h"

#include "ProceduralTileReader.h"

#include <Varn/Rendering/Format.h>
#include <limits>

namespace Varn::Host
{
std::shared_ptr<ProceduralElevationSource> ProceduralElevationSource::create(const SourceSettings& settings)
{
    RasterSourceDescriptor descriptor;
    descriptor.format = static_cast<uint16_t>(Format::R32_FLOAT);
    // Every post has a value; NaN is the no-data value the terrain never meets.
    descriptor.noData = std::numeric_limits<float>::quiet_NaN();
    descriptor.west = West;
    descriptor.south = South;
    descriptor.east = West + Size;
    descriptor.north = South + Size;
    // Two 4-degree tiles span the 8 degrees at level 0, and each level doubles that: level 15 has
    // 2 * 2^15 = 65536 tiles each way.
    descriptor.levelCount = LevelCount;
    descriptor.longitudePostsPerTile = settings.tilePosts;
    descriptor.latitudePostsPerTile = settings.tilePosts;
    descriptor.tileWidth = TileSize;
    descriptor.tileHeight = TileSize;
    descriptor.memoryBudget = settings.memoryBudget;
    descriptor.flags = SourceKeepTileData;
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<ProceduralElevationSource>(new ProceduralElevationSource(descriptor));
}

ProceduralElevationSource::ProceduralElevationSource(const RasterSourceDescriptor& sourceDescriptor)
    : TileSource("procedural", SourceRole::Elevation, sourceDescriptor)
{
}

std::string ProceduralElevationSource::describe() const
{
    return "built-in fractal terrain of land and sea";
}

std::unique_ptr<TileReader> ProceduralElevationSource::createReader() const
{
    // The reader copies the terrain and the pyramid, so it holds no reference to this source.
    return std::make_unique<ProceduralTileReader>(terrain, getPyramid(), getDescriptor());
}
} // namespace Varn::Host
