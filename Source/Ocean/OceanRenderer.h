#pragma once

#include "Render/ClipmapRenderer.h"

#include <Varn/Rendering/Handles.h>
#include <cstdint>
#include <vector>

namespace Varn
{
class IBuffers;
class IEffects;
class IGraphicsDevice;
class WaveSpectrum;
struct FrameRecord;
struct OceanParameters;
struct RenderOptions;

/// What the ocean keeps for one view index: the ocean effect last taken up, the constant buffers
/// of the six terrain blocks and of "OceanParameters" with the effect's bindings of them, and
/// the effect's texture and sampler bindings of the level textures (ocean units).
struct OceanViewBindings
{
    bool initialized = false; ///< the buffers exist
    EffectHandle oceanEffect = InvalidHandle;
    ParameterBufferSet set;
    BufferHandle oceanBuffer = InvalidHandle;
    ConstantBufferBindingHandle oceanBinding = InvalidHandle;
    TextureBindingSet textures;
};

/// What the ocean pass knows of the water it draws, in render-space units.
struct OceanSurface
{
    float seaHeight = 0.0f;    ///< sea level times the height scale
    float highestWater = 0.0f; ///< no water above this: blocks of higher ground are not drawn
    float waveBound = 0.0f;    ///< highestWater - seaHeight: the waves' displacements stay within it
};

/// Draws the ocean over the clipmap blocks: the ocean's input layout and blend state, the
/// per-view bindings into the host's ocean effect, and the walk over the draw list of the ocean
/// pass that binds the level and wave textures, writes the parameter blocks and draws the blocks
/// the view's last terrain pass found visible. It does not cull by itself. Render thread only.
class OceanRenderer
{
public:
    /// View indices the ocean takes; the renderer's bound, for the same reason.
    static constexpr uint64_t MaxViewIndex = ClipmapRenderer::MaxViewIndex;
    /// Texture units of the level textures in the ocean effect: height, coarse height, normal and
    /// coarse normal from 5, then two per imagery layer from 9. Units 0 and 1 hold the wave textures.
    static constexpr uint32_t FirstLevelUnit = 5;
    static constexpr uint32_t FirstImageryUnit = 9;

    OceanRenderer() = default;
    OceanRenderer(const OceanRenderer&) = delete;
    OceanRenderer& operator=(const OceanRenderer&) = delete;

    /// Stores the terrain's renderer and the device and makes the ocean's blend state.
    void initialize(ClipmapRenderer& terrainRenderer, IGraphicsDevice& graphicsDevice);

    /// The bindings of a view; the list grows to index + 4 entries when the index is not below its
    /// size. The caller keeps the index within MaxViewIndex.
    OceanViewBindings& getViewBindings(uint64_t viewIndex);

    /// Takes up the ocean effect stored in the view's entry: its buffers on the first take-up, the
    /// block bindings, the level texture bindings (the imagery's only with `bindImagery`), and a
    /// new input layout made from the effect (releasing the previous one).
    void bindView(IBuffers& buffers, IEffects& effects, uint64_t imageryLayerCount, uint64_t viewIndex,
                  bool bindImagery);

    /// Sets the view's ocean effect, input layout, wave textures, states and constant buffers on
    /// the record's context and calls the host's ocean effect callback (when it gave one). False,
    /// after one logged error, when that callback throws: the pass is skipped.
    bool bind(FrameRecord& record, const WaveSpectrum& spectrum);

    /// Writes the blocks written once per pass: RenderParameters, GlobalParameters and
    /// OceanParameters. A failed map skips its block.
    void setFrameParameters(const FrameRecord& record, const RenderOptions& renderOptions,
                            const GlobalParameters& global, const OceanParameters& ocean);

    /// Binds, writes and draws every render level of the renderer's draw list. The blocks drawn
    /// are those the last culling walk found visible when that walk was made for this frame, this
    /// view and this many render levels; otherwise every block (another view's selection would
    /// leave holes in the water). With `blockCulling` off every block is drawn. Blocks of clipmap
    /// levels whose ground lies wholly above `surface.highestWater` are left out: no water shows
    /// over them. Square blocks of clipmap levels beyond the flat distance are drawn with a grid
    /// of every second post, beyond twice it of every fourth, and so on to every sixteenth beyond
    /// eight times it (see getFlatDistance).
    void drawLevels(const FrameRecord& record, const RenderOptions& renderOptions, const OceanSurface& surface);

    /// The ocean effect draws the water flat where the wave bound spans fewer pixels than this
    /// (about the significant wave height under one pixel).
    static constexpr float FlatWavePixels = 1.0f;
    /// The distance from the camera beyond which the wave bound spans fewer than FlatWavePixels
    /// pixels: bound x P5 x viewport height / 2 / FlatWavePixels, P5 the projection's element 5.
    /// The effect draws the water flat there (its displacement fades out from half this
    /// distance), so that a coarser grid draws the same plane and meets the finer grids beside it
    /// without cracks. Infinite for an orthographic projection or a record without a viewport.
    static float getFlatDistance(const FrameRecord& record, float waveBound);
    /// The coarser grids of the block mesh: every 2nd, 4th, 8th and 16th post.
    static constexpr int CoarseGridCount = 4;

    /// The indices of a grid of `cells` x `cells` cells (row-major posts, cells + 1 per row)
    /// through every `step`-th post and the last, each cell split along the south-west to
    /// north-east diagonal as in the full grid.
    static std::vector<uint16_t> coarseGridIndices(int32_t cells, int32_t step);

    /// The index buffers of the coarser grids, for the block mesh they were made for.
    struct CoarseGrids
    {
        VertexBufferHandle vertexBuffer = InvalidHandle; ///< of the block mesh they index
        int32_t cells = 0;
        IndexBufferHandle indexBuffers[CoarseGridCount] = {InvalidHandle, InvalidHandle, InvalidHandle, InvalidHandle};
    };
    CoarseGrids coarseGrids;

    /// The lowest ground a clipmap level's block can show, before the height scale: the least
    /// minimum of the tiles under it in its level and in the coarser level it blends towards,
    /// one post around. Minus infinity when a tile there has no data (the level shows upsampled
    /// ground there) or the source knows no ranges.
    float lowestGround(const RenderLevel& renderLevel, const Block& block);

    /// Releases every device object the ocean made; again does nothing.
    void release();

    BlendStateHandle blendState = InvalidHandle;
    InputLayoutHandle inputLayout = InvalidHandle;
    std::vector<OceanViewBindings> oceanViews; ///< by view index

private:
    void drawBlock(IContext& context, BufferHandle patchBuffer, const Block& block, IndexBufferHandle indices);
    /// Makes coarseGrids for `blockMesh` when they were made for another mesh.
    void prepareCoarseGrids(const Mesh& blockMesh);
    /// The least tile minimum under the rectangle (degrees) in `level`, one post around.
    float lowestTile(const ClipmapLevel& level, double west, double south, double east, double north);

    ClipmapRenderer* renderer = nullptr; ///< the terrain's; not owned
    IGraphicsDevice* device = nullptr;   ///< the host's; not owned
    // Scratch lists of lowestTile; capacity kept.
    std::vector<RasterTileIdentifier> tileIdentifiers;
    std::vector<Extent> tileParts;
};
} // namespace Varn
