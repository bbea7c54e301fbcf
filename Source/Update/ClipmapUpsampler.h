#pragma once

#include <Varn/RasterLevel.h>
#include <Varn/Rendering/GraphicsDevice.h>
#include <cstddef>
#include <cstdint>

namespace Varn
{
class ClipmapLevel;
class RasterSource;
struct FrameRecord;
struct RasterTile;

/// Fills what the raster data cannot supply yet, so that a level never shows holes while its
/// tiles load: missing regions of a level from the next coarser level's texture on the GPU, and
/// textures of tiles that have data but no texture from their parent tile's data on the CPU.
/// Owned by the ClipmapUpdater; render thread only.
class ClipmapUpsampler
{
public:
    /// Bytes of the LevelParameters and UpsampleParameters blocks.
    static constexpr size_t LevelParametersSize = 80;
    static constexpr size_t UpsampleParametersSize = 32;

    ClipmapUpsampler() = default;
    ClipmapUpsampler(const ClipmapUpsampler&) = delete;
    ClipmapUpsampler& operator=(const ClipmapUpsampler&) = delete;

    /// Creates the quad, loads the level and tile effects with their bindings, and the samplers.
    void initialize(IGraphicsDevice& device);

    /// Releases every device object made by initialize.
    void release(IGraphicsDevice& device);

    /// Fills each tile region of `fineLevel` (tile-local extents) from the level's coarser level.
    /// Does nothing for a base level, which is its own coarser level.
    void upsampleRegions(FrameRecord& record, ClipmapLevel& fineLevel, const RasterTileRegion* regions, size_t count);

    /// Makes a texture for `tile`, which has data but no texture, by magnifying the quarter of
    /// `parent`'s CPU data that covers it. Called with the source's cache lock held. Returns the
    /// new texture, or NoHandle when nothing was made.
    TextureHandle deriveTileTexture(RasterSource& source, RasterTile& parent, RasterTile& tile);

    // Device objects, in order of creation where the order matters; all start invalid.
    VertexBufferHandle quadVertexBuffer = InvalidHandle;
    InputLayoutHandle levelInputLayout = InvalidHandle;
    InputLayoutHandle tileInputLayout = InvalidHandle;
    EffectHandle levelEffect = InvalidHandle; ///< "ClipmapUpsampleVS" / "ClipmapUpsamplePS"
    EffectHandle tileEffect = InvalidHandle;  ///< "ClipmapUpsampleTileVS" / "ClipmapUpsampleTilePS"
    ConstantBufferBindingHandle levelParametersBinding = InvalidHandle;
    BufferHandle levelParametersBuffer = InvalidHandle;
    TextureBindingHandle coarseImageryBinding = InvalidHandle;
    SamplerStateBindingHandle coarseImagerySamplerBinding = InvalidHandle;
    ConstantBufferBindingHandle upsampleParametersBinding = InvalidHandle;
    BufferHandle upsampleParametersBuffer = InvalidHandle;
    VariableBindingHandle projectionMatrixBinding = InvalidHandle; ///< of the tile effect
    VariableBindingHandle sourceOriginBinding = InvalidHandle;     ///< of the tile effect
    SamplerStateHandle linearSampler = InvalidHandle;              ///< clamped, linear: for NaN no-data
    SamplerStateHandle pointSampler = InvalidHandle;               ///< clamped, nearest: for numeric no-data
    SamplerStateHandle wrappedSampler = InvalidHandle;             ///< wrapped, linear; made for the tile effect
};
} // namespace Varn
