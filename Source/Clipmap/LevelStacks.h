#pragma once

#include <Varn/ClipmapLevel.h>
#include <Varn/Rendering/Format.h>
#include <Varn/Terrain.h>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Varn
{
class IGraphicsDevice;
class RasterSource;
class RasterSourceSubscription;

/// The level stacks of one terrain: the elevation levels, one stack per imagery layer, the normal
/// map levels beside the elevation levels, and the base levels below the stacks. It builds them
/// from the raster sources' pyramids, releases and resets them, and keeps the level-texture bytes
/// of the terrain's metrics true. The renderer, the queries, the updaters and the ocean read the
/// stacks here rather than through the terrain. Render thread only.
///
/// The members are declared in the order the terrain context holds them.
class LevelStacks
{
public:
    /// Every texture's bytes are added to `textureByteCount` when it is made and taken off when it
    /// is released; the counter outlives the stacks.
    explicit LevelStacks(uint64_t& textureByteCount) : textureBytes(textureByteCount) {}
    LevelStacks(const LevelStacks&) = delete;
    LevelStacks& operator=(const LevelStacks&) = delete;

    /// The device the textures are made on; set once when the terrain is bound to it.
    void setDevice(IGraphicsDevice* graphicsDevice) { device = graphicsDevice; }

    /// Elevation levels the render passes can hold: deeper pyramids keep their coarsest levels.
    static constexpr size_t MaxElevationLevels = 31;

    /// Builds every stack and its textures, the base levels last, from the elevation source, the
    /// imagery subscriptions (one per layer; a layer without a source, or whose source has no
    /// levels, keeps an empty stack) and the clipmap parameters. Releases the old stacks first.
    /// Without elevation raster levels the error is logged and the stacks stay empty. A pyramid
    /// whose post indices do not fit the level placement is refused with an error naming its
    /// source: an elevation source leaves the stacks empty, an imagery source its layer's stack.
    void initialize(const RasterSource& elevation, const std::vector<RasterSourceSubscription>& imagery,
                    const ClipmapParameters& parameters);

    /// Releases every level texture and empties the stacks; the list of imagery stacks keeps its
    /// length. The base levels go back to their defaults. Sets levelsReleased.
    void release();

    /// Marks every level for a complete rewrite after `source` was invalidated; with `clear`, the
    /// textures of that source's levels (and their normal maps) are cleared first. Sets
    /// levelsReleased.
    void reset(const RasterSource* source, bool clear);

    /// True while the elevation stack is empty (no levels built, or released).
    bool empty() const { return terrainLevels.empty(); }

    /// True for an imagery layer that takes part in requests, updates and placement: enabled, and
    /// with levels.
    bool isImageryLayerActive(size_t layer) const
    {
        return layer < imageryLevels.size() && !imageryLevels[layer].empty() && layer < imageryEnabled.size() &&
               imageryEnabled[layer];
    }

    /// Calls `visit(layer, stack)` for every imagery layer that has levels, enabled or not, in
    /// layer order.
    template <typename Visit> void forEachImageryStack(Visit&& visit)
    {
        for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
            if (!imageryLevels[layer].empty())
                visit(layer, imageryLevels[layer]);
        }
    }
    template <typename Visit> void forEachImageryStack(Visit&& visit) const
    {
        for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
            if (!imageryLevels[layer].empty())
                visit(layer, imageryLevels[layer]);
        }
    }

    /// Calls `visit(layer, stack)` for every active imagery layer (isImageryLayerActive), in layer
    /// order.
    template <typename Visit> void forEachActiveImageryStack(Visit&& visit)
    {
        for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
            if (isImageryLayerActive(layer))
                visit(layer, imageryLevels[layer]);
        }
    }
    template <typename Visit> void forEachActiveImageryStack(Visit&& visit) const
    {
        for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
            if (isImageryLayerActive(layer))
                visit(layer, imageryLevels[layer]);
        }
    }

    /// Sum of the sizes of the textures the stacks hold now.
    uint64_t getTextureBytes() const { return textureBytes; }

    // --- The stacks, in the context's member order --------------------------------------------

    std::vector<ClipmapLevel> terrainLevels;              ///< elevation, coarsest first
    std::vector<std::vector<ClipmapLevel>> imageryLevels; ///< one stack per imagery layer
    std::vector<ClipmapLevel> normalLevels;               ///< beside terrainLevels when normal maps are on
    ClipmapLevel baseLevel;                               ///< the whole coarsest elevation raster level
    std::vector<ClipmapLevel> baseImageryLevels;          ///< one per imagery layer
    ClipmapLevel baseNormalLevel;
    bool levelsReleased = false;      ///< set by release and reset: the next pre-render writes every level in full
    std::vector<bool> imageryEnabled; ///< one bit per imagery layer

private:
    /// True when the post indices of the first `levelCount` elevation raster levels fit the
    /// placement (LevelPlacement::fitsPostIndices) and no more than
    /// DescriptorCheck::MaxTilesUnderLevel of their tiles lie under a level; logs the error
    /// otherwise.
    static bool fitsPlacement(const RasterSource& elevation, size_t levelCount, uint64_t clipmapSize);
    /// The same for the imagery raster levels that `layer` would show beside them.
    static bool fitsPlacement(const RasterSource& elevation, size_t levelCount, const RasterSource& imagery,
                              size_t layer, const ClipmapParameters& parameters);

    /// The base levels below the stacks: the whole coarsest raster levels at capped sizes.
    void initializeBaseLevels(const RasterSource& elevation, const std::vector<RasterSourceSubscription>& imagery,
                              bool normalMaps);

    /// Makes a level's texture (LevelTextures) and charges its size.
    void createTexture(ClipmapLevel& level, int width, int height, Format format, const float clearValue[4]);

    /// Releases a level's texture (LevelTextures) and takes its size off.
    void releaseTexture(ClipmapLevel& level);

    uint64_t& textureBytes;
    IGraphicsDevice* device = nullptr; ///< the host's; not owned
};
} // namespace Varn
