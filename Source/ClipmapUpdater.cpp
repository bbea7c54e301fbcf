#include "ClipmapUpdater.h"

namespace Varn
{
void ClipmapUpdater::initialize(IGraphicsDevice&, NormalUpdater&) {}

void ClipmapUpdater::beginFrame(FrameRecord&) {}

uint64_t ClipmapUpdater::updateRegions(FrameRecord&, const LevelRegion*, size_t)
{
    return 0;
}

uint64_t ClipmapUpdater::applyLoadedTiles(FrameRecord&, Terrain&, RasterSourceSubscription&,
                                          std::vector<ClipmapLevel>&, uint64_t)
{
    return 0;
}

void ClipmapUpdater::requestLevelTiles(ClipmapLevel&) {}

void ClipmapUpdater::preloadTiles(ClipmapLevel&, const Extent&) {}
} // namespace Varn
