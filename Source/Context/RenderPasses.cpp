#include "RenderPasses.h"

#include "Clipmap/ClipmapGeometry.h"
#include "Clipmap/LevelStacks.h"
#include "Ocean/Ocean.h"
#include "Render/ClipmapRenderer.h"
#include "Support/HostCallbackScope.h"
#include "Support/Logs.h"
#include "Support/ProfileScope.h"

#include <Varn/Rendering/GraphicsDevice.h>
#include <Varn/Terrain.h>
#include <algorithm>
#include <cstdio>

namespace Varn
{
namespace
{
// The base level's level and imagery records sit after those of the clipmap levels: a pass draws
// at most kMaxRenderLevels - 1 clipmap levels.
constexpr size_t BaseRecord = kMaxRenderLevels - 1;

void bindBlock(IContext& context, const ParameterBufferSet& set, ParameterBlock block)
{
    context.setConstantBuffer(set.bindings[block], set.buffers[block], 0, 0);
}
} // namespace

bool RenderPasses::hasLevels() const
{
    if (!inputs.levels->terrainLevels.empty())
        return true;
    VARN_LOG(logClipmapManager, Log::Error, "%s", "No terrain levels set. Render not possible.");
    return false;
}

bool RenderPasses::isViewIndexAccepted(const FrameRecord& record, const char* pass) const
{
    // A view index selects per-view lists that grow to cover it: an index from a broken record
    // would ask for a list of any size.
    if (record.viewIndex <= ClipmapRenderer::MaxViewIndex)
        return true;
    VARN_LOG(logClipmapManager, Log::Error, "%s: view index %llu is above %llu. Pass skipped.", pass,
             static_cast<unsigned long long>(record.viewIndex),
             static_cast<unsigned long long>(ClipmapRenderer::MaxViewIndex));
    return false;
}

uint64_t RenderPasses::reducedLevel(const FrameRecord& record) const
{
    uint64_t finest = std::min<uint64_t>(inputs.activeLevel, inputs.levels->terrainLevels.size() - 1);
    finest = std::min<uint64_t>(finest, kMaxRenderLevels - 2);
    if (record.passKind == 1 && finest > 2)
        finest -= 2;
    return finest;
}

void RenderPasses::takeUpEffects(FrameRecord& record)
{
    ViewBindings& views = renderer.getViewBindings(record.viewIndex);
    if (record.viewIndex >= record.viewEffects.size())
        record.viewEffects.resize(size_t(record.viewIndex) + 4);
    const ViewEffects& entry = record.viewEffects[size_t(record.viewIndex)];
    if (!HandleIsValid(entry.colorEffect) || entry.colorEffect == views.colorEffect)
        return;
    views.colorEffect = entry.colorEffect;
    views.depthEffect = entry.depthEffect;
    renderer.bindView(*inputs.device->getBuffers(), *inputs.device->getEffects(), inputs.levels->imageryLevels.size(),
                      record.viewIndex, !inputs.levels->normalLevels.empty());
    if (inputs.effectParametersChanged)
        *inputs.effectParametersChanged = false;
}

void RenderPasses::generateImageryMipmaps(uint64_t finest)
{
    // Only textures made with a mip chain have levels to regenerate; asking for the others would
    // be refused by the device every frame. The level textures change only in a pre-render, so
    // the first pass of a frame regenerates a chain and the frame's later passes draw with it.
    ITextures& textures = *inputs.device->getTextures();
    const uint64_t frame = renderer.getFrame();
    auto generate = [&](const ClipmapLevel& level) {
        const LevelTexture& texture = level.texture;
        if (!texture.mipChain || !HandleIsValid(texture.handle) || texture.mipmapsFrame == frame)
            return;
        textures.generateMipmaps(texture.handle);
        texture.mipmapsFrame = frame;
    };
    const auto& stacks = inputs.levels->imageryLevels;
    for (uint64_t i = finest + 1; i-- > 0;) {
        for (const std::vector<ClipmapLevel>& stack : stacks) {
            if (i < stack.size())
                generate(stack[size_t(i)]);
        }
    }
    for (size_t layer = 0; layer < stacks.size() && layer < inputs.levels->baseImageryLevels.size(); ++layer) {
        if (!stacks[layer].empty())
            generate(inputs.levels->baseImageryLevels[layer]);
    }
}

void RenderPasses::prepareDrawList(const FrameRecord& record, uint64_t finest, bool imageryMipmaps)
{
    const RenderOptions& options = *inputs.render;
    const WorldOptions& world = *inputs.world;
    const auto& levels = inputs.levels->terrainLevels;
    const auto& stacks = inputs.levels->imageryLevels;
    const auto& normals = inputs.levels->normalLevels;
    const ClipmapLevel& base = inputs.levels->baseLevel;
    const size_t layers = std::min(stacks.size(), ShaderImageryLayers);
    const Mesh* meshes = inputs.geometry->meshes;

    if (imageryMipmaps && options.imageryMipmaps)
        generateImageryMipmaps(finest);

    // Every level's posts are placed from the finest level's post nearest the clipmap centre, so
    // that posts shared by neighbouring levels are bit-identical; the same in every pass, whatever
    // its finest drawn level, so that the depth and colour passes draw the same surface.
    const FramePlacement placement = FramePlacement::of(record, world).onPostOf(*levels.back().rasterLevel);
    GlobalParameters global{};
    fillGlobalParameters(global, levels.front(), record, world, inputs.constants, placement);
    renderer.setGlobalParameters(global);
    const int32_t levelFlag = options.levelFlag ? 1 : 0;
    LevelParameters levelRecord{};
    ImageryParameters imageryRecord{};
    for (uint64_t i = finest + 1; i-- > 0;) {
        const ClipmapLevel& level = levels[size_t(i)];
        levelRecord = LevelParameters{};
        fillLevelParameters(levelRecord, level, *level.coarser, placement, inputs.center, levelFlag, 0, int32_t(i));
        imageryRecord = ImageryParameters{};
        for (size_t k = 0; k < layers; ++k) {
            if (inputs.levels->isImageryLayerActive(k) && i < stacks[k].size())
                fillImageryLayer(imageryRecord, k, level, stacks[k][size_t(i)]);
        }
        renderer.setLevelRecord(size_t(i), levelRecord, imageryRecord);
    }
    const bool hasBase = base.rasterLevel != nullptr && base.coarser != nullptr;
    if (hasBase) {
        levelRecord = LevelParameters{};
        fillLevelParameters(levelRecord, base, *base.coarser, placement, inputs.center, 0, 1, 2);
        imageryRecord = ImageryParameters{};
        for (size_t k = 0; k < layers && k < inputs.levels->baseImageryLevels.size(); ++k) {
            const ClipmapLevel& baseImagery = inputs.levels->baseImageryLevels[k];
            if (inputs.levels->isImageryLayerActive(k) && baseImagery.rasterLevel)
                fillImageryLayer(imageryRecord, k, base, baseImagery);
        }
        renderer.setLevelRecord(BaseRecord, levelRecord, imageryRecord);
    }

    renderer.clearDrawList();
    const ClipmapLevel* imagery[ShaderImageryLayers] = {};
    for (uint64_t i = finest + 1; i-- > 0;) {
        // Stacks without levels are not drawn from.
        for (size_t k = 0; k < ShaderImageryLayers; ++k)
            imagery[k] = k < layers && i < stacks[k].size() ? &stacks[k][size_t(i)] : nullptr;
        const ClipmapLevel* normal = i < normals.size() ? &normals[size_t(i)] : nullptr;
        // Level 0 blends toward the base level's normal map; its own normal level is its coarser
        // level only in the stack's links.
        const ClipmapLevel* coarseNormal = nullptr;
        if (normal)
            coarseNormal = i == 0 && base.normalLevel ? base.normalLevel : normal->coarser;
        renderer.addClipmapLevel(meshes, inputs.constants, levels[size_t(i)], imagery, normal, coarseNormal, size_t(i),
                                 i == finest);
    }
    if (!hasBase)
        return;
    for (size_t k = 0; k < ShaderImageryLayers; ++k) {
        const bool present = k < layers && k < inputs.levels->baseImageryLevels.size() && !stacks[k].empty() &&
                             inputs.levels->baseImageryLevels[k].rasterLevel;
        imagery[k] = present ? &inputs.levels->baseImageryLevels[k] : nullptr;
    }
    const BasePatchLayout layout = BasePatchLayout::of(base.texture.width, base.texture.height, base.writtenExtent);
    renderer.addBaseLevel(*inputs.geometry, layout, base, imagery, base.normalLevel, BaseRecord);
}

void RenderPasses::drawBlocks(FrameRecord& record, const ViewBindings& views, bool depthPass, bool reuseVisibility)
{
    IContext& context = *record.context;
    const ParameterBufferSet& set = depthPass ? views.depthSet : views.colorSet;
    if (!depthPass) {
        RenderParameters parameters;
        fillRenderParameters(parameters, *inputs.render);
        ClipmapRenderer::writeBuffer(context, set.buffers[RenderBlock], &parameters, sizeof(parameters));
    }
    ClipmapRenderer::writeBuffer(context, set.buffers[GlobalBlock], &renderer.getGlobalParameters(),
                                 sizeof(GlobalParameters));
    renderer.drawRenderLevels(record, *inputs.render, *inputs.world, views, depthPass, reuseVisibility);
}

bool RenderPasses::hasEffectCallback(const FrameRecord& record, const char* pass)
{
    if (record.terrainEffectCallback)
        return true;
    VARN_LOG(logClipmapManager, Log::Error, "%s: the frame record's terrain effect callback is empty. Pass skipped.",
             pass);
    return false;
}

bool RenderPasses::callEffectCallback(FrameRecord& record, EffectHandle effect, const char* pass)
{
    try {
        record.terrainEffectCallback(effect);
        return true;
    } catch (...) {
        // The pass's scopes close as the caller returns; its targets and viewport are the host's
        // again at the end of the depth pass, and a colour pass drew into the host's own.
        char callback[64];
        std::snprintf(callback, sizeof(callback), "%s: the terrain effect callback", pass);
        logHostException(logClipmapManager, callback, ". Pass skipped.");
        return false;
    }
}

bool RenderPasses::setUpColor(FrameRecord& record, const ViewBindings& views)
{
    IContext& context = *record.context;
    const RendererStates& states = renderer.getStates();
    context.setRenderTargets(record.colorTarget, record.depthStencilTarget);
    context.setViewport(float(record.viewport[0]), float(record.viewport[1]), float(record.viewport[2]),
                        float(record.viewport[3]));
    context.setEffect(views.colorEffect);
    context.setInputLayout(renderer.getInputLayout());
    if (!callEffectCallback(record, views.colorEffect, "terrainRender"))
        return false;
    if (record.wireframe)
        context.setRasterizerState(states.wireframeRasterizerState);
    else if (record.secondaryView)
        context.setRasterizerState(states.depthBiasRasterizerState);
    else
        context.setRasterizerState(states.defaultRasterizerState);
    context.setDepthStencilState(record.wireframe ? states.depthLessEqualWriteState : states.depthLessWriteState);
    const ParameterBufferSet& set = views.colorSet;
    for (ParameterBlock block : {GlobalBlock, LevelBlock, ImageryBlock, PatchBlock})
        bindBlock(context, set, block);
    for (ParameterBlock block : {RenderBlock, LevelRenderBlock}) {
        if (HandleIsValid(set.bindings[block]))
            bindBlock(context, set, block);
    }
    if (HandleIsValid(renderer.getCustomParameterBuffer()) && HandleIsValid(set.bindings[CustomBlock]))
        context.setConstantBuffer(set.bindings[CustomBlock], renderer.getCustomParameterBuffer(), 0, 0);
    return true;
}

bool RenderPasses::setUpDepth(FrameRecord& record, const ViewBindings& views, DepthTarget& target)
{
    IContext& context = *record.context;
    const RendererStates& states = renderer.getStates();
    context.setRenderTargets(target.renderTarget, target.depthStencilTarget);
    context.setRasterizerState(states.defaultRasterizerState);
    context.setDepthStencilState(states.depthLessWriteState);
    const float clear[4] = {renderer.isReverseDepth() ? 0.0f : 1.0f, 0.0f, 0.0f, 1.0f};
    context.clearRenderTarget(clear);
    context.clearDepth(renderer.isReverseDepth() ? 0.0f : 1.0f);
    context.setViewport(0.0f, 0.0f, float(target.width), float(target.height));
    context.setEffect(views.depthEffect);
    context.setInputLayout(renderer.getInputLayout());
    if (!callEffectCallback(record, views.depthEffect, "terrainDepthRender"))
        return false;
    // Only a target whose rendering went ahead is read back: a skipped one answers no pick.
    target.rendered = true;
    for (ParameterBlock block : {GlobalBlock, LevelBlock, ImageryBlock, PatchBlock})
        bindBlock(context, views.depthSet, block);
    renderer.uploadCustomParameters(*inputs.device->getBuffers());
    if (HandleIsValid(renderer.getCustomParameterBuffer()) && HandleIsValid(views.depthSet.bindings[CustomBlock]))
        context.setConstantBuffer(views.depthSet.bindings[CustomBlock], renderer.getCustomParameterBuffer(), 0, 0);
    return true;
}

bool RenderPasses::setUpDepthQuery(FrameRecord& record, const ViewBindings& views)
{
    IContext& context = *record.context;
    const RendererStates& states = renderer.getStates();
    DepthTarget& target = renderer.getDepthQueryTarget();
    context.setRenderTargets(target.renderTarget, target.depthStencilTarget);
    context.setRasterizerState(states.depthQueryRasterizerState);
    context.setDepthStencilState(states.depthLessWriteState);
    const float far = renderer.isReverseDepth() ? 0.0f : 1.0f;
    const float clear[4] = {far, far, far, 1.0f};
    context.clearRenderTarget(clear);
    context.clearDepth(far);
    context.setViewport(0.0f, 0.0f, float(target.width), float(target.height));
    context.setEffect(views.depthEffect);
    context.setInputLayout(renderer.getInputLayout());
    if (!callEffectCallback(record, views.depthEffect, "terrainDepthRender"))
        return false;
    target.rendered = true;
    for (ParameterBlock block : {GlobalBlock, LevelBlock, ImageryBlock, PatchBlock})
        bindBlock(context, views.depthSet, block);
    return true;
}

int RenderPasses::colorDepthFloats(const FrameRecord& record)
{
    // Lines in wireframe and depth-biased secondary views do not hold the solid surface's depth
    // that picks and the centre search read: those frames draw the module's own image.
    if (record.colorDepthAttachment == 0 || record.wireframe || record.secondaryView)
        return 0;
    const int floats = record.colorDepthFloats == 0 ? 1 : int(record.colorDepthFloats);
    if (record.colorDepthAttachment > MaxColorDepthAttachment || floats > 4)
        return 0;
    return floats;
}

bool RenderPasses::drawsDepthZero(const FrameRecord& record) const
{
    return record.rayPickId == -1 && !inputs.previousRecord->secondaryView && record.passKind == 0;
}

int RenderPasses::takenColorDepth(const FrameRecord& record) const
{
    return inputs.depthOverlay ? 0 : colorDepthFloats(record);
}

void RenderPasses::copyColorDepth(FrameRecord& record)
{
    const int floats = takenColorDepth(record);
    const int width = record.viewport[2];
    const int height = record.viewport[3];
    if (floats == 0 || width == 0 || height == 0 || inputs.previousRecord->secondaryView || record.passKind != 0)
        return;
    if (!renderer.prepareColorDepth(*record.device, width, height, floats))
        return;
    // The colour pass's target is still bound: the copy is of what this pass left in the
    // texture, before the ocean or the host draw over it. Read back at the post-render as the
    // image of target 0.
    DepthTarget& image = renderer.getColorDepth();
    ProfileScope scope(*record.context, "ColorDepthCopy");
    record.context->copyToBuffer(image.readbackBuffer, record.viewport[0], record.viewport[1], width, height,
                                 record.colorDepthAttachment);
    image.rendered = true;
}

void RenderPasses::render(FrameRecord& record)
{
    if (!hasLevels() || !isViewIndexAccepted(record, "terrainRender"))
        return;
    const uint64_t finest = reducedLevel(record);
    const ViewBindings& views = renderer.getViewBindings(record.viewIndex);
    // A view's effects are taken up by its depth pass. Before that, or with an effect that was
    // never valid, there is nothing to draw with.
    if (!views.initialized || !HandleIsValid(views.colorEffect)) {
        VARN_LOG(logClipmapManager, Log::Error,
                 "No terrain effect taken up for view %llu: run terrainDepthRender with valid effects first. "
                 "Render not possible.",
                 static_cast<unsigned long long>(record.viewIndex));
        return;
    }
    if (!hasEffectCallback(record, "terrainRender"))
        return;
    prepareDrawList(record, finest, true);
    ProfileScope scope(*record.context, "Terrain::render");
    if (setUpColor(record, views)) {
        drawBlocks(record, views, false);
        copyColorDepth(record);
    }
}

void RenderPasses::renderDepth(FrameRecord& record)
{
    if (!isViewIndexAccepted(record, "terrainDepthRender"))
        return;
    const int32_t rayPick = record.rayPickId;
    // Ray pick ids name depth targets made on demand: ids below -1 name none, and large ones would
    // make that many full-size targets.
    if (rayPick < -1 || rayPick > ClipmapRenderer::MaxRayPickId) {
        VARN_LOG(logClipmapManager, Log::Error, "terrainDepthRender: ray pick id %d is outside -1 to %d. Pass skipped.",
                 rayPick, ClipmapRenderer::MaxRayPickId);
        return;
    }
    takeUpEffects(record);
    if (!hasLevels() || !hasEffectCallback(record, "terrainDepthRender"))
        return;
    const uint64_t finest = reducedLevel(record);
    prepareDrawList(record, finest, true);
    const ViewBindings& views = renderer.getViewBindings(record.viewIndex);
    IContext& context = *record.context;
    ProfileScope scope(context, "Terrain::renderDepth");
    const bool drawable = views.initialized && HandleIsValid(views.depthEffect);
    auto reportNoEffect = [&] {
        VARN_LOG(logClipmapManager, Log::Error,
                 "No terrain depth effect taken up for view %llu. Depth render not possible.",
                 static_cast<unsigned long long>(record.viewIndex));
    };

    if (rayPick != -1) {
        const bool exists = size_t(rayPick) < renderer.getDepthTargetCount();
        const int width = record.viewport[2];
        const int height = record.viewport[3];
        if (!drawable) {
            reportNoEffect();
        } else if (!exists && (width == 0 || height == 0)) {
            VARN_LOG(logClipmapManager, Log::Error,
                     "terrainDepthRender: a %d x %d viewport makes no depth target for ray pick id %d.", width, height,
                     rayPick);
        } else {
            while (renderer.getDepthTargetCount() <= size_t(rayPick))
                renderer.addDepthTarget(*record.device, width, height);
            ProfileScope rayPickScope(context, "RayPickDepth");
            if (setUpDepth(record, views, renderer.getDepthTarget(size_t(rayPick))))
                drawBlocks(record, views, true);
        }
    } else if (drawsDepthZero(record)) {
        // Target 0 (512 x 512: the centre search and picks of id 0) is drawn with the colour
        // pass's full mesh. On a software rasterizer a depth pass costs its triangles (about
        // 60 ns each, on one thread), yet fewer of them changes what picks meet: drawn with a
        // coarser triangulation (2 x 2 posts a cell inside each block, every post on its
        // border), the frame took 20 % less time and picks on rough ground lay up to 99 times
        // their quantisation bound off the drawn level's triangles. Back faces are culled
        // already, and at two to four texels a cell no triangle is below the image's
        // resolution: what removes the pass is the colour pass's own depth, which a host that
        // names it in the record (colorDepthAttachment) has copied at the end of terrainRender.
        // Target 0 exists from the renderer's set-up on; a terrain never bound has none.
        if (record.colorDepthAttachment != 0 && colorDepthFloats(record) == 0 && !record.wireframe &&
            !record.secondaryView) {
            VARN_LOG(logClipmapManager, Log::Error,
                     "terrainDepthRender: colour depth attachment %u with %u floats is outside 1 to %d and 0 to 4; "
                     "the depth pass draws its own depth image.",
                     unsigned(record.colorDepthAttachment), unsigned(record.colorDepthFloats), MaxColorDepthAttachment);
        }
        if (!drawable || renderer.getDepthTargetCount() == 0) {
            reportNoEffect();
        } else if (takenColorDepth(record) != 0) {
            // The colour pass gives target 0; the depth query, when wanted, culls for itself.
            if (inputs.depthQuery) {
                ProfileScope depthQuery(context, "DepthQuery");
                if (setUpDepthQuery(record, views))
                    drawBlocks(record, views, true);
            }
        } else {
            bool drawn = false;
            {
                ProfileScope depthOnly(context, "DepthOnly");
                drawn = setUpDepth(record, views, renderer.getDepthTarget(0));
                if (drawn)
                    drawBlocks(record, views, true);
            }
            // The same list for the same record: the depth-only rendering's culling holds. A
            // callback that failed the depth-only rendering has skipped the pass. Only the
            // nearest sample reads the depth query, so it is drawn once that has been asked for.
            if (drawn && inputs.depthQuery) {
                ProfileScope depthQuery(context, "DepthQuery");
                if (setUpDepthQuery(record, views))
                    drawBlocks(record, views, true, true);
            }
        }
    }
    context.setRenderTargets(record.colorTarget, record.depthStencilTarget);
    context.setViewport(float(record.viewport[0]), float(record.viewport[1]), float(record.viewport[2]),
                        float(record.viewport[3]));
}

bool RenderPasses::renderOcean(FrameRecord& record)
{
    if (!isViewIndexAccepted(record, "oceanRender"))
        return false;
    ProfileScope scope(*record.context, "Terrain::renderOcean");
    if (!hasLevels())
        return false;
    if (record.viewIndex >= record.viewEffects.size())
        record.viewEffects.resize(size_t(record.viewIndex) + 4);
    Ocean* ocean = inputs.oceanEnabled ? inputs.ocean : nullptr;
    if (ocean) {
        OceanViewBindings& view = ocean->getRenderer().getViewBindings(record.viewIndex);
        const EffectHandle effect = record.viewEffects[size_t(record.viewIndex)].oceanEffect;
        if (HandleIsValid(effect) && effect != view.oceanEffect) {
            view.oceanEffect = effect;
            ocean->bindView(*inputs.device->getBuffers(), *inputs.device->getEffects(),
                            inputs.levels->imageryLevels.size(), record.viewIndex);
        }
    }
    const uint64_t finest = reducedLevel(record);
    prepareDrawList(record, finest, false);
    if (!ocean || record.passKind == 1)
        return false;
    // Before any take-up of a valid ocean effect there is nothing to draw with; the sea still
    // moves, so the frame still asks for a redraw.
    if (!ocean->getRenderer().getViewBindings(record.viewIndex).initialized)
        return true;
    if (!ocean->bind(record))
        return false;
    ocean->setFrameParameters(record, *inputs.render, renderer.getGlobalParameters());
    ocean->drawLevels(record, *inputs.render, renderer.getGlobalParameters().heightScale);
    return true;
}
} // namespace Varn
