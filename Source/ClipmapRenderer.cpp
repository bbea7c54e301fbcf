/*
 * Holds the GPU objects the clipmap terrain is drawn with and issues the draws. initializeRenderer
 * makes samplers, render states and depth targets; bindView must then run for a view, because it
 * makes the constant buffers and looks up the effect bindings that drawRenderLevels relies on.
 * Drawing walks the levels of the draw list: textures are bound, level constants written, blocks
 * culled and the remaining ones drawn one by one. The render states depend on reverseDepth and are
 * rebuilt when it changes. Handles are overwritten after release, so a released object is not
 * released twice.
 */
#include "ClipmapRenderer.h"

#include "ClipmapGeometry.h"
#include "FrustumCulling.h"
#include "Logs.h"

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

// Point filtering returns a stored height as it is, without blending neighbouring texels. With
// wrapping addresses, a coordinate of 1.25 reads the same texel as 0.25.
SamplerStateDescription heightSamplerDescription()
{
    SamplerStateDescription description;
    description.addressU = description.addressV = description.addressW = TextureAddressWrap;
    description.filter = FilterPoint;
    return description;
}

// Linear filtering, used for normals and imagery and also for the coarser height level. Wrapping
// makes the blend at a texture border take its neighbour from the opposite edge, which is what
// toroidal storage needs.
SamplerStateDescription textureSamplerDescription()
{
    SamplerStateDescription description;
    description.addressU = description.addressV = description.addressW = TextureAddressWrap;
    description.filter = FilterLinear;
    description.maxAnisotropy = 16;
    return description;
}

// The base for the four rasterizer states. They share culling, winding and depth clipping, so a
// change here reaches all of them.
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

// The depth test is on in every state made here; only writing and the comparison vary.
DepthStencilStateDescription depthStencilDescription(bool write, uint32_t comparison)
{
    DepthStencilStateDescription description;
    description.depthEnable = 1;
    description.depthWriteEnable = write ? 1 : 0;
    description.comparisonFunction = comparison;
    return description;
}

// Indexed by imagery layer. The strings are looked up in the effect by name, so they must match
// the shader's declarations, and a larger ShaderImageryLayers needs more entries here.
const char* const ImageryTextureNames[ShaderImageryLayers] = {"imageryTexture[0]", "imageryTexture[1]",
                                                              "imageryTexture[2]", "imageryTexture[3]"};
const char* const CoarseImageryTextureNames[ShaderImageryLayers] = {
    "coarseImageryTexture[0]", "coarseImageryTexture[1]", "coarseImageryTexture[2]", "coarseImageryTexture[3]"};

// Runs the release callback for a valid handle and then overwrites the handle in any case. Since
// the handle is taken by reference, the owner's copy changes too, and a second call finds nothing
// to release. The last argument chooses the value left behind.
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
    depthTargets.emplace_back();
    createDepthTarget(depthTargets.back(), device, 512, 512);

    ITextures& textures = *device.getTextures();
    heightSamplerState = textures.loadSamplerState(heightSamplerDescription());
    textureSamplerState = textures.loadSamplerState(textureSamplerDescription());
    // The query target is a fixed 8 by 8 texels, so it needs no resizing with the view.
    depthQuerySize = 8;
    depthQueryTexture =
        textures.loadTexture(nullptr, depthQuerySize, depthQuerySize, Format::R32G32B32A32_FLOAT, TextureRenderTarget);

    // Reads the current reverseDepth, so the comparisons match the depth direction from the start.
    createRenderStates(device);

    IRenderTargets& targets = *device.getRenderTargets();
    depthQueryRenderTarget = targets.createRenderTarget(depthQueryTexture);
    depthQueryDepthTarget = targets.createDepthStencilTarget(depthQueryRenderTarget);
}

// Makes four rasterizer and four depth states for the current reverseDepth. The handles are
// overwritten without being released, so call releaseRenderStates first when states already exist.
void ClipmapRenderer::createRenderStates(IGraphicsDevice& device)
{
    IRenderTargets& targets = *device.getRenderTargets();
    // A positive bias raises the depth value, which means farther away in normal depth. In reverse
    // depth farther means smaller, so the sign flips and the bias still pushes surfaces away from
    // the viewer.
    const float bias = reverseDepth ? -1.0f : 1.0f;
    defaultRasterizerState = targets.loadRasterizerState(rasterizerDescription(false, 0.0f, false));
    depthQueryRasterizerState = targets.loadRasterizerState(rasterizerDescription(false, 0.0f, true));
    depthBiasRasterizerState = targets.loadRasterizerState(rasterizerDescription(false, bias, false));
    wireframeRasterizerState = targets.loadRasterizerState(rasterizerDescription(true, 0.0f, false));
    // The member names describe normal depth. Under reverse depth "less" becomes "greater", so
    // depthLessState still means "nearer passes": a fragment at 0.8 passes over a stored 0.5
    // there, and fails in normal depth.
    const uint32_t less = reverseDepth ? CompareGreater : CompareLess;
    const uint32_t lessEqual = reverseDepth ? CompareGreaterEqual : CompareLessEqual;
    depthLessWriteState = targets.loadDepthStencilState(depthStencilDescription(true, less));
    depthLessEqualWriteState = targets.loadDepthStencilState(depthStencilDescription(true, lessEqual));
    depthLessState = targets.loadDepthStencilState(depthStencilDescription(false, less));
    depthLessEqualState = targets.loadDepthStencilState(depthStencilDescription(false, lessEqual));
}

// Leaves all eight handles invalid, so it may run again, or be followed by createRenderStates.
void ClipmapRenderer::releaseRenderStates(IGraphicsDevice& device)
{
    IRenderTargets& targets = *device.getRenderTargets();
    auto rasterizer = [&](Handle state) { targets.releaseRasterizerState(state); };
    auto depthStencil = [&](Handle state) { targets.releaseDepthStencilState(state); };
    releaseIfValid(defaultRasterizerState, rasterizer);
    releaseIfValid(depthQueryRasterizerState, rasterizer);
    releaseIfValid(depthBiasRasterizerState, rasterizer);
    releaseIfValid(wireframeRasterizerState, rasterizer);
    releaseIfValid(depthLessWriteState, depthStencil);
    releaseIfValid(depthLessEqualWriteState, depthStencil);
    releaseIfValid(depthLessState, depthStencil);
    releaseIfValid(depthLessEqualState, depthStencil);
}

// Switches the depth direction and rebuilds the states that depend on it. State handles copied
// before the call are stale afterwards and must be read again from the members.
void ClipmapRenderer::setReverseDepth(IGraphicsDevice& device, bool reverse)
{
    if (reverse == reverseDepth)
        return;
    // Must be set before createRenderStates, which picks the bias sign and comparisons from this
    // member.
    reverseDepth = reverse;
    // The replaced states go back to the device: a host that toggles every frame would otherwise
    // pile up eight states a frame.
    releaseRenderStates(device);
    createRenderStates(device);
}

// Fills the record with a single-channel float texture, its render target, a matching depth target
// and a staging buffer. Old handles in the record are overwritten without being released, so pass
// a fresh or already released one.
void ClipmapRenderer::createDepthTarget(DepthTarget& target, IGraphicsDevice& device, int width, int height)
{
    target.width = width;
    target.height = height;
    target.texture = device.getTextures()->loadTexture(nullptr, width, height, Format::R32_FLOAT, TextureRenderTarget);
    IRenderTargets& targets = *device.getRenderTargets();
    target.renderTarget = targets.createRenderTarget(target.texture);
    target.depthStencilTarget = targets.createDepthStencilTarget(target.renderTarget);
    // Four bytes for each R32_FLOAT texel: 512 by 512 gives 1,048,576 bytes. The casts come before
    // the multiplication, because 32768 by 32768 by 4 would overflow an int.
    target.readbackBuffer = device.getBuffers()->loadBuffer(nullptr, size_t(width) * size_t(height) * 4, UsageStaging,
                                                            AccessRead, BindNone, 0);
}

// Returns the renderer's objects to the device. The containers hold plain handles, so clearing
// them frees nothing on the GPU; each loop has to release its handles before the matching clear().
void ClipmapRenderer::releaseRenderer(IGraphicsDevice& device)
{
    IRenderTargets& targets = *device.getRenderTargets();
    ITextures& textures = *device.getTextures();
    IBuffers& buffers = *device.getBuffers();
    auto renderTarget = [&](Handle handle) { targets.releaseRenderTarget(handle); };
    auto depthStencilTarget = [&](Handle handle) { targets.releaseDepthStencilTarget(handle); };
    auto texture = [&](Handle handle) { textures.releaseTexture(handle); };
    auto buffer = [&](Handle handle) { buffers.releaseBuffer(handle); };

    releaseIfValid(depthQueryRenderTarget, renderTarget);
    releaseIfValid(depthQueryDepthTarget, depthStencilTarget);
    releaseIfValid(depthQueryTexture, texture);
    for (DepthTarget& target : depthTargets) {
        releaseIfValid(target.depthStencilTarget, depthStencilTarget);
        releaseIfValid(target.renderTarget, renderTarget);
        releaseIfValid(target.texture, texture);
        releaseIfValid(target.readbackBuffer, buffer, NoHandle);
    }
    depthTargets.clear();

    // Everything else the renderer made goes back too: states, samplers, the input layout, the
    // custom parameter buffer and every view's constant buffers.
    releaseRenderStates(device);
    auto sampler = [&](Handle handle) { textures.releaseSamplerState(handle); };
    releaseIfValid(heightSamplerState, sampler);
    releaseIfValid(textureSamplerState, sampler);
    releaseIfValid(inputLayout, [&](Handle handle) { buffers.releaseInputLayout(handle); });
    releaseIfValid(customParameterBuffer, buffer);
    for (ViewBindings& views : viewBindings) {
        for (ParameterBufferSet* set : {&views.colorSet, &views.depthSet})
            for (BufferHandle& handle : set->buffers)
                releaseIfValid(handle, buffer);
    }
    viewBindings.clear();
}

// Fills the record in an order that the failure paths depend on: handles and clear value first,
// then the checks, then the clear. Handles already in the record are replaced without a release.
void ClipmapRenderer::createLevelTexture(LevelTexture& texture, IGraphicsDevice& device, int width, int height,
                                         Format format, bool mipmaps, const float clearValue[4])
{
    const uint32_t flags = TextureRenderTarget | (mipmaps ? TextureMipmaps : 0u);
    texture.handle = device.getTextures()->loadTexture(nullptr, width, height, format, flags);
    // Set first, so that a failed texture does not leave an older render target in the record.
    texture.renderTarget = InvalidHandle;
    if (HandleIsValid(texture.handle))
        texture.renderTarget = device.getRenderTargets()->createRenderTarget(texture.handle);
    texture.width = width;
    texture.height = height;
    // The values are copied because clearLevelTexture reads them from the record, both at the end
    // of this method and on later clears.
    for (int lane = 0; lane < 4; ++lane)
        texture.clearValue[lane] = clearValue[lane];
    // A device that cannot make a level texture (out of memory, a size beyond its limits) is a
    // failure of the device, not of the module: it is reported and the level set-up goes on with
    // a level that draws nothing, instead of stopping the host.
    if (!HandleIsValid(texture.handle)) {
        VARN_LOG(logTerrain, Log::Error, "%s", "HandleIsValid(texture.handle) && \"Texture handle not valid.\"");
        texture.size = 0;
        return;
    }
    // Registered before the render target is checked: the texture exists even if its target fails,
    // and hasMipChain answers from this list.
    if (mipmaps)
        mipmappedTextures.push_back(texture.handle);
    // Counts the top mip only; the smaller mips are not included. The product is formed in 64
    // bits, so large levels do not overflow.
    texture.size = uint64_t(width) * getBpp(format) * uint64_t(height);
    if (!HandleIsValid(texture.renderTarget)) {
        VARN_LOG(logTerrain, Log::Error, "%s",
                 "HandleIsValid(texture.renderTarget) && \"Render target handle not valid.\"");
        return;
    }
    clearLevelTexture(texture, device);
}

// Does nothing for a level without a render target. Otherwise it changes the context's state: the
// clear acts on the bound target, and on return no target is bound, so a caller in the middle of a
// pass must bind its own again.
void ClipmapRenderer::clearLevelTexture(const LevelTexture& texture, IGraphicsDevice& device)
{
    if (!HandleIsValid(texture.renderTarget))
        return;
    IContext& context = *device.getImmediateContext();
    context.setRenderTargets(texture.renderTarget, InvalidHandle);
    context.clearRenderTarget(texture.clearValue);
    context.setRenderTargets(NoHandle, NoHandle);
}

// Gives back the render target and the texture, and also takes the handle out of
// mipmappedTextures. If it stayed there, hasMipChain would wrongly say yes for a later texture
// that received the same handle value.
void ClipmapRenderer::releaseLevelTexture(IGraphicsDevice& device, LevelTexture& texture)
{
    if (HandleIsValid(texture.renderTarget))
        device.getRenderTargets()->releaseRenderTarget(texture.renderTarget);
    if (HandleIsValid(texture.handle)) {
        device.getTextures()->releaseTexture(texture.handle);
        auto found = std::find(mipmappedTextures.begin(), mipmappedTextures.end(), texture.handle);
        if (found != mipmappedTextures.end())
            mipmappedTextures.erase(found);
    }
    texture.renderTarget = InvalidHandle;
    texture.handle = NoHandle;
    texture.size = 0;
}

// A linear search through the textures made with mipmaps. An invalid handle gives false without a
// search.
bool ClipmapRenderer::hasMipChain(TextureHandle texture) const
{
    return HandleIsValid(texture) &&
           std::find(mipmappedTextures.begin(), mipmappedTextures.end(), texture) != mipmappedTextures.end();
}

// --- Views and custom parameters ----------------------------------------------------------------

ViewBindings& ClipmapRenderer::getViewBindings(uint64_t viewIndex)
{
    // Grows with some room to spare: index 0 on an empty list makes 4 entries, and index 4 then
    // makes 8. Growing may move the entries, so do not keep a returned reference across a call
    // with a higher index.
    if (viewIndex >= viewBindings.size())
        viewBindings.resize(size_t(viewIndex) + 4);
    return viewBindings[size_t(viewIndex)];
}

// Looks up where each texture and sampler goes in one effect and stores the result, so that
// bindRenderLevel needs no lookups by name. Slots 0 to 3 hold height, coarse height, normal and
// coarse normal; imagery follows from slot 4 in pairs of fine and coarse.
void ClipmapRenderer::bindTextureSet(IEffects& effects, EffectHandle effect, TextureBindingSet& set,
                                     uint64_t imageryLayerCount)
{
    set.textures[HeightBinding] = effects.getTextureBinding(effect, "heightTexture", 0);
    set.samplers[HeightBinding] = effects.getSamplerStateBinding(effect, "heightSampler", 0);
    set.textures[CoarseHeightBinding] = effects.getTextureBinding(effect, "coarseHeightTexture", 1);
    set.samplers[CoarseHeightBinding] = effects.getSamplerStateBinding(effect, "coarseHeightSampler", 1);
    set.textures[NormalBinding] = effects.getTextureBinding(effect, "normalTexture", 2);
    set.samplers[NormalBinding] = effects.getSamplerStateBinding(effect, "normalSampler", 2);
    set.textures[CoarseNormalBinding] = effects.getTextureBinding(effect, "coarseNormalTexture", 3);
    set.samplers[CoarseNormalBinding] = effects.getSamplerStateBinding(effect, "normalSampler", 3);

    // More layers than the shader has are ignored. Zero layers take the same path as one, so the
    // first imagery binding is always looked up.
    const size_t layers = std::min<uint64_t>(imageryLayerCount, ShaderImageryLayers);
    if (layers <= 1) {
        if (set.imagery.empty())
            set.imagery.resize(4);
        // With a single layer the coarse texture in slot 5 shares the sampler binding of slot 4.
        ImageryBinding& binding = set.imagery[0];
        binding.texture = effects.getTextureBinding(effect, ImageryTextureNames[0], 4);
        binding.sampler = effects.getSamplerStateBinding(effect, "imagerySampler", 4);
        binding.coarseTexture = effects.getTextureBinding(effect, CoarseImageryTextureNames[0], 5);
        binding.coarseSampler = binding.sampler;
        return;
    }
    for (size_t k = 0; k < layers; ++k) {
        if (k >= set.imagery.size())
            set.imagery.resize(k + 4);
        ImageryBinding& binding = set.imagery[k];
        // Two slots a layer: layer 0 uses 4 and 5, layer 2 uses 8 and 9.
        const auto slot = static_cast<uint32_t>(4 + 2 * k);
        binding.texture = effects.getTextureBinding(effect, ImageryTextureNames[k], slot);
        binding.sampler = effects.getSamplerStateBinding(effect, "imagerySampler", slot);
        binding.coarseTexture = effects.getTextureBinding(effect, CoarseImageryTextureNames[k], slot + 1);
        binding.coarseSampler = effects.getSamplerStateBinding(effect, "imagerySampler", slot + 1);
    }
}

// Prepares one view for drawing. Constant buffers are made on the first call for a view; effect
// bindings and the input layout are renewed on every call. The view's colorEffect and depthEffect
// must already be set, as all lookups go through them.
void ClipmapRenderer::bindView(IBuffers& buffers, IEffects& effects, uint64_t imageryLayerCount, uint64_t viewIndex)
{
    ViewBindings& views = getViewBindings(viewIndex);
    if (!views.initialized) {
        for (ParameterBufferSet* set : {&views.colorSet, &views.depthSet}) {
            // Stops before CustomBlock: custom parameters live in one buffer shared by the views,
            // whose size comes from the caller's data instead of ParameterBlockSizes.
            for (size_t block = 0; block < CustomBlock; ++block)
                set->buffers[block] = buffers.loadBuffer(nullptr, ParameterBlockSizes[block], UsageDynamic, AccessWrite,
                                                         BindConstantBuffer, 0);
        }
        // A new view starts from a fresh custom parameter buffer. The old one goes back to the
        // device, and its bytes wait again, so that the next depth pass uploads them for every view.
        if (HandleIsValid(customParameterBuffer)) {
            buffers.releaseBuffer(customParameterBuffer);
            if (customParameters.empty())
                customParameters = uploadedCustomParameters;
        }
        customParameterBuffer = NoHandle;
    }

    // Results are stored by block, so this order affects only the sequence of lookups.
    static constexpr ParameterBlock lookupOrder[ParameterBlockCount] = {
        GlobalBlock, LevelBlock, PatchBlock, ImageryBlock, RenderBlock, LevelRenderBlock, CustomBlock};
    for (ParameterBlock block : lookupOrder)
        views.colorSet.bindings[block] =
            effects.getConstantBufferBinding(views.colorEffect, ParameterBlockNames[block]);
    for (ParameterBlock block : lookupOrder) {
        // Render and level render constants belong to the colour pass; drawRenderLevels likewise
        // skips LevelRenderBlock in a depth pass.
        if (block == RenderBlock || block == LevelRenderBlock)
            continue;
        views.depthSet.bindings[block] =
            effects.getConstantBufferBinding(views.depthEffect, ParameterBlockNames[block]);
    }

    bindTextureSet(effects, views.colorEffect, views.colorTextures, imageryLayerCount);
    bindTextureSet(effects, views.depthEffect, views.depthTextures, imageryLayerCount);

    // One input layout serves every view: the one of the last take-up replaces the previous one.
    if (HandleIsValid(inputLayout))
        buffers.releaseInputLayout(inputLayout);
    // A vertex is just two floats. The layout is made against the colour effect.
    VertexFormat format;
    format.add(VertexSemantic::Position, Format::R32G32_FLOAT, 0);
    inputLayout = buffers.loadInputLayout(&format, 1, views.colorEffect);
    // Set last, once the buffers exist. Later calls then keep them and leave the custom parameter
    // buffer alone.
    views.initialized = true;
}

// Copies the bytes, so the caller's memory may go away after the call. They only wait here until
// uploadCustomParameters runs; a second call before that replaces them.
void ClipmapRenderer::setCustomParameters(const char* data, size_t size)
{
    customParameters.assign(data, data + size);
}

// Moves waiting bytes into a new GPU buffer. When nothing waits, the current buffer stays in use,
// so setting an empty block does not remove the previous parameters.
void ClipmapRenderer::uploadCustomParameters(IBuffers& buffers)
{
    if (customParameters.empty())
        return;
    // The buffer is replaced instead of rewritten, since the new data may have another size.
    if (HandleIsValid(customParameterBuffer))
        buffers.releaseBuffer(customParameterBuffer);
    customParameterBuffer = buffers.loadBuffer(customParameters.data(), customParameters.size(), UsageDynamic,
                                               AccessWrite, BindConstantBuffer, 0);
    // Keeps the bytes just uploaded, because bindView queues them again when a new view drops the
    // buffer. The swap leaves the older bytes in customParameters, and they must be cleared or the
    // next call would upload them.
    uploadedCustomParameters.swap(customParameters);
    customParameters.clear();
}

// --- Drawing ------------------------------------------------------------------------------------

void ClipmapRenderer::prepareBasePatches(ClipmapGeometry& geometry, const BasePatchLayout& layout)
{
    Mesh& patch = geometry.meshes[ClipmapGeometry::BasePatch];
    Mesh& coarsePatch = geometry.meshes[ClipmapGeometry::CoarseBasePatch];
    // An exact comparison is enough, because the members are copies of the layout last built.
    const bool sameSize = layout.patchX == basePatchX && layout.patchY == basePatchY &&
                          layout.cellsX == basePatchCellsX && layout.cellsY == basePatchCellsY;
    if (HandleIsValid(patch.vertexBuffer) && sameSize)
        return;
    // Patches of another size go back to the device before the new ones are made.
    if (geometry.getBuffers()) {
        IBuffers& buffers = *geometry.getBuffers();
        for (Mesh* mesh : {&patch, &coarsePatch}) {
            if (HandleIsValid(mesh->vertexBuffer))
                buffers.releaseVertexBuffer(mesh->vertexBuffer);
            if (HandleIsValid(mesh->indexBuffer))
                buffers.releaseIndexBuffer(mesh->indexBuffer);
            *mesh = Mesh();
        }
    }
    const glm::dvec2 size(layout.patchX, layout.patchY);
    geometry.buildGrid(patch, {0, 0}, size, layout.cellsX, layout.cellsY);
    geometry.buildGrid(coarsePatch, {0, 0}, size, 1, 1);
    // Remembered after the build for the next comparison.
    basePatchX = layout.patchX;
    basePatchY = layout.patchY;
    basePatchCellsX = layout.cellsX;
    basePatchCellsY = layout.cellsY;
}

// Replaces a buffer's contents. The discard mode does not preserve old data, so pass the complete
// block each time, and never more than the buffer's size, as nothing here checks it. If mapping
// fails, the write is skipped and the draw goes on.
void ClipmapRenderer::writeBuffer(IContext& context, BufferHandle buffer, const void* data, size_t size)
{
    void* memory = context.map(buffer, MapWriteDiscard, nullptr);
    if (!memory)
        return;
    std::memcpy(memory, data, size);
    context.unmap(buffer);
}

// Binds one level's textures through the looked-up bindings. level and coarserLevel must be set;
// normals and imagery layers are optional, and for a missing one nothing is changed on the
// context.
void ClipmapRenderer::bindRenderLevel(IContext& context, const TextureBindingSet& bindings,
                                      const RenderLevel& renderLevel)
{
    context.setTexture(bindings.textures[HeightBinding], renderLevel.level->texture.handle);
    context.setSamplerState(bindings.samplers[HeightBinding], heightSamplerState);
    context.setTexture(bindings.textures[CoarseHeightBinding], renderLevel.coarserLevel->texture.handle);
    // The coarser height uses the linear sampler, unlike the point-sampled height above, so its
    // values are interpolated between texels.
    context.setSamplerState(bindings.samplers[CoarseHeightBinding], textureSamplerState);
    if (renderLevel.normalLevel) {
        context.setTexture(bindings.textures[NormalBinding], renderLevel.normalLevel->texture.handle);
        context.setSamplerState(bindings.samplers[NormalBinding], textureSamplerState);
        // Without a coarser normal level the finer one fills both slots, so the coarse slot does
        // not keep a texture from an earlier level.
        const ClipmapLevel* coarseNormal =
            renderLevel.coarseNormalLevel ? renderLevel.coarseNormalLevel : renderLevel.normalLevel;
        context.setTexture(bindings.textures[CoarseNormalBinding], coarseNormal->texture.handle);
        context.setSamplerState(bindings.samplers[CoarseNormalBinding], textureSamplerState);
    }
    for (size_t k = 0; k < ShaderImageryLayers && k < bindings.imagery.size(); ++k) {
        const ClipmapLevel* imagery = renderLevel.imageryLevels[k];
        if (!imagery)
            continue;
        const ImageryBinding& binding = bindings.imagery[k];
        context.setTexture(binding.texture, imagery->texture.handle);
        context.setSamplerState(binding.sampler, textureSamplerState);
        // Each imagery level given here must have a coarser level, since the pointer is followed
        // without a check.
        context.setTexture(binding.coarseTexture, imagery->coarser->texture.handle);
        context.setSamplerState(binding.coarseSampler, textureSamplerState);
    }
}

// Blocks share meshes and differ by their offset, so the offset is written to the patch buffer
// just before each draw.
void ClipmapRenderer::drawBlock(IContext& context, BufferHandle patchBuffer, const Block& block)
{
    const PatchParameters patch{{block.offsetX, block.offsetY}};
    writeBuffer(context, patchBuffer, &patch, sizeof(patch));
    const VertexBufferHandle vertexBuffer = block.mesh->vertexBuffer;
    const uint32_t stride = block.mesh->stride;
    context.setVertexBuffers(&vertexBuffer, 1, &stride, nullptr);
    context.setIndexBuffer(block.mesh->indexBuffer, 2, 0);
    context.drawIndexed(PrimitiveTriangleList, 0, 0, 0);
}

// Draws the levels of the draw list for one view, in list order. depthPass selects the view's
// buffers and bindings; bindView must have filled them, or the writes would go to buffers that do
// not exist.
void ClipmapRenderer::drawRenderLevels(const FrameRecord& record, const RenderOptions& renderOptions,
                                       const WorldOptions& world, const ViewBindings& views)
{
    IContext& context = *record.context;
    const ParameterBufferSet& set = depthPass ? views.depthSet : views.colorSet;
    const TextureBindingSet& textures = depthPass ? views.depthTextures : views.colorTextures;
    // Depends on the frame and world only, so it is computed once for all levels.
    const CullingFrame frame = CullingFrame::of(record, world);
    for (uint64_t i = 0; i < drawList.renderLevelCount; ++i) {
        const RenderLevel& renderLevel = drawList.renderLevels[i];
        bindRenderLevel(context, textures, renderLevel);
        // The levels share these buffers, so they have to be written before the level's blocks are
        // drawn and again for the next level.
        writeBuffer(context, set.buffers[LevelBlock], renderLevel.levelParameters, sizeof(LevelParameters));
        writeBuffer(context, set.buffers[ImageryBlock], renderLevel.imageryParameters, sizeof(ImageryParameters));
        if (!depthPass) {
            LevelRenderParameters levelRender;
            fillLevelRenderParameters(levelRender, renderOptions, renderLevel.levelParameters->levelIndex);
            writeBuffer(context, set.buffers[LevelRenderBlock], &levelRender, sizeof(levelRender));
        }
        // One flag for each block, filled by the culling call; the row needs room for blockCount
        // entries.
        uint8_t* visible = drawList.visibleBlocks[i];
        cullRenderLevel(renderLevel, frame, record.cullingPlanes, visible);
        for (uint64_t j = 0; j < renderLevel.blockCount; ++j) {
            // With blockCulling off every block is drawn, though the flags are still computed.
            if (visible[j] || !renderOptions.blockCulling)
                drawBlock(context, set.buffers[PatchBlock], renderLevel.blocks[j]);
        }
    }
}
} // namespace Varn
