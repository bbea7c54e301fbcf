#pragma once

#include "Clipmap/LevelRegion.h"
#include "ClipmapUpsampler.h"
#include "LevelTileCache.h"
#include "Raster/RasterTile.h"
#include "Raster/TileNotification.h"

#include <Varn/RasterLevel.h>
#include <Varn/Rendering/GraphicsDevice.h>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Varn
{
class CoarsestPreload;
class NormalUpdater;
class RasterSourceSubscription;
struct FrameRecord;
struct WorldOptions;

/// Writes raster tile data into the toroidally addressed textures of clipmap levels, elevation
/// and imagery alike: splits rectangles of level posts into non-wrapping pieces, finds the tiles
/// under each piece and draws one quad per tile piece into the level's render target. Pieces
/// outside the raster data are filled with the no-data value, tiles without data are filled
/// from the coarser level and tiles with data but no texture get one from their parent's data
/// (both through the upsampler). Render thread only; the operations are not re-entrant, since
/// they share scratch lists that keep their capacity so that the steady state allocates nothing.
class ClipmapUpdater
{
public:
    /// Bytes of the LevelTextureParameters and RegionParameters blocks.
    static constexpr size_t LevelTextureParametersSize = 72;
    static constexpr size_t RegionParametersSize = 48;

    ClipmapUpdater() = default;
    ClipmapUpdater(const ClipmapUpdater&) = delete;
    ClipmapUpdater& operator=(const ClipmapUpdater&) = delete;

    /// Creates the update resources and the upsampler's; `normalUpdater` is called after
    /// elevation regions changed.
    void initialize(IGraphicsDevice& device, NormalUpdater& normalUpdater);

    /// Releases every device object made by initialize, the upsampler's included.
    void release(IGraphicsDevice& device);

    /// Sets the updater's depth-stencil and rasterizer states on the record's context, before any
    /// update work of the frame.
    void beginFrame(FrameRecord& record);

    /// Writes `count` regions, all of one level, into that level's texture; returns how many tile
    /// regions had no tile data and were filled by upsampling instead.
    uint64_t updateRegions(FrameRecord& record, const LevelRegion* regions, size_t count);

    /// Draws tile regions (tile-local extents) with their textures into `level`; a NoHandle
    /// texture fills its region with the level's no-data value.
    void drawRegions(FrameRecord& record, ClipmapLevel& level, const RasterTileRegion* regions,
                     const TextureHandle* textures, size_t count);

    /// Writes the parts of `tiles` under the level's current extent; appends each written tile,
    /// its level and, for levels with normal maps, the written region to the three lists.
    void updateTiles(FrameRecord& record, ClipmapLevel& level, RasterTile* const* tiles, size_t count,
                     std::vector<RasterTile*>& writtenTiles, std::vector<ClipmapLevel*>& writtenLevels,
                     std::vector<LevelRegion>& normalRegions);

    /// Rewrites a tile of `level` that has no valid data of its own from the coarser data just
    /// written, then its children on the finer active levels, recursively.
    void updateChildTiles(FrameRecord& record, const WorldOptions& worldOptions, ClipmapLevel& level,
                          const RasterTileIdentifier& tile, uint64_t maxLevel);

    /// Writes the tiles that finished loading for one subscription into every level of `levels`
    /// (up to `maxLevel`) that shows them, then their normals and the children without data of
    /// their own; returns the notices taken (at most the record's tile budget).
    uint64_t applyLoadedTiles(FrameRecord& record, const WorldOptions& worldOptions,
                              RasterSourceSubscription& subscription, std::vector<ClipmapLevel>& levels,
                              uint64_t maxLevel);

    /// Requests every tile under the level's current extent that is neither loaded nor requested,
    /// and widens the level's height range by the loaded tiles'.
    void requestLevelTiles(ClipmapLevel& level);
    /// The same for the tiles under `extent` (posts of the level's raster level) only.
    void requestLevelTiles(ClipmapLevel& level, const Extent& extent);

    /// Requests and pins every tile of the level's raster level under `extent` that is not
    /// requested yet; each pin is noted in `pins` when given, so that it can be given back.
    void preloadTiles(ClipmapLevel& level, const Extent& extent, CoarsestPreload* pins = nullptr);

    /// Forgets the tiles kept for every level; called when the levels are released or rebuilt.
    void forgetLevelTiles() { levelTiles.forget(); }

    const ClipmapUpsampler& getUpsampler() const { return upsampler; }

    // Device objects, in the order the updater holds them; all start invalid.
    InputLayoutHandle inputLayout = InvalidHandle;
    EffectHandle effect = InvalidHandle; ///< "ClipmapUpdateVS" / "ClipmapUpdatePS"
    BufferHandle levelTextureParametersBuffer = InvalidHandle;
    BufferHandle regionParametersBuffer = InvalidHandle;
    ConstantBufferBindingHandle levelTextureParametersBinding = InvalidHandle;
    ConstantBufferBindingHandle regionParametersBinding = InvalidHandle;
    VertexBufferHandle quadVertexBuffer = InvalidHandle;
    RasterizerStateHandle rasterizerState = InvalidHandle;
    DepthStencilStateHandle depthStencilState = InvalidHandle;
    SamplerStateHandle samplerState = InvalidHandle;
    TextureBindingHandle imageryBinding = InvalidHandle;
    SamplerStateBindingHandle imagerySamplerBinding = InvalidHandle;

private:
    NormalUpdater* normalUpdater = nullptr;
    ClipmapUpsampler upsampler;
    /// The tiles under each level's extent, for requestLevelTiles.
    LevelTileCache levelTiles;

    /// Stands for the tile of a fill entry: its first post is (0, 0), so that the entry's extent
    /// is in level posts.
    RasterTile fillTile;

    // Scratch lists; emptied at entry of the operation that fills them, capacity kept.
    std::vector<LevelRegion> pieces;              ///< toroidal pieces of updateRegions
    std::vector<RasterTileRegion> tileRegions;    ///< tile regions under the pieces
    std::vector<RasterTileRegion> drawList;       ///< regions to draw, fill entries first
    std::vector<TextureHandle> drawTextures;      ///< texture of each drawList entry
    std::vector<RasterTileRegion> missingRegions; ///< tile regions without data
    std::vector<RasterTileRegion> deriveRegions;  ///< tile regions with data but no texture
    std::vector<RasterTileRegion> requestRegions; ///< of requestLevelTiles and preloadTiles
    std::vector<LevelRegion> tileUpdateRegions;   ///< of updateTiles
    std::vector<TileNotification> notifications;  ///< of applyLoadedTiles
    std::vector<RasterTile*> runTiles;            ///< one run of equal raster level
    std::vector<RasterTile*> appliedTiles;        ///< written by applyLoadedTiles
    std::vector<ClipmapLevel*> appliedLevels;
    std::vector<LevelRegion> appliedNormalRegions;
    std::vector<RasterTile*> childTiles; ///< written by one updateChildTiles step
    std::vector<ClipmapLevel*> childLevels;
    std::vector<LevelRegion> childNormalRegions;
};
} // namespace Varn
