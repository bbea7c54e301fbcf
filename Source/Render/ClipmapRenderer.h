#pragma once

#include "ClipmapDrawList.h"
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

/// One depth rendering that can be read back.
struct DepthTarget
{
    TextureHandle texture = InvalidHandle; ///< one 32-bit float per texel, a render target
    int32_t width = 0;
    int32_t height = 0;
    bool rendered = false; ///< set by every depth pass into this target
    RenderTargetHandle renderTarget = InvalidHandle;
    DepthStencilTargetHandle depthStencilTarget = InvalidHandle;
    BufferHandle readbackBuffer = NoHandle; ///< width x height x 4 bytes, the CPU-readable copy
};

/// The constant buffers of one effect of a view and the effect's bindings of the blocks, both by
/// ParameterBlock (the custom block has a binding only: its buffer is the renderer's).
struct ParameterBufferSet
{
    BufferHandle buffers[CustomBlock] = {InvalidHandle, InvalidHandle, InvalidHandle,
                                         InvalidHandle, InvalidHandle, InvalidHandle};
    ConstantBufferBindingHandle bindings[ParameterBlockCount] = {
        InvalidHandle, InvalidHandle, InvalidHandle, InvalidHandle, InvalidHandle, InvalidHandle, InvalidHandle};
};

/// The texture and sampler bindings of one imagery layer in an effect.
struct ImageryBinding
{
    TextureBindingHandle texture = InvalidHandle;
    TextureBindingHandle coarseTexture = InvalidHandle;
    SamplerStateBindingHandle sampler = InvalidHandle;
    SamplerStateBindingHandle coarseSampler = InvalidHandle;
};

/// Positions in TextureBindingSet's arrays.
enum LevelTextureBinding : size_t
{
    HeightBinding = 0,
    CoarseHeightBinding = 1,
    NormalBinding = 2,
    CoarseNormalBinding = 3,
    LevelTextureBindingCount = 4,
};

/// The texture and sampler bindings of one effect of a view.
struct TextureBindingSet
{
    TextureBindingHandle textures[LevelTextureBindingCount] = {InvalidHandle, InvalidHandle, InvalidHandle,
                                                               InvalidHandle};
    SamplerStateBindingHandle samplers[LevelTextureBindingCount] = {InvalidHandle, InvalidHandle, InvalidHandle,
                                                                    InvalidHandle};
    std::vector<ImageryBinding> imagery;
};

/// Where an effect declares the level textures and which of their bindings it must have.
struct TextureBindingLookup
{
    uint32_t firstLevelUnit = 0;   ///< height, coarse height, normal and coarse normal from here
    uint32_t firstImageryUnit = 4; ///< two units per imagery layer from here
    uint64_t imageryLayers = 0;    ///< the terrain's imagery layers
    bool reportNormals = true;     ///< a missing normal map binding is reported (the terrain has normal maps)
    bool bindImagery = true;       ///< the imagery bindings are looked up; without, the set has none
};

/// Looks up the level texture and sampler bindings of `effect` into `set` ("heightTexture",
/// "coarseHeightTexture", "normalTexture", "coarseNormalTexture", "imageryTexture[k]" and
/// "coarseImageryTexture[k]" with their samplers), reporting those the module binds into and the
/// effect lacks. Shared by the terrain's and the ocean's effects.
void lookUpTextureBindings(IEffects& effects, EffectHandle effect, TextureBindingSet& set,
                           const TextureBindingLookup& lookup);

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
/// parameters, and the draw list with its parameter records. It also makes, clears and releases
/// the level textures on behalf of the level set-up. One per terrain context, used on the render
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

    /// Makes a depth target's texture, render target, depth-stencil target and read-back buffer.
    void createDepthTarget(DepthTarget& target, IGraphicsDevice& device, int width, int height);

    /// Takes the frame record's reverse-depth flag; a change makes the eight render states again
    /// (releasing the replaced ones) with the new comparisons and depth bias sign.
    void setReverseDepth(IGraphicsDevice& device, bool reverse);

    /// Makes a level's texture (a render target, with a mip chain when `mipmaps` is set) and its
    /// render target, records size, dimensions and clear value in `texture`, and clears it. A
    /// texture or render target the device fails to make is reported; the record then keeps the
    /// failure value and a size of 0, so that the metrics and the release stay right.
    void createLevelTexture(LevelTexture& texture, IGraphicsDevice& device, int width, int height, Format format,
                            bool mipmaps, const float clearValue[4]);

    /// Clears a level's texture to its stored clear value.
    void clearLevelTexture(const LevelTexture& texture, IGraphicsDevice& device);

    /// Releases a level's render target and texture (each when valid) and leaves the record without
    /// them, so that releasing it again does nothing.
    void releaseLevelTexture(IGraphicsDevice& device, LevelTexture& texture);

    // --- Views and custom parameters ------------------------------------------------------

    /// The bindings of a view; the list grows to index + 4 entries when the index is not below its
    /// size. References stay valid until the next growth. The caller keeps the index within
    /// MaxViewIndex.
    ViewBindings& getViewBindings(uint64_t viewIndex);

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

    // --- Drawing ------------------------------------------------------------------------------

    /// Makes the base-level patch meshes (7 and 8) of the geometry for `layout`, again whenever the
    /// layout's patch size differs from the one they were made for.
    void prepareBasePatches(ClipmapGeometry& geometry, const BasePatchLayout& layout);

    /// Binds a render level's textures and samplers into the pass's effect.
    void bindRenderLevel(IContext& context, const TextureBindingSet& bindings, const RenderLevel& renderLevel);

    /// Writes a constant buffer whole through a write-discard map; a failed map skips the write.
    static void writeBuffer(IContext& context, BufferHandle buffer, const void* data, size_t size);

    /// Binds, culls and draws every render level of the draw list, for the colour pass or, with
    /// depthPass set, a depth pass of the view `views`. With `reuseVisibility`, a list culled for
    /// this frame, view and level count keeps its visibility flags (a second drawing of the same
    /// list for the same record).
    void drawRenderLevels(const FrameRecord& record, const RenderOptions& renderOptions, const WorldOptions& world,
                          const ViewBindings& views, bool reuseVisibility = false);

    bool depthPass = false; ///< a depth pass is being drawn: the depth half of a view's bindings is used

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
    InputLayoutHandle inputLayout = InvalidHandle;
    BufferHandle customParameterBuffer = InvalidHandle;
    std::vector<DepthTarget> depthTargets; ///< by ray pick id; entry 0 is the context's own
    TextureHandle depthQueryTexture = InvalidHandle;
    int32_t depthQuerySize = 8;
    RenderTargetHandle depthQueryRenderTarget = InvalidHandle;
    DepthStencilTargetHandle depthQueryDepthTarget = InvalidHandle;
    bool depthQueryRendered = false;
    bool reverseDepth = false;
    std::vector<char> customParameters; ///< bytes not yet uploaded

    ClipmapDrawList drawList;     ///< of the last pass
    uint64_t frame = 0;           ///< frames begun (pre-renders): stamps the visibility flags of each culling walk
    const Mesh* meshes = nullptr; ///< the geometry's meshes, stored by every pass

    /// The records of the pass being drawn: the global block, and the level and imagery blocks of
    /// clipmap levels by index, with the base level's after them.
    GlobalParameters globalParameters{};
    LevelParameters levelParameters[kMaxRenderLevels]{};
    ImageryParameters imageryParameters[kMaxRenderLevels]{};

    std::vector<ViewBindings> viewBindings; ///< by view index

private:
    void createRenderStates(IGraphicsDevice& device);
    void releaseRenderStates(IGraphicsDevice& device);
    void drawBlock(IContext& context, BufferHandle patchBuffer, const Block& block);

    std::vector<char> uploadedCustomParameters; ///< bytes of the current custom parameter buffer
    int32_t basePatchX = -1, basePatchY = -1;   ///< patch size meshes 7 and 8 were made for
    uint32_t basePatchCellsX = 0, basePatchCellsY = 0;
};
} // namespace Varn
