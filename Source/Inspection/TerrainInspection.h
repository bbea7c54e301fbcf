#pragma once

#include <Varn/ClipmapLevel.h>
#include <cstdint>
#include <vector>

namespace Varn
{
class Terrain;

/// A read-only view of a terrain context's level stacks, for tools linked with the module's
/// internal library that look at the level textures themselves (the C interface does not reach
/// them). Everything it returns belongs to the terrain and is valid until the terrain's next
/// update rebuilds its levels; it is read on the render thread, between frames.
class TerrainInspection
{
public:
    explicit TerrainInspection(const Terrain& inspected) : terrain(inspected) {}

    /// True for a clipmap size the terrain accepts in its parameters.
    static bool isClipmapSizeSupported(uint64_t clipmapSize);
    /// Imagery layers a terrain takes at most.
    static uint64_t getMaxImageryLayers();

    /// Elevation levels, coarsest first; empty until an update has built the levels.
    const std::vector<ClipmapLevel>& getElevationLevels() const;
    /// One stack per imagery layer, each as deep as the elevation stack.
    const std::vector<std::vector<ClipmapLevel>>& getImageryLevels() const;
    /// Normal map levels beside the elevation levels; empty without normal maps.
    const std::vector<ClipmapLevel>& getNormalLevels() const;
    /// The whole coarsest elevation raster level at reduced size.
    const ClipmapLevel& getBaseLevel() const;
    /// One base level per imagery layer.
    const std::vector<ClipmapLevel>& getBaseImageryLevels() const;
    /// The base level's normal map; without a texture when normal maps are off.
    const ClipmapLevel& getBaseNormalLevel() const;
    /// The expected variance of the heights in the ocean's "wavePosition" texture (the sum of its
    /// wave spectrum); 0 before the ocean has made its first sea.
    double getWaveHeightVariance() const;

private:
    const Terrain& terrain;
};
} // namespace Varn
