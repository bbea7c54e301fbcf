/*
 * Upsampling entry points that create, draw and free nothing; a tile texture request gets NoHandle
 * whatever tiles are passed.
 */
#include "ClipmapUpsampler.h"

namespace Varn
{
void ClipmapUpsampler::initialize(IGraphicsDevice&) {}

void ClipmapUpsampler::release(IGraphicsDevice&) {}

void ClipmapUpsampler::upsampleRegions(FrameRecord&, ClipmapLevel&, const RasterTileRegion*, size_t) {}

TextureHandle ClipmapUpsampler::deriveTileTexture(RasterSource&, RasterTile&, RasterTile&) { return NoHandle; }
} // namespace Varn
