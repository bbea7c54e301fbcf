#pragma once

#include "ClipmapDrawList.h"
#include "EffectBindings.h"
#include "ShaderParameters.h"

#include <Varn/ClipmapLevel.h>
#include <Varn/Rendering/Format.h>
#include <Varn/Rendering/Handles.h>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Varn
{
class IGraphicsDevice;
class IBuffers;
class IEffects;
class IContext;
class ClipmapGeometry;
struct FrameRecord;
struct RenderOptions;
struct WorldOptions;

/// One depth rendering that can be read back: a ray pick target, or the depth query target (whose
/// read-back buffer is the depth query's own).
struct DepthTarget
{
    TextureHandle texture = InvalidHandle; ///< one 32-bit float per texel, a render target
    int32_t width = 0;
    int32_t height = 0;
    bool rendered = false; ///< set by every depth pass into this target
    RenderTargetHandle renderTarget = InvalidHandle;
    DepthStencilTargetHandle depthStencilTarget = InvalidHandle;
    BufferHandle readbackBuffer = NoHandle; ///< width x height x texelFloats x 4 bytes, the CPU-readable copy
    int32_t texelFloats = 1;                ///< floats per texel of the read-back; the first is the depth
};

/// The render and sampler states the terrain's passes and the ocean pass set, made by the
/// renderer for the current reverse-depth setting.
struct RendererStates
{
    SamplerStateHandle heightSamplerState = InvalidHandle;
    SamplerStateHandle textureSamplerState = InvalidHandle;
    RasterizerStateHandle defaultRasterizerState = InvalidHandle;
    RasterizerStateHandle depthQueryRasterizerState = InvalidHandle;
    RasterizerStateHandle depthBiasRasterizerState = InvalidHandle;
    RasterizerStateHandle wireframeRasterizerState = InvalidHandle;
    DepthStencilStateHandle depthLessWriteState = InvalidHandle;
    DepthStencilStateHandle depthLessEqualWriteState = InvalidHandle;
    DepthStencilStateHandle depthLessState = InvalidHandle;
    DepthStencilStateHandle depthLessEqualState = InvalidHandle;
};

/// Everything the renderer keeps for one view index.
struct ViewBindings
{
    bool initialized = false; ///< the parameter buffers exist
    ParameterBufferSet colorSet;
    ParameterBufferSet depthSet;
    TextureBindingSet colorTextures;
    TextureBindingSet depthTextures;
    EffectHandle colorEffect = InvalidHandle; ///< the effects last taken up from the frame record
    EffectHandle depthEffect = InvalidHandle;
};

/// Everything the terrain needs on the GPU for drawing, apart from the contents of the level
/// textures and the meshes: render and sampler states, the depth targets of ray picks and of the
/// depth query, the per-view constant buffers and bindings into the host's effects, the custom
/// parameters, and the draw list with its parameter records. The passes fill the draw list and
/// its records through calls, then have it drawn. One per terrain context, used on the render
/// thread only.
class ClipmapRenderer
{
public:
    /// View indices and ray pick ids a host may name: larger ones would ask for lists of any size.
    static constexpr uint64_t MaxViewIndex = 63;
    static constexpr int32_t MaxRayPickId = 15;
    /// Texture units the terrain binds: four level textures and two per imagery layer.
    static constexpr uint32_t TextureUnits = LevelTextureBindingCount + 2 * ShaderImageryLayers;

    ClipmapRenderer() = default;
    ClipmapRenderer(const ClipmapRenderer&) = delete;
    ClipmapRenderer& operator=(const ClipmapRenderer&) = delete;

    // --- Resources ---------------------------------------------------------------------------

    /// Makes the fixed resources: depth target 0 (512 x 512), the sampler states, the render
    /// states for the current reverse-depth setting, the depth query texture and its targets.
    void initializeRenderer(IGraphicsDevice& device);

    /// Releases every device object the renderer made (the level textures are the level set-up's).
    void releaseRenderer(IGraphicsDevice& device);

    /// Takes the frame record's reverse-depth flag; a change makes the eight render states again
    /// (releasing the replaced ones) with the new comparisons and depth bias sign.
    void setReverseDepth(IGraphicsDevice& device, bool reverse);
    bool isReverseDepth() const { return reverseDepth; }

    /// The render and sampler states of the current reverse-depth setting.
    const RendererStates& getStates() const { return states; }

    /// The input layout of the last take-up of a view's effects; one serves every view.
    InputLayoutHandle getInputLayout() const { return inputLayout; }

    // --- Depth targets ----------------------------------------------------------------------

    /// Depth targets by ray pick id; entry 0 is the context's own, made by initializeRenderer.
    size_t getDepthTargetCount() const { return depthTargets.size(); }
    DepthTarget& getDepthTarget(size_t rayPickId) { return depthTargets[rayPickId]; }
    const DepthTarget& getDepthTarget(size_t rayPickId) const { return depthTargets[rayPickId]; }

    /// Makes the next depth target (texture, render target, depth-stencil target and read-back
    /// buffer) of `width` x `height` texels.
    DepthTarget& addDepthTarget(IGraphicsDevice& device, int width, int height);

    /// The small target of the depth query (positions and depth of the nearest texels).
    DepthTarget& getDepthQueryTarget() { return depthQueryTarget; }
    const DepthTarget& getDepthQueryTarget() const { return depthQueryTarget; }

    /// The read-back of the host's colour-pass depth (FrameRecord::colorDepthAttachment): only
    /// its size, texel floats, read-back buffer and rendered mark are used; it has no targets.
    DepthTarget& getColorDepth() { return colorDepth; }
    const DepthTarget& getColorDepth() const { return colorDepth; }
    /// Gives the colour-pass depth a read-back buffer for `width` x `height` texels of `floats`
    /// floats, made again only when the size changes; false when there is none.
    bool prepareColorDepth(IGraphicsDevice& device, int width, int height, int floats);

    // --- Views and custom parameters ------------------------------------------------------

    /// The bindings of a view; the list grows to index + 4 entries when the index is not below its
    /// size. References stay valid until the next growth. The caller keeps the index within
    /// MaxViewIndex.
    ViewBindings& getViewBindings(uint64_t viewIndex);

    /// Every view's bindings, by view index, as far as the list has grown.
    const std::vector<ViewBindings>& getAllViewBindings() const { return viewBindings; }

    /// Takes up the effects stored in the view's bindings: makes the view's parameter buffers on
    /// its first take-up, looks up every block, texture and sampler binding in both effects, and
    /// makes the input layout from the colour effect (releasing the previous one). A binding the
    /// module will bind into and the effect lacks is reported (normal maps' with `normalMaps` only).
    void bindView(IBuffers& buffers, IEffects& effects, uint64_t imageryLayerCount, uint64_t viewIndex,
                  bool normalMaps = true);

    /// Keeps a copy of the bytes for the "CustomParameters" buffer; the next depth pass uploads it.
    /// No bytes keep the current buffer.
    void setCustomParameters(const char* data, size_t size);

    /// When bytes wait, replaces the custom parameter buffer by one holding them.
    void uploadCustomParameters(IBuffers& buffers);

    /// The buffer of the custom parameters last uploaded; invalid before the first.
    BufferHandle getCustomParameterBuffer() const { return customParameterBuffer; }

    // --- The draw list ------------------------------------------------------------------------

    /// Starts a frame (a pre-render): the culling walks of its passes are stamped with it.
    void beginFrame() { ++frame; }
    /// Frames begun.
    uint64_t getFrame() const { return frame; }

    /// Replaces the global block of the next draw list.
    void setGlobalParameters(const GlobalParameters& parameters) { globalParameters = parameters; }
    const GlobalParameters& getGlobalParameters() const { return globalParameters; }

    /// Replaces the level and imagery blocks of render record `index` (clipmap levels by index,
    /// the base level's after them).
    void setLevelRecord(size_t index, const LevelParameters& level, const ImageryParameters& imagery);

    /// Empties the draw list.
    void clearDrawList() { drawList.clearRenderLevels(); }

    /// Appends a clipmap level drawn with record `index` (ClipmapDrawList::addClipmapLevel).
    void addClipmapLevel(const Mesh* meshes, const GeometryConstants& constants, const ClipmapLevel& level,
                         const ClipmapLevel* const imagery[ShaderImageryLayers], const ClipmapLevel* normalLevel,
                         const ClipmapLevel* coarseNormalLevel, size_t index, bool isFinest);

    /// Appends the base level drawn with record `index`, tiled with `layout`'s patches (meshes 7
    /// and 8 of `geometry`, made again whenever the layout's patch size differs from the one they
    /// were made for).
    void addBaseLevel(ClipmapGeometry& geometry, const BasePatchLayout& layout, const ClipmapLevel& base,
                      const ClipmapLevel* const imagery[ShaderImageryLayers], const ClipmapLevel* normalLevel,
                      size_t index);

    /// The draw list of the last pass.
    const ClipmapDrawList& getDrawList() const { return drawList; }

    // --- Drawing ------------------------------------------------------------------------------

    /// Binds a render level's textures and samplers into the pass's effect.
    void bindRenderLevel(IContext& context, const TextureBindingSet& bindings, const RenderLevel& renderLevel) const;

    /// Writes a constant buffer whole through a write-discard map; a failed map skips the write.
    static void writeBuffer(IContext& context, BufferHandle buffer, const void* data, size_t size);

    /// Binds, culls and draws every render level of the draw list, for the colour pass or, with
    /// `depthPass`, a depth pass of the view `views`. With `reuseVisibility`, a list culled for
    /// this frame, view and level count keeps its visibility flags (a second drawing of the same
    /// list for the same record).
    void drawRenderLevels(const FrameRecord& record, const RenderOptions& renderOptions, const WorldOptions& world,
                          const ViewBindings& views, bool depthPass, bool reuseVisibility = false);

private:
    void createDepthTarget(DepthTarget& target, IGraphicsDevice& device, int width, int height);
    void createRenderStates(IGraphicsDevice& device);
    void releaseRenderStates(IGraphicsDevice& device);
    void prepareBasePatches(ClipmapGeometry& geometry, const BasePatchLayout& layout);
    void drawBlock(IContext& context, BufferHandle patchBuffer, const Block& block);

    RendererStates states;
    InputLayoutHandle inputLayout = InvalidHandle;
    BufferHandle customParameterBuffer = InvalidHandle;
    std::vector<DepthTarget> depthTargets; ///< by ray pick id; entry 0 is the context's own
    DepthTarget depthQueryTarget;          ///< 8 x 8; its read-back buffer is the depth query's
    DepthTarget colorDepth;                ///< the host's colour-pass depth, read back as target 0
    bool reverseDepth = false;
    std::vector<char> customParameters; ///< bytes not yet uploaded

    ClipmapDrawList drawList; ///< of the last pass
    uint64_t frame = 0;       ///< frames begun (pre-renders): stamps the visibility flags of each culling walk

    /// The records of the pass being drawn: the global block, and the level and imagery blocks of
    /// clipmap levels by index, with the base level's after them.
    GlobalParameters globalParameters{};
    LevelParameters levelParameters[kMaxRenderLevels]{};
    ImageryParameters imageryParameters[kMaxRenderLevels]{};

    std::vector<ViewBindings> viewBindings; ///< by view index

    std::vector<char> uploadedCustomParameters; ///< bytes of the current custom parameter buffer
    int32_t basePatchX = -1, basePatchY = -1;   ///< patch size meshes 7 and 8 were made for
    uint32_t basePatchCellsX = 0, basePatchCellsY = 0;
};
} // namespace Varn
