/*
 * Connects the clipmap update to its helpers: it sets up the upsampler on the device, gives it
 * back at the end, and remembers the normal updater.
 */
#include "ClipmapUpdater.h"

#include "NormalUpdater.h"

namespace Varn
{
// Only the address of the normal updater is kept. The caller still owns it, and it must stay alive
// while this object uses it.
void ClipmapUpdater::initialize(IGraphicsDevice& device, NormalUpdater& normal)
{
    normalUpdater = &normal;
    upsampler.initialize(device);
}

// Leaves normalUpdater untouched, as it is not owned here.
void ClipmapUpdater::release(IGraphicsDevice& device) { upsampler.release(device); }

void ClipmapUpdater::beginFrame(FrameRecord&) {}

uint64_t ClipmapUpdater::updateRegions(FrameRecord&, const LevelRegion*, size_t) { return 0; }

void ClipmapUpdater::drawRegions(FrameRecord&, ClipmapLevel&, const RasterTileRegion*, const TextureHandle*, size_t) {}

void ClipmapUpdater::updateTiles(FrameRecord&, ClipmapLevel&, RasterTile* const*, size_t, std::vector<RasterTile*>&,
                                 std::vector<ClipmapLevel*>&, std::vector<LevelRegion>&)
{
}

void ClipmapUpdater::updateChildTiles(FrameRecord&, Terrain&, ClipmapLevel&, const RasterTileIdentifier&, uint64_t) {}

uint64_t ClipmapUpdater::applyLoadedTiles(FrameRecord&, Terrain&, RasterSourceSubscription&,
                                          std::vector<ClipmapLevel>&, uint64_t)
{
    return 0;
}

void ClipmapUpdater::requestLevelTiles(ClipmapLevel&) {}

void ClipmapUpdater::preloadTiles(ClipmapLevel&, const Extent&) {}
} // namespace Varn
