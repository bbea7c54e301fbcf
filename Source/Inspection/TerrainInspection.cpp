/*
 * Answers questions about a terrain by forwarding them to its level stacks, its ocean and the
 * module's own limits. The level getters return references into those stacks, so nothing is copied
 * or cached here.
 */
#include "TerrainInspection.h"

#include "Clipmap/ClipmapGeometry.h"
#include "Context/TerrainContext.h"

namespace Varn
{
bool TerrainInspection::isClipmapSizeSupported(uint64_t clipmapSize)
{
    return ClipmapGeometry::isClipmapSizeSupported(clipmapSize);
}

uint64_t TerrainInspection::getMaxImageryLayers()
{
    return Terrain::MaxImageryLayers;
}

const std::vector<ClipmapLevel>& TerrainInspection::getElevationLevels() const
{
    return terrain.getLevels().terrainLevels;
}

const std::vector<std::vector<ClipmapLevel>>& TerrainInspection::getImageryLevels() const
{
    return terrain.getLevels().imageryLevels;
}

const std::vector<ClipmapLevel>& TerrainInspection::getNormalLevels() const
{
    return terrain.getLevels().normalLevels;
}

const ClipmapLevel& TerrainInspection::getBaseLevel() const
{
    return terrain.getLevels().baseLevel;
}

const std::vector<ClipmapLevel>& TerrainInspection::getBaseImageryLevels() const
{
    return terrain.getLevels().baseImageryLevels;
}

const ClipmapLevel& TerrainInspection::getBaseNormalLevel() const
{
    return terrain.getLevels().baseNormalLevel;
}

double TerrainInspection::getWaveHeightVariance() const
{
    // The variance is asked for only once the spectrum has a sea; before that the result is 0.0,
    // so a caller needs no check of its own.
    const WaveSpectrum& spectrum = terrain.getOcean().getSpectrum();
    return spectrum.hasSea() ? spectrum.getHeightVariance() : 0.0;
}
} // namespace Varn
