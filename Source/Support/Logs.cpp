/*
 * Defines the terrain's logs, each under its own name. Constants at namespace scope are local to
 * their source file by default; the header's extern declarations make these visible elsewhere.
 */
#include "Logs.h"

namespace Varn
{
const Log logTerrain("Terrain");
const Log logClipmapManager("ClipmapManager");
const Log logClipmapDepthQuery("ClipmapDepthQuery");
const Log logClipmapQueryHandler("ClipmapQueryHandler");
const Log logClipmapUpdater("ClipmapUpdater");
const Log logClipmapUpsampler("ClipmapUpsampler");
const Log logNormalUpdater("NormalUpdater");
const Log logFourierTransform("FourierTransform");
const Log logWaveSpectrum("WaveSpectrum");
const Log logRasterSource("RasterSource");
const Log logBridgeRasterSource("BridgeRasterSource");
} // namespace Varn
