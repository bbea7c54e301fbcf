#pragma once

#include "Clipmap/LevelRegion.h"

#include <Varn/Rendering/GraphicsDevice.h>
#include <cstddef>
#include <vector>

namespace Varn
{
struct FrameRecord;
struct WorldOptions;

/// Recomputes the normal map of an elevation level over a rectangle of posts after the
/// rectangle's heights changed. The normal map shares the elevation level's extent and toroidal
/// addressing. Render thread only; `update` is not re-entrant (it keeps a scratch list).
class NormalUpdater
{
public:
    /// Bytes of the NormalLevelParameters and NormalUpdateParameters blocks.
    static constexpr size_t NormalLevelParametersSize = 96;
    static constexpr size_t NormalUpdateParametersSize = 16;

    NormalUpdater() = default;
    NormalUpdater(const NormalUpdater&) = delete;
    NormalUpdater& operator=(const NormalUpdater&) = delete;

    /// Creates the quad and loads the normal effect with its buffers and bindings.
    void initialize(IGraphicsDevice& device);

    /// Releases every device object made by initialize.
    void release(IGraphicsDevice& device);

    /// Recomputes the normals of `region` (of an elevation level), grown by one post on every side
    /// within the level, into `normalLevel`. The world options give heightScale and the world
    /// units per degree (scaleX, scaleY).
    void update(FrameRecord& record, const WorldOptions& worldOptions, const LevelRegion& region,
                ClipmapLevel& normalLevel);

    // Device objects, in the order the terrain's normal updater holds them; all start invalid.
    VertexBufferHandle quadVertexBuffer = InvalidHandle;
    InputLayoutHandle inputLayout = InvalidHandle;
    SamplerStateHandle samplerState = InvalidHandle;
    EffectHandle effect = InvalidHandle; ///< "ClipmapComputeNormalsVS" / "ClipmapComputeNormalsPS"
    BufferHandle levelParametersBuffer = InvalidHandle;
    ConstantBufferBindingHandle levelParametersBinding = InvalidHandle;
    BufferHandle updateParametersBuffer = InvalidHandle;
    ConstantBufferBindingHandle updateParametersBinding = InvalidHandle;
    TextureBindingHandle heightTextureBinding = InvalidHandle;
    SamplerStateBindingHandle samplerBinding = InvalidHandle; ///< looked up under the empty name

private:
    /// The toroidal pieces of the grown region; emptied at every update, capacity kept.
    std::vector<LevelRegion> pieces;
};
} // namespace Varn
