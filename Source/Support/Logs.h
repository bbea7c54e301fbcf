#pragma once

#include <Varn/Foundation/Log.h>

namespace Varn
{
// One log per source module of the terrain, created when the module is loaded.
extern const Log logTerrain;
extern const Log logClipmapManager;
extern const Log logClipmapDepthQuery;
extern const Log logClipmapQueryHandler;
extern const Log logClipmapUpdater;
extern const Log logClipmapUpsampler;
extern const Log logNormalUpdater;
extern const Log logFourierTransform;
extern const Log logWaveSpectrum;
extern const Log logRasterSource;
extern const Log logBridgeRasterSource;
} // namespace Varn
