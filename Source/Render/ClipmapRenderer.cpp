/*
 * Owns the device objects of the terrain passes and draws the draw list with them.
 * initializeRenderer makes the states, samplers and first targets; bindView then prepares a view's
 * parameter buffers and looks up what its two effects bind. For a pass, level records are stored
 * and levels added to the draw list, which points back into those records, and drawRenderLevels
 * writes the parameter blocks, culls and issues the draws. The colour and depth passes share the
 * draw list and its visibility flags, and a stamp tells whether the flags still fit.
 * releaseRenderer hands the objects back and needs the device they were made on.
 */
#include "ClipmapRenderer.h"

#include "Clipmap/ClipmapGeometry.h"
#include "FrustumCulling.h"
#include "Support/DeviceFailures.h"
#include "Support/Logs.h"

#include <Varn/Rendering/GraphicsDevice.h>
#include <Varn/Rendering/States.h>
#include <Varn/Terrain.h>
#include <algorithm>
#include <cstring>

namespace Varn
{
namespace
{
// Address value 1 wraps: the level textures are addressed toroidally.
constexpr uint32_t TextureAddressWrap = 1;

// Point filtering returns a stored height as it is, where a linear filter would blend neighbouring
// posts.
SamplerStateDescription heightSamplerDescription()
{
    SamplerStateDescription description;
    description.addressU = description.addressV = description.addressW = TextureAddressWrap;
    description.filter = FilterPoint;
    return description;
}

// Used for coarser heights, normals and imagery, where blending between texels is wanted; the
// level's own heights use the point sampler.
SamplerStateDescription textureSamplerDescription()
{
    SamplerStateDescription description;
    description.addressU = description.addressV = description.addressW = TextureAddressWrap;
    description.filter = FilterLinear;
    // Isotropic: the module's effects and the host's read these textures with texelFetch, and an
    // anisotropic sampler state made the software rasterizer's colour pass slower for nothing.
    description.maxAnisotropy = 1;
    return description;
}

// Back faces are culled and counter-clockwise triangles count as front faces, so a mesh wound the
// other way would vanish.
RasterizerStateDescription rasterizerDescription(bool wireframe, float depthBias, bool conservativeDepth)
{
    RasterizerStateDescription description;
    description.wireframe = wireframe ? 1 : 0;
    description.cullMode = CullBack;
    description.frontCounterClockwise = 1;
    description.depthClipEnable = 1;
    description.depthBias = depthBias;
    description.conservativeDepth = conservativeDepth ? 1 : 0;
    return description;
}

// The depth test is on in each state made here; `write` decides just whether passing fragments
// also store their depth.
DepthStencilStateDescription depthStencilDescription(bool write, uint32_t comparison)
{
    DepthStencilStateDescription description;
    description.depthEnable = 1;
    description.depthWriteEnable = write ? 1 : 0;
    description.comparisonFunction = comparison;
    return description;
}

// The handle is overwritten even when there was nothing to release, so a released object cannot be
// released again through it. `released` is the value left behind, since some buffer fields rest at
// NoHandle instead of InvalidHandle.
template <typename Release> void releaseIfValid(Handle& handle, Release release, Handle released = InvalidHandle)
{
    if (HandleIsValid(handle))
        release(handle);
    handle = released;
}
} // namespace

// --- Resources ----------------------------------------------------------------------------------

void ClipmapRenderer::initializeRenderer(IGraphicsDevice& device)
{
    // One depth target exists from the start; more come through addDepthTarget.
    addDepthTarget(device, 512, 512);

    ITextures& textures = *device.getTextures();
    states.heightSamplerState =
        made(logTerrain, textures.loadSamplerState(heightSamplerDescription()), "height sampler state");
    states.textureSamplerState =
        made(logTerrain, textures.loadSamplerState(textureSamplerDescription()), "texture sampler state");
    // The query target is a small four-channel float texture. Unlike the entries of depthTargets
    // it gets no read-back buffer here.
    DepthTarget& query = depthQueryTarget;
    query.width = query.height = 8;
    query.texture =
        made(logTerrain,
             textures.loadTexture(nullptr, query.width, query.height, Format::R32G32B32A32_FLOAT, TextureRenderTarget),
             "depth query texture");

    createRenderStates(device);

    IRenderTargets& targets = *device.getRenderTargets();
    // A target is made only over what exists: the failure below it was reported already.
    if (HandleIsValid(query.texture))
        query.renderTarget = made(logTerrain, targets.createRenderTarget(query.texture), "depth query render target");
    if (HandleIsValid(query.renderTarget))
        query.depthStencilTarget =
            made(logTerrain, targets.createDepthStencilTarget(query.renderTarget), "depth query depth target");
}

// The bias and the comparisons depend on reverseDepth, so the states made here are valid for one
// depth direction and setReverseDepth has to replace them.
void ClipmapRenderer::createRenderStates(IGraphicsDevice& device)
{
    IRenderTargets& targets = *device.getRenderTargets();
    // The bias pushes surfaces away from the viewer in both directions: farther means a larger
    // depth normally and a smaller one when depth is reversed.
    const float bias = reverseDepth ? -1.0f : 1.0f;
    auto rasterizer = [&](bool wireframe, float depthBias, bool conservative, const char* what) {
        return made(logTerrain, targets.loadRasterizerState(rasterizerDescription(wireframe, depthBias, conservative)),
                    what);
    };
    states.defaultRasterizerState = rasterizer(false, 0.0f, false, "default rasterizer state");
    states.depthQueryRasterizerState = rasterizer(false, 0.0f, true, "depth query rasterizer state");
    states.depthBiasRasterizerState = rasterizer(false, bias, false, "depth bias rasterizer state");
    states.wireframeRasterizerState = rasterizer(true, 0.0f, false, "wireframe rasterizer state");
    // With reversed depth the nearer surface has the greater value, so the comparison flips. The
    // state names keep saying "less" and mean "nearer".
    const uint32_t less = reverseDepth ? CompareGreater : CompareLess;
    const uint32_t lessEqual = reverseDepth ? CompareGreaterEqual : CompareLessEqual;
    auto depthStencil = [&](bool write, uint32_t comparison, const char* what) {
        return made(logTerrain, targets.loadDepthStencilState(depthStencilDescription(write, comparison)), what);
    };
    states.depthLessWriteState = depthStencil(true, less, "depth-stencil state (test, write)");
    states.depthLessEqualWriteState = depthStencil(true, lessEqual, "depth-stencil state (test or equal, write)");
    states.depthLessState = depthStencil(false, less, "depth-stencil state (test)");
    states.depthLessEqualState = depthStencil(false, lessEqual, "depth-stencil state (test or equal)");
}

// The handles are left invalid, so createRenderStates can follow directly, as it does in
// setReverseDepth, or nothing at all, as in releaseRenderer.
void ClipmapRenderer::releaseRenderStates(IGraphicsDevice& device)
{
    IRenderTargets& targets = *device.getRenderTargets();
    auto rasterizer = [&](Handle state) { targets.releaseRasterizerState(state); };
    auto depthStencil = [&](Handle state) { targets.releaseDepthStencilState(state); };
    releaseIfValid(states.defaultRasterizerState, rasterizer);
    releaseIfValid(states.depthQueryRasterizerState, rasterizer);
    releaseIfValid(states.depthBiasRasterizerState, rasterizer);
    releaseIfValid(states.wireframeRasterizerState, rasterizer);
    releaseIfValid(states.depthLessWriteState, depthStencil);
    releaseIfValid(states.depthLessEqualWriteState, depthStencil);
    releaseIfValid(states.depthLessState, depthStencil);
    releaseIfValid(states.depthLessEqualState, depthStencil);
}

void ClipmapRenderer::setReverseDepth(IGraphicsDevice& device, bool reverse)
{
    // An unchanged direction costs nothing, so the setting can be passed again every frame.
    if (reverse == reverseDepth)
        return;
    // This must be set before createRenderStates, which reads the member to choose bias and
    // comparisons.
    reverseDepth = reverse;
    // The replaced states go back to the device: a host that toggles every frame would otherwise
    // pile up eight states a frame.
    releaseRenderStates(device);
    createRenderStates(device);
}

// The objects build on each other: texture, render target over it, depth-stencil target over that.
// When one cannot be made, the ones above it are not attempted, while the read-back buffer is
// independent and still is.
void ClipmapRenderer::createDepthTarget(DepthTarget& target, IGraphicsDevice& device, int width, int height)
{
    target.width = width;
    target.height = height;
    target.texture = made(
        logTerrain, device.getTextures()->loadTexture(nullptr, width, height, Format::R32_FLOAT, TextureRenderTarget),
        "depth target texture");
    IRenderTargets& targets = *device.getRenderTargets();
    // A target is made only over what exists: the failure below it was reported already.
    if (HandleIsValid(target.texture))
        target.renderTarget = made(logTerrain, targets.createRenderTarget(target.texture), "depth render target");
    if (HandleIsValid(target.renderTarget))
        target.depthStencilTarget =
            made(logTerrain, targets.createDepthStencilTarget(target.renderTarget), "depth-stencil target");
    // One R32_FLOAT texel takes 4 bytes, so 512 x 512 needs 1048576 bytes. The sides are widened
    // before multiplying so that large targets do not overflow an int.
    target.readbackBuffer = made(logTerrain,
                                 device.getBuffers()->loadBuffer(nullptr, size_t(width) * size_t(height) * 4,
                                                                 UsageStaging, AccessRead, BindNone, 0),
                                 "depth read-back buffer");
}

// Makes sure a read-back buffer of the right size exists for the depth of the colour pass; no
// texture or target is made for it. Returns false when the device could not make the buffer.
bool ClipmapRenderer::prepareColorDepth(IGraphicsDevice& device, int width, int height, int floats)
{
    DepthTarget& target = colorDepth;
    // The texel size is compared as well as the sides, because the same picture with four floats
    // per texel needs four times the bytes. After a failure the handle is not valid, so the next
    // call tries again.
    if (HandleIsValid(target.readbackBuffer) && target.width == width && target.height == height &&
        target.texelFloats == floats)
        return true;
    IBuffers& buffers = *device.getBuffers();
    releaseIfValid(
        target.readbackBuffer, [&](Handle handle) { buffers.releaseBuffer(handle); }, NoHandle);
    target.width = width;
    target.height = height;
    target.texelFloats = floats;
    // The new buffer holds no depth yet, so whatever the old one held no longer counts as
    // rendered.
    target.rendered = false;
    // 1920 x 1080 with one float per texel gives 8294400 bytes.
    const size_t bytes = size_t(width) * size_t(height) * size_t(floats) * 4;
    target.readbackBuffer = made(logTerrain, buffers.loadBuffer(nullptr, bytes, UsageStaging, AccessRead, BindNone, 0),
                                 "colour-pass depth read-back buffer");
    return HandleIsValid(target.readbackBuffer);
}

// The entry is added before its objects are made, so it stays in the list even when the device
// makes none of them.
DepthTarget& ClipmapRenderer::addDepthTarget(IGraphicsDevice& device, int width, int height)
{
    depthTargets.emplace_back();
    createDepthTarget(depthTargets.back(), device, width, height);
    return depthTargets.back();
}

// The device must still offer its target, texture and buffer interfaces, since they are used here
// without a check.
void ClipmapRenderer::releaseRenderer(IGraphicsDevice& device)
{
    IRenderTargets& targets = *device.getRenderTargets();
    ITextures& textures = *device.getTextures();
    IBuffers& buffers = *device.getBuffers();
    auto renderTarget = [&](Handle handle) { targets.releaseRenderTarget(handle); };
    auto depthStencilTarget = [&](Handle handle) { targets.releaseDepthStencilTarget(handle); };
    auto texture = [&](Handle handle) { textures.releaseTexture(handle); };
    auto buffer = [&](Handle handle) { buffers.releaseBuffer(handle); };

    // Targets go back before the texture they were made over, here and in the loop below.
    releaseIfValid(depthQueryTarget.renderTarget, renderTarget);
    releaseIfValid(depthQueryTarget.depthStencilTarget, depthStencilTarget);
    releaseIfValid(depthQueryTarget.texture, texture);
    for (DepthTarget& target : depthTargets) {
        releaseIfValid(target.depthStencilTarget, depthStencilTarget);
        releaseIfValid(target.renderTarget, renderTarget);
        releaseIfValid(target.texture, texture);
        releaseIfValid(target.readbackBuffer, buffer, NoHandle);
    }
    depthTargets.clear();
    releaseIfValid(colorDepth.readbackBuffer, buffer, NoHandle);
    // The reset clears the remembered size, so prepareColorDepth cannot take an old size for a
    // match. It also resets the handle, which is why NoHandle is written again after it.
    colorDepth = DepthTarget{};
    colorDepth.readbackBuffer = NoHandle;

    // Everything else the renderer made goes back too: states, samplers, the input layout, the
    // custom parameter buffer and every view's constant buffers.
    releaseRenderStates(device);
    auto sampler = [&](Handle handle) { textures.releaseSamplerState(handle); };
    releaseIfValid(states.heightSamplerState, sampler);
    releaseIfValid(states.textureSamplerState, sampler);
    releaseIfValid(inputLayout, [&](Handle handle) { buffers.releaseInputLayout(handle); });
    // The views share this buffer, so it is released once here and not with their own sets below.
    releaseIfValid(customParameterBuffer, buffer);
    for (ViewBindings& views : viewBindings) {
        for (ParameterBufferSet* set : {&views.colorSet, &views.depthSet})
            for (BufferHandle& handle : set->buffers)
                releaseIfValid(handle, buffer);
    }
    // Dropping the entries also drops their initialized flags, so bindView makes new constant
    // buffers for a view that comes back.
    viewBindings.clear();
}

// --- Views and custom parameters ----------------------------------------------------------------

ViewBindings& ClipmapRenderer::getViewBindings(uint64_t viewIndex)
{
    // Growth leaves three spare entries past the one asked for: index 5 on an empty container
    // gives 9 entries. Growing may move the entries, so a reference returned earlier should not be
    // kept across a call with a new index.
    if (viewIndex >= viewBindings.size())
        viewBindings.resize(size_t(viewIndex) + 4);
    return viewBindings[size_t(viewIndex)];
}

// The view's colour and depth effects must be set before this call, since the lookups and the
// input layout are made from them. Buffers are made on the first call for a view; bindings and
// input layout are renewed on each call, because they belong to the effects.
void ClipmapRenderer::bindView(IBuffers& buffers, IEffects& effects, uint64_t imageryLayerCount, uint64_t viewIndex,
                               bool normalMaps)
{
    ViewBindings& views = getViewBindings(viewIndex);
    if (!views.initialized) {
        // Colour and depth passes get separate buffers. The loop stops before CustomBlock, whose
        // buffer is shared by the views and made in uploadCustomParameters.
        for (ParameterBufferSet* set : {&views.colorSet, &views.depthSet}) {
            for (size_t block = 0; block < CustomBlock; ++block)
                set->buffers[block] = made(logTerrain,
                                           buffers.loadBuffer(nullptr, ParameterBlockSizes[block], UsageDynamic,
                                                              AccessWrite, BindConstantBuffer, 0),
                                           ParameterBlockNames[block]);
        }
        // A new view starts from a fresh custom parameter buffer. The old one goes back to the
        // device, and its bytes wait again, so that the next depth pass uploads them for every view.
        if (HandleIsValid(customParameterBuffer)) {
            buffers.releaseBuffer(customParameterBuffer);
            // Bytes already waiting are newer than the uploaded ones and must not be overwritten
            // by them.
            if (customParameters.empty())
                customParameters = uploadedCustomParameters;
        }
        customParameterBuffer = NoHandle;
    }

    static constexpr ParameterBlock lookupOrder[ParameterBlockCount] = {
        GlobalBlock, LevelBlock, PatchBlock, ImageryBlock, RenderBlock, LevelRenderBlock, CustomBlock};
    // A block the module will write but the effect lacks is reported; the custom block only while
    // the host has custom parameters to bind.
    const bool customParametersSet = !customParameters.empty() || !uploadedCustomParameters.empty();
    // Counts both waiting and uploaded bytes as set, so a missing custom block is still reported
    // after the upload has emptied the waiting ones.
    auto lookUp = [&](EffectHandle effect, ParameterBlock block) {
        const ConstantBufferBindingHandle binding =
            effects.getConstantBufferBinding(effect, ParameterBlockNames[block]);
        if (block != CustomBlock || customParametersSet)
            reportUnbound(logTerrain, binding, ParameterBlockNames[block]);
        return binding;
    };
    for (ParameterBlock block : lookupOrder)
        views.colorSet.bindings[block] = lookUp(views.colorEffect, block);
    for (ParameterBlock block : lookupOrder) {
        // The depth pass does not write these two blocks, so a depth effect without them is no
        // error and is not reported.
        if (block == RenderBlock || block == LevelRenderBlock)
            continue;
        views.depthSet.bindings[block] = lookUp(views.depthEffect, block);
    }

    // The lookup repeats the rule for the blocks: missing normal textures are worth reporting just
    // when normal maps are in use.
    TextureBindingLookup lookup;
    lookup.imageryLayers = imageryLayerCount;
    lookup.reportNormals = normalMaps;
    lookUpTextureBindings(effects, views.colorEffect, views.colorTextures, lookup);
    lookUpTextureBindings(effects, views.depthEffect, views.depthTextures, lookup);

    // One input layout serves every view: the one of the last take-up replaces the previous one.
    if (HandleIsValid(inputLayout))
        buffers.releaseInputLayout(inputLayout);
    // A vertex holds two floats, its position in the grid; heights come from the texture that
    // bindRenderLevel binds. This is what lets one mesh serve many placements.
    VertexFormat format;
    format.add(VertexSemantic::Position, Format::R32G32_FLOAT, 0);
    inputLayout = made(logTerrain, buffers.loadInputLayout(&format, 1, views.colorEffect), "terrain input layout");
    // Set after the buffers exist, so later calls keep them and just renew the lookups.
    views.initialized = true;
}

// Copies the bytes and leaves the device alone; they wait for uploadCustomParameters. A second
// call before that replaces the first.
void ClipmapRenderer::setCustomParameters(const char* data, size_t size)
{
    customParameters.assign(data, data + size);
}

void ClipmapRenderer::uploadCustomParameters(IBuffers& buffers)
{
    // Nothing waiting means the current buffer is still right, so this can be called in every
    // pass.
    if (customParameters.empty())
        return;
    if (HandleIsValid(customParameterBuffer))
        buffers.releaseBuffer(customParameterBuffer);
    customParameterBuffer = made(logTerrain,
                                 buffers.loadBuffer(customParameters.data(), customParameters.size(), UsageDynamic,
                                                    AccessWrite, BindConstantBuffer, 0),
                                 "CustomParameters buffer");
    // The uploaded bytes are kept because bindView may have to queue them again for a new view.
    // After the swap the waiting side holds the previous upload, which is cleared so that it is
    // not sent again.
    uploadedCustomParameters.swap(customParameters);
    customParameters.clear();
}

// --- The draw list ------------------------------------------------------------------------------

void ClipmapRenderer::setLevelRecord(size_t index, const LevelParameters& level, const ImageryParameters& imagery)
{
    // Render levels point at these records instead of copying them, so changing a record after its
    // level was added changes what the pass draws.
    levelParameters[index] = level;
    imageryParameters[index] = imagery;
}

void ClipmapRenderer::addClipmapLevel(const Mesh* meshes, const GeometryConstants& constants, const ClipmapLevel& level,
                                      const ClipmapLevel* const imagery[ShaderImageryLayers],
                                      const ClipmapLevel* normalLevel, const ClipmapLevel* coarseNormalLevel,
                                      size_t index, bool isFinest)
{
    // The draw list takes the addresses of the records at `index`, so levels of one pass need
    // different indices. A level beyond the list's capacity is left out.
    drawList.addClipmapLevel(meshes, constants, level, imagery, normalLevel, coarseNormalLevel, globalParameters,
                             levelParameters[index], imageryParameters[index], isFinest);
}

void ClipmapRenderer::addBaseLevel(ClipmapGeometry& geometry, const BasePatchLayout& layout, const ClipmapLevel& base,
                                   const ClipmapLevel* const imagery[ShaderImageryLayers],
                                   const ClipmapLevel* normalLevel, size_t index)
{
    // The patch mesh has to be ready first, because addBlock reads its width and height for the
    // bounding rectangles.
    prepareBasePatches(geometry, layout);
    drawList.addBaseLevel(geometry.meshes[ClipmapGeometry::BasePatch], layout, base, imagery, normalLevel,
                          globalParameters, levelParameters[index], imageryParameters[index]);
}

// Keeps the two base patch meshes in step with the layout and rebuilds them just when the layout's
// patch size or cell count changes.
void ClipmapRenderer::prepareBasePatches(ClipmapGeometry& geometry, const BasePatchLayout& layout)
{
    Mesh& patch = geometry.meshes[ClipmapGeometry::BasePatch];
    Mesh& coarsePatch = geometry.meshes[ClipmapGeometry::CoarseBasePatch];
    const bool sameSize = layout.patchX == basePatchX && layout.patchY == basePatchY &&
                          layout.cellsX == basePatchCellsX && layout.cellsY == basePatchCellsY;
    // The handle is tested too, so a patch that could not be made is tried again even though its
    // size was already recorded.
    if (HandleIsValid(patch.vertexBuffer) && sameSize)
        return;
    // Patches of another size go back to the device before the new ones are made.
    if (geometry.getBuffers()) {
        IBuffers& buffers = *geometry.getBuffers();
        for (Mesh* mesh : {&patch, &coarsePatch}) {
            // The mesh is reset after its release, so no stale handle survives if building the new
            // one fails.
            ClipmapGeometry::releaseMesh(buffers, *mesh);
            *mesh = Mesh();
        }
    }
    const glm::dvec2 size(layout.patchX, layout.patchY);
    geometry.buildGrid(patch, {0, 0}, size, layout.cellsX, layout.cellsY);
    // The coarse patch covers the same posts with a single cell, so it can take the place of the
    // fine one at the same offsets.
    geometry.buildGrid(coarsePatch, {0, 0}, size, 1, 1);
    basePatchX = layout.patchX;
    basePatchY = layout.patchY;
    basePatchCellsX = layout.cellsX;
    basePatchCellsY = layout.cellsY;
}

// The buffer must be at least `size` bytes long. When it cannot be mapped, nothing is copied and
// there is nothing to unmap.
void ClipmapRenderer::writeBuffer(IContext& context, BufferHandle buffer, const void* data, size_t size)
{
    void* memory = mapForWriting(context, buffer, logTerrain, "parameter block buffer");
    if (!memory)
        return;
    std::memcpy(memory, data, size);
    context.unmap(buffer);
}

void ClipmapRenderer::bindRenderLevel(IContext& context, const TextureBindingSet& bindings,
                                      const RenderLevel& renderLevel) const
{
    // The level's own heights are read unblended, while the coarser level's go through the linear
    // sampler, since its posts are further apart than the ones being drawn.
    context.setTexture(bindings.textures[HeightBinding], renderLevel.level->texture.handle);
    context.setSamplerState(bindings.samplers[HeightBinding], states.heightSamplerState);
    context.setTexture(bindings.textures[CoarseHeightBinding], renderLevel.coarserLevel->texture.handle);
    context.setSamplerState(bindings.samplers[CoarseHeightBinding], states.textureSamplerState);
    // Without a normal level the normal bindings are left as they are.
    if (renderLevel.normalLevel) {
        context.setTexture(bindings.textures[NormalBinding], renderLevel.normalLevel->texture.handle);
        context.setSamplerState(bindings.samplers[NormalBinding], states.textureSamplerState);
        // The coarsest normal level has no coarser one and stands in for it, so the shader's
        // second normal texture is bound whenever the first is.
        const ClipmapLevel* coarseNormal =
            renderLevel.coarseNormalLevel ? renderLevel.coarseNormalLevel : renderLevel.normalLevel;
        context.setTexture(bindings.textures[CoarseNormalBinding], coarseNormal->texture.handle);
        context.setSamplerState(bindings.samplers[CoarseNormalBinding], states.textureSamplerState);
    }
    // Stops at the shorter of the shader's layers and the bindings that were looked up, so a view
    // bound with fewer layers is not read past its end.
    for (size_t k = 0; k < ShaderImageryLayers && k < bindings.imagery.size(); ++k) {
        const ClipmapLevel* imagery = renderLevel.imageryLevels[k];
        if (!imagery)
            continue;
        const ImageryBinding& binding = bindings.imagery[k];
        context.setTexture(binding.texture, imagery->texture.handle);
        context.setSamplerState(binding.sampler, states.textureSamplerState);
        // Read without a check: an imagery level given to the draw list must have a coarser level.
        context.setTexture(binding.coarseTexture, imagery->coarser->texture.handle);
        context.setSamplerState(binding.coarseSampler, states.textureSamplerState);
    }
}

void ClipmapRenderer::drawBlock(IContext& context, BufferHandle patchBuffer, const Block& block)
{
    // A mesh the device did not make (reported when it was built) is not drawn.
    if (!HandleIsValid(block.mesh->vertexBuffer) || !HandleIsValid(block.mesh->indexBuffer))
        return;
    // The offset is all that differs between two placements of a mesh, so one small buffer is
    // rewritten before each draw.
    const PatchParameters patch{{block.offsetX, block.offsetY}};
    writeBuffer(context, patchBuffer, &patch, sizeof(patch));
    const VertexBufferHandle vertexBuffer = block.mesh->vertexBuffer;
    const uint32_t stride = block.mesh->stride;
    context.setVertexBuffers(&vertexBuffer, 1, &stride, nullptr);
    context.setIndexBuffer(block.mesh->indexBuffer, 2, 0);
    context.drawIndexed(PrimitiveTriangleList, 0, 0, 0);
}

// Draws the levels in list order, finest first. The view must have been through bindView, whose
// buffers and texture bindings are used here. `reuseVisibility` is a request: the flags are made
// again when they belong to another pass.
void ClipmapRenderer::drawRenderLevels(const FrameRecord& record, const RenderOptions& renderOptions,
                                       const WorldOptions& world, const ViewBindings& views, bool depthPass,
                                       bool reuseVisibility)
{
    IContext& context = *record.context;
    const ParameterBufferSet& set = depthPass ? views.depthSet : views.colorSet;
    const TextureBindingSet& textures = depthPass ? views.depthTextures : views.colorTextures;
    const ClipmapDrawList::CullingStamp stamp{frame, record.viewIndex, drawList.renderLevelCount};
    // Flags are reused just when frame, view and level count all match the walk that made them.
    // The flags of view 0 are thus not taken for view 1, even within the same frame.
    const bool cull = !reuseVisibility || drawList.culledFor != stamp;
    // The culling frame is worked out just when a walk follows; otherwise an empty one is passed
    // along and not read.
    const CullingFrame culling = cull ? CullingFrame::of(record, world, globalParameters.center) : CullingFrame{};
    drawList.culledFor = stamp;
    for (uint64_t i = 0; i < drawList.renderLevelCount; ++i) {
        const RenderLevel& renderLevel = drawList.renderLevels[i];
        bindRenderLevel(context, textures, renderLevel);
        // The same buffers serve every level, so they are rewritten before that level's blocks are
        // drawn.
        writeBuffer(context, set.buffers[LevelBlock], renderLevel.levelParameters, sizeof(LevelParameters));
        writeBuffer(context, set.buffers[ImageryBlock], renderLevel.imageryParameters, sizeof(ImageryParameters));
        // This block belongs to the colour pass: bindView looks up no depth binding for it.
        if (!depthPass) {
            LevelRenderParameters levelRender;
            fillLevelRenderParameters(levelRender, renderOptions, renderLevel.levelParameters->levelIndex);
            writeBuffer(context, set.buffers[LevelRenderBlock], &levelRender, sizeof(levelRender));
        }
        // Row i of the flags belongs to render level i, and flag j to its block j, so levels must
        // not be reordered between the walk and a pass that reuses it.
        uint8_t* visible = drawList.visibleBlocks[i];
        if (cull)
            cullRenderLevel(renderLevel, culling, record.cullingPlanes, visible);
        for (uint64_t j = 0; j < renderLevel.blockCount; ++j) {
            // With block culling off each block is drawn, yet the flags are still kept up to date
            // above, so a later pass can reuse them.
            if (visible[j] || !renderOptions.blockCulling)
                drawBlock(context, set.buffers[PatchBlock], renderLevel.blocks[j]);
        }
    }
}
} // namespace Varn
