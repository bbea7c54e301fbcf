/*
 * Does no work: each body is empty, so an update leaves `normalLevel` unchanged.
 */
#include "NormalUpdater.h"

namespace Varn
{
void NormalUpdater::initialize(IGraphicsDevice&) {}

void NormalUpdater::release(IGraphicsDevice&) {}

void NormalUpdater::update(FrameRecord&, Terrain&, const LevelRegion&, ClipmapLevel&) {}
} // namespace Varn
