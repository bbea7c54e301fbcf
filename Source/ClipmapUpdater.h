#pragma once

#include "LevelRegion.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Varn
{
class IGraphicsDevice;
class NormalUpdater;
class RasterSourceSubscription;
class Terrain;
struct FrameRecord;

/// Writes raster tile data into the toroidally addressed textures of clipmap levels.
class ClipmapUpdater
{
public:
    /// Creates the update resources; `normalUpdater` is called after elevation regions changed.
    void initialize(IGraphicsDevice& device, NormalUpdater& normalUpdater);

    /// Sets the updater's render states on the record's context, before any update work.
    void beginFrame(FrameRecord& record);

    /// Writes `count` regions of one level; returns how many tile regions had no data.
    uint64_t updateRegions(FrameRecord& record, const LevelRegion* regions, size_t count);

    /// Writes the tiles that finished loading for one subscription into `levels`; returns the
    /// notices taken.
    uint64_t applyLoadedTiles(FrameRecord& record, Terrain& terrain, RasterSourceSubscription& subscription,
                              std::vector<ClipmapLevel>& levels, uint64_t maxLevel);

    /// Requests every tile under the level's current extent that is neither loaded nor requested,
    /// and gathers the level's height range.
    void requestLevelTiles(ClipmapLevel& level);

    /// Requests and pins every tile of the level's raster level under `extent`.
    void preloadTiles(ClipmapLevel& level, const Extent& extent);
};
} // namespace Varn
