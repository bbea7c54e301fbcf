#pragma once

#include <Varn/Terrain.h>
#include <cstdint>
#include <vector>

namespace Varn::Host
{
/// The texels of one loaded tile and the record handed to the module's tileLoaded. A loader keeps
/// one per thread and reuses it, so that its storage is allocated once.
struct TileData
{
    std::vector<uint8_t> texels; ///< rows from the south, packed
    RasterTileLoadData loadData; ///< describes `texels`; its pointer is set by setTexels

    /// Sizes the storage for width x height texels of `bytesPerTexel` bytes and fills in the record.
    void setTexels(int width, int height, uint16_t format, uint32_t bytesPerTexel)
    {
        texels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * bytesPerTexel);
        loadData = RasterTileLoadData();
        loadData.texels = texels.data();
        loadData.width = width;
        loadData.height = height;
        loadData.format = format;
    }

    /// Marks the tile as one without data (null texels).
    void setEmpty() { loadData = RasterTileLoadData(); }

    /// Records the smallest and largest value of the tile.
    void setRange(float minimum, float maximum)
    {
        loadData.flags |= TileHasRange;
        loadData.minimum = minimum;
        loadData.maximum = maximum;
    }
};
} // namespace Varn::Host
