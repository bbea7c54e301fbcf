/*
 * Draws the water by drawing the terrain's clipmap blocks a second time with the ocean effect.
 * After initialize, a view goes through bindView, which looks up bindings and makes its buffers,
 * then bind, setFrameParameters and drawLevels, which share the view's entry in oceanViews.
 * drawLevels walks the terrain renderer's draw list, leaves out blocks whose ground is known to
 * lie above the water and gives distant blocks fewer triangles. The blend state, the input layout
 * and the coarse index buffers are shared by the views, and release gives them back with the
 * per-view buffers.
 */
#include "Ocean/OceanRenderer.h"

#include "Ocean/OceanParameters.h"
#include "Ocean/WaveSpectrum.h"
#include "Raster/RasterSource.h"
#include "Support/DeviceFailures.h"
#include "Support/HostCallbackScope.h"
#include "Support/Logs.h"

#include <Varn/Rendering/GraphicsDevice.h>
#include <Varn/Rendering/VertexFormat.h>
#include <Varn/Terrain.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace Varn
{
namespace
{
// Wave textures: units 0 and 1 of the ocean effect.
constexpr uint32_t WavePositionUnit = 0;
constexpr uint32_t WaveDerivativesUnit = 1;

// Resets the handle after the release, so that a second call on it does nothing.
template <typename Release> void releaseIfValid(Handle& handle, Release release)
{
    if (HandleIsValid(handle))
        release(handle);
    handle = InvalidHandle;
}

void bindBlock(IContext& context, const ParameterBufferSet& set, ParameterBlock block)
{
    context.setConstantBuffer(set.bindings[block], set.buffers[block], 0, 0);
}
} // namespace

// Keeps plain pointers to the terrain renderer and the device, so both must outlive this object or
// its release. A repeated call replaces the blend state instead of adding another.
void OceanRenderer::initialize(ClipmapRenderer& terrainRenderer, IGraphicsDevice& graphicsDevice)
{
    renderer = &terrainRenderer;
    device = &graphicsDevice;
    // Alpha blending of the water over the terrain drawn before it.
    BlendStateDescription blend;
    // The result is water times alpha plus terrain times one minus alpha: an alpha of 0.25 keeps
    // three quarters of the terrain's colour.
    blend.enable = 1;
    blend.sourceBlend = BlendSourceAlpha;
    blend.destinationBlend = BlendInverseSourceAlpha;
    blend.operation = BlendAdd;
    if (HandleIsValid(blendState))
        device->getRenderTargets()->releaseBlendState(blendState);
    blendState = made(logTerrain, device->getRenderTargets()->loadBlendState(blend), "ocean blend state");
}

// Grows the list on demand with spare entries, so index 5 on an empty list makes nine. Growing can
// move the entries, so don't hold a returned reference across a call with a higher index.
OceanViewBindings& OceanRenderer::getViewBindings(uint64_t viewIndex)
{
    if (viewIndex >= oceanViews.size())
        oceanViews.resize(size_t(viewIndex) + 4);
    return oceanViews[size_t(viewIndex)];
}

// The view's entry must already hold its ocean effect, since every binding below is looked up in
// that effect. A later call for the same view repeats the lookups but keeps the buffers, which
// don't depend on the effect.
void OceanRenderer::bindView(IBuffers& buffers, IEffects& effects, uint64_t imageryLayerCount, uint64_t viewIndex,
                             bool bindImagery)
{
    OceanViewBindings& view = getViewBindings(viewIndex);
    const EffectHandle effect = view.oceanEffect;
    if (!view.initialized) {
        // The loop stops before CustomBlock because the custom parameters come in the terrain
        // renderer's own buffer, which bind attaches.
        for (size_t block = 0; block < CustomBlock; ++block)
            view.set.buffers[block] = buffers.loadBuffer(nullptr, ParameterBlockSizes[block], UsageDynamic, AccessWrite,
                                                         BindConstantBuffer, 0);
        view.oceanBuffer =
            buffers.loadBuffer(nullptr, sizeof(OceanParameters), UsageDynamic, AccessWrite, BindConstantBuffer, 0);
    }

    static constexpr ParameterBlock lookupOrder[ParameterBlockCount] = {
        GlobalBlock, LevelBlock, PatchBlock, ImageryBlock, RenderBlock, LevelRenderBlock, CustomBlock};
    // The blocks the ocean always binds are reported when the effect lacks them; the others
    // (imagery, render, level render and custom parameters) are bound only where the effect has them.
    for (ParameterBlock block : lookupOrder) {
        const ConstantBufferBindingHandle binding =
            effects.getConstantBufferBinding(effect, ParameterBlockNames[block]);
        const bool required = block == GlobalBlock || block == LevelBlock || block == PatchBlock;
        view.set.bindings[block] = required ? bound(logTerrain, binding, ParameterBlockNames[block]) : binding;
    }
    view.oceanBinding =
        bound(logTerrain, effects.getConstantBufferBinding(effect, "OceanParameters"), "OceanParameters");

    // The normal maps' bindings are looked up quietly: a terrain without normal maps binds none.
    TextureBindingLookup lookup;
    lookup.firstLevelUnit = FirstLevelUnit;
    lookup.firstImageryUnit = FirstImageryUnit;
    lookup.imageryLayers = imageryLayerCount;
    lookup.reportNormals = false;
    lookup.bindImagery = bindImagery;
    lookUpTextureBindings(effects, effect, view.textures, lookup);

    // One input layout serves every view: the one of the last take-up replaces the previous one.
    if (HandleIsValid(inputLayout))
        buffers.releaseInputLayout(inputLayout);
    VertexFormat format;
    // The block vertices carry only a two-float position.
    format.add(VertexSemantic::Position, Format::R32G32_FLOAT, 0);
    inputLayout = made(logTerrain, buffers.loadInputLayout(&format, 1, effect), "ocean input layout");
    view.initialized = true;
}

// Puts the view's whole pipeline state on the context but writes no buffer contents;
// setFrameParameters and drawLevels do that through the same buffers. A false result means that
// the pass should not draw, though the effect and input layout may already be set by then.
bool OceanRenderer::bind(FrameRecord& record, const WaveSpectrum& spectrum)
{
    if (!renderer)
        return false;
    IContext& context = *record.context;
    const OceanViewBindings& view = getViewBindings(record.viewIndex);
    context.setEffect(view.oceanEffect);
    context.setInputLayout(inputLayout);
    // The host sets what no block carries (its matrices) here. A host without a callback has
    // nothing to set: the ocean draws without one rather than failing the frame.
    if (record.oceanEffectCallback) {
        try {
            record.oceanEffectCallback(view.oceanEffect);
        } catch (...) {
            // An exception from the host ends here as a logged failure and a skipped pass, so it
            // does not unwind through the renderer.
            logHostException(logTerrain, "oceanRender: the ocean effect callback", ". Pass skipped.");
            return false;
        }
    }

    // The wave textures are periodic: the renderer's texture sampler wraps (address mode 1), so
    // the patch repeats without a seam.
    IEffects& effects = *record.device->getEffects();
    // These bindings are looked up on each bind by name and unit in the view's current effect,
    // unlike the block bindings, which bindView stored.
    auto texture = [&](const char* name, uint32_t unit) {
        return bound(logTerrain, effects.getTextureBinding(view.oceanEffect, name, unit), name);
    };
    auto sampler = [&](const char* name, uint32_t unit) {
        return bound(logTerrain, effects.getSamplerStateBinding(view.oceanEffect, name, unit), name);
    };
    context.setTexture(texture("wavePosition", WavePositionUnit), spectrum.wavePosition);
    context.setSamplerState(sampler("wavePositionSampler", WavePositionUnit),
                            renderer->getStates().textureSamplerState);
    context.setTexture(texture("waveDerivatives", WaveDerivativesUnit), spectrum.waveDerivatives);
    context.setSamplerState(sampler("waveDerivativesSampler", WaveDerivativesUnit),
                            renderer->getStates().textureSamplerState);

    // Wireframe takes precedence over the secondary view's depth bias when both are set.
    if (record.wireframe)
        context.setRasterizerState(renderer->getStates().wireframeRasterizerState);
    else if (record.secondaryView)
        context.setRasterizerState(renderer->getStates().depthBiasRasterizerState);
    else
        context.setRasterizerState(renderer->getStates().defaultRasterizerState);
    // With the flag set, the blend and depth states already on the context stay in force.
    if (!record.oceanStateFlag) {
        context.setBlendState(blendState, 0);
        context.setDepthStencilState(record.wireframe ? renderer->getStates().depthLessEqualState
                                                      : renderer->getStates().depthLessState);
    }

    const ParameterBufferSet& set = view.set;
    // The global, level and patch blocks are bound without a check, as bindView treats them as
    // required; the optional ones are tested first.
    bindBlock(context, set, GlobalBlock);
    bindBlock(context, set, LevelBlock);
    if (HandleIsValid(set.bindings[ImageryBlock]))
        bindBlock(context, set, ImageryBlock);
    bindBlock(context, set, PatchBlock);
    for (ParameterBlock block : {RenderBlock, LevelRenderBlock}) {
        if (HandleIsValid(set.bindings[block]))
            bindBlock(context, set, block);
    }
    if (HandleIsValid(view.oceanBinding))
        context.setConstantBuffer(view.oceanBinding, view.oceanBuffer, 0, 0);
    // This buffer belongs to the terrain renderer, so it is bound here but neither written nor
    // released by the ocean.
    if (HandleIsValid(renderer->getCustomParameterBuffer()) && HandleIsValid(set.bindings[CustomBlock]))
        context.setConstantBuffer(set.bindings[CustomBlock], renderer->getCustomParameterBuffer(), 0, 0);
    return true;
}

// Writes the blocks that stay the same for the whole pass. The level, imagery and patch blocks
// change between draws and are written in drawLevels.
void OceanRenderer::setFrameParameters(const FrameRecord& record, const RenderOptions& renderOptions,
                                       const GlobalParameters& global, const OceanParameters& ocean)
{
    IContext& context = *record.context;
    const OceanViewBindings& view = getViewBindings(record.viewIndex);
    RenderParameters parameters;
    fillRenderParameters(parameters, renderOptions);
    ClipmapRenderer::writeBuffer(context, view.set.buffers[RenderBlock], &parameters, sizeof(parameters));
    ClipmapRenderer::writeBuffer(context, view.set.buffers[GlobalBlock], &global, sizeof(GlobalParameters));
    ClipmapRenderer::writeBuffer(context, view.oceanBuffer, &ocean, sizeof(OceanParameters));
}

// Returns a lower bound of the ground in a geographic rectangle, taken from the minimum of each
// whole tile it touches. Minus infinity means unknown, which makes the caller draw the block.
float OceanRenderer::lowestTile(const ClipmapLevel& level, double west, double south, double east, double north)
{
    constexpr float Unknown = -std::numeric_limits<float>::infinity();
    if (level.rasterLevel == nullptr)
        return Unknown;
    const RasterLevel& raster = *level.rasterLevel;
    RasterSource* source = raster.getSource();
    if (source == nullptr || !source->hasRange())
        return Unknown;
    // The extent is rounded outwards and widened by one index on each side, so that samples at the
    // border are covered: indices 10.4 to 20.2 become 9 to 22.
    const Extent extent{
        int32_t(std::floor(raster.longitudeToIndex(west))) - 1, int32_t(std::floor(raster.latitudeToIndex(south))) - 1,
        int32_t(std::ceil(raster.longitudeToIndex(east))) + 1, int32_t(std::ceil(raster.latitudeToIndex(north))) + 1};
    // The two lists are members reused by every call, so the function is not reentrant.
    tileIdentifiers.clear();
    tileParts.clear();
    raster.getTilesInExtent(extent, tileIdentifiers, tileParts);
    if (tileIdentifiers.empty())
        return Unknown;
    float lowest = std::numeric_limits<float>::infinity();
    // The lock is held over the whole loop, because the tile pointers and their data are read
    // after getTile returns.
    std::lock_guard<std::mutex> lock(source->getCacheLock());
    for (const RasterTileIdentifier& identifier : tileIdentifiers) {
        const RasterTile* tile = source->getTile(identifier);
        // One unusable tile makes the whole answer unknown. Its ground could be lower than the
        // rest, and a minimum without it could remove water that should show.
        if (tile == nullptr || tile->data == nullptr || tile->hasFlags(RasterTile::Invalidated))
            return Unknown;
        lowest = std::min(lowest, tile->data->minimum);
    }
    return lowest;
}

// Finds the block's rectangle in geographic coordinates and asks lowestTile for its ground, before
// the height scale is applied. Any missing input gives minus infinity, so doubt leads to drawing
// the block.
float OceanRenderer::lowestGround(const RenderLevel& renderLevel, const Block& block)
{
    constexpr float Unknown = -std::numeric_limits<float>::infinity();
    const ClipmapLevel& level = *renderLevel.level;
    // Base levels hold their raster level at their own texel spacing; their patches are drawn.
    if (renderLevel.levelParameters == nullptr || renderLevel.levelParameters->isBase != 0 ||
        level.rasterLevel == nullptr || level.writtenExtent == NothingWritten || block.mesh == nullptr)
        return Unknown;
    const RasterLevel& raster = *level.rasterLevel;
    // Block offsets count posts from the corner of the level's written extent. With minX 100,
    // offsetX 64 and a spacing of 0.5, the west edge lies 82 units east of the raster's own edge.
    const double west = raster.getGeoExtent().getWest() +
                        (double(level.writtenExtent.minX) + double(block.offsetX)) * raster.getPostDeltaLongitude();
    const double south = raster.getGeoExtent().getSouth() +
                         (double(level.writtenExtent.minY) + double(block.offsetY)) * raster.getPostDeltaLatitude();
    const double east = west + double(block.mesh->width) * raster.getPostDeltaLongitude();
    const double north = south + double(block.mesh->height) * raster.getPostDeltaLatitude();
    float lowest = lowestTile(level, west, south, east, north);
    // The coarser level's tiles count too, and the lower value wins: 12 here and 9 there give 9.
    // An unknown coarser level makes the result unknown, since the minimum with minus infinity is
    // minus infinity.
    if (lowest != Unknown && renderLevel.coarserLevel != nullptr)
        lowest = std::min(lowest, lowestTile(*renderLevel.coarserLevel, west, south, east, north));
    return lowest;
}

// Gives the distance from which a height of waveBound covers no more than FlatWavePixels on the
// screen. Infinity switches the coarser grids off.
float OceanRenderer::getFlatDistance(const FrameRecord& record, float waveBound)
{
    const float cotangent = record.projectionMatrix[5];
    // Element 15 is 1 in an orthographic projection, where size on the screen does not shrink with
    // distance, so no such distance exists.
    const bool perspective = record.projectionMatrix[15] != 1.0f;
    const float height = float(record.viewport[3]);
    // The negated comparisons send NaN down this path as well as zero and negative values.
    if (!perspective || !(cotangent > 0.0f) || !(height > 0.0f) || !(waveBound > 0.0f))
        return std::numeric_limits<float>::infinity();
    // A height h at distance d covers h * cotangent * height / 2 / d pixels, solved here for d. A
    // bound of 2, a cotangent of 1.5 and a viewport 1000 high give 1500 / FlatWavePixels.
    return waveBound * cotangent * height * 0.5f / FlatWavePixels;
}

// Builds a triangle list that uses only every step-th vertex of a square mesh with cells + 1
// vertices a side, stored row by row. The step must be positive, and cells at most 255 for the
// highest index to fit 16 bits.
std::vector<uint16_t> OceanRenderer::coarseGridIndices(int32_t cells, int32_t step)
{
    std::vector<int32_t> posts;
    for (int32_t post = 0; post < cells; post += step)
        posts.push_back(post);
    // The last post is always the block's edge, even when the step does not divide the cells, so
    // the grid still covers the whole block: 10 cells with step 4 give posts 0, 4, 8 and 10.
    posts.push_back(cells);
    const size_t rowVertices = size_t(cells) + 1;
    std::vector<uint16_t> indices;
    indices.reserve(posts.size() * posts.size() * 6);
    for (size_t i = 0; i + 1 < posts.size(); ++i) {
        for (size_t j = 0; j + 1 < posts.size(); ++j) {
            // With 8 cells a row holds 9 vertices, so the vertex at row 4, column 0 has index 36.
            const size_t southWest = size_t(posts[i]) * rowVertices + size_t(posts[j]);
            const size_t southEast = size_t(posts[i]) * rowVertices + size_t(posts[j + 1]);
            const size_t northWest = size_t(posts[i + 1]) * rowVertices + size_t(posts[j]);
            const size_t northEast = size_t(posts[i + 1]) * rowVertices + size_t(posts[j + 1]);
            for (size_t index : {southWest, southEast, northEast, southWest, northEast, northWest})
                indices.push_back(static_cast<uint16_t>(index));
        }
    }
    return indices;
}

// Keeps one set of coarse index buffers, keyed by the mesh's vertex buffer and width, and rebuilds
// it when either changes. The indices refer to the mesh's own vertices, so no extra vertex buffer
// is needed. The mesh must be square, because width stands for both sides.
void OceanRenderer::prepareCoarseGrids(const Mesh& blockMesh)
{
    if (coarseGrids.vertexBuffer == blockMesh.vertexBuffer && coarseGrids.cells == blockMesh.width)
        return;
    IBuffers& buffers = *device->getBuffers();
    for (IndexBufferHandle& indices : coarseGrids.indexBuffers)
        releaseIfValid(indices, [&](Handle handle) { buffers.releaseIndexBuffer(handle); });
    // The key is stored even if a load below fails, so a failed grid is not tried again for the
    // same mesh; drawLevels then uses the full indices.
    coarseGrids.vertexBuffer = blockMesh.vertexBuffer;
    coarseGrids.cells = blockMesh.width;
    for (int grid = 0; grid < CoarseGridCount; ++grid) {
        // The steps double from one grid to the next: 2, 4, 8 and so on.
        const std::vector<uint16_t> indices = coarseGridIndices(blockMesh.width, 2 << grid);
        coarseGrids.indexBuffers[grid] =
            made(logTerrain,
                 buffers.loadIndexBuffer(indices.data(), static_cast<uint32_t>(indices.size()), sizeof(uint16_t)),
                 "ocean coarse grid index buffer");
    }
}

// Relies on bind having set the states and bindings, and on the terrain renderer's draw list for
// the levels and blocks. Does nothing without a terrain renderer.
void OceanRenderer::drawLevels(const FrameRecord& record, const RenderOptions& renderOptions,
                               const OceanSurface& surface)
{
    if (!renderer)
        return;
    float highestWater = surface.highestWater;
    IContext& context = *record.context;
    const OceanViewBindings& view = getViewBindings(record.viewIndex);
    const ClipmapDrawList& list = renderer->getDrawList();
    // The visibility flags count only if they were made for this frame, this view and this number
    // of levels. With any other stamp they may describe another camera, so every block is
    // considered instead.
    const ClipmapDrawList::CullingStamp pass{renderer->getFrame(), record.viewIndex, list.renderLevelCount};
    const bool everyBlock = !renderOptions.blockCulling || !(list.culledFor == pass);
    // Ground below a negative height scale is highest where the tiles are lowest: nothing is left out.
    const float heightScale = list.renderLevelCount > 0 && list.renderLevels[0].globalParameters
                                  ? list.renderLevels[0].globalParameters->heightScale
                                  : 1.0f;
    if (!(heightScale > 0.0f))
        highestWater = std::numeric_limits<float>::infinity();
    LevelRenderParameters levelRender;
    std::copy(std::begin(renderOptions.terrainColor), std::end(renderOptions.terrainColor), levelRender.color);
    // Blocks beyond the flat distance get coarser grids; the wireframe shows the full ones.
    const float flatDistance =
        record.wireframe ? std::numeric_limits<float>::infinity() : getFlatDistance(record, surface.waveBound);
    const float camera[3] = {float(record.renderCameraPosition[0]), float(record.renderCameraPosition[1]),
                             float(record.renderCameraPosition[2])};
    for (uint64_t i = 0; i < list.renderLevelCount; ++i) {
        const RenderLevel& renderLevel = list.renderLevels[i];
        const GlobalParameters* global = renderLevel.globalParameters;
        renderer->bindRenderLevel(context, view.textures, renderLevel);
        // All levels share the view's buffers, so each level's values must be written before its
        // own blocks are drawn and are overwritten by the next level.
        ClipmapRenderer::writeBuffer(context, view.set.buffers[LevelBlock], renderLevel.levelParameters,
                                     sizeof(LevelParameters));
        ClipmapRenderer::writeBuffer(context, view.set.buffers[ImageryBlock], renderLevel.imageryParameters,
                                     sizeof(ImageryParameters));
        ClipmapRenderer::writeBuffer(context, view.set.buffers[LevelRenderBlock], &levelRender, sizeof(levelRender));
        const uint8_t* visible = list.visibleBlocks[i];
        for (uint64_t j = 0; j < renderLevel.blockCount; ++j) {
            if (!everyBlock && !visible[j])
                continue;
            const Block& block = renderLevel.blocks[j];
            // Unknown ground is minus infinity and never passes this test, so such a block is
            // drawn. Ground of 9 at a height scale of 2 gives 18, which leaves the block out when
            // the highest water is 15.
            if (lowestGround(renderLevel, block) * heightScale > highestWater)
                continue;
            IndexBufferHandle indices = block.mesh->indexBuffer;
            // Only the square block meshes of clipmap levels, the bulk of every ring and one mesh
            // everywhere, get coarser grids: one set of index buffers serves them all.
            const bool square = block.mesh->width == block.mesh->height && block.mesh->width >= 8;
            if (square && std::isfinite(flatDistance) && global != nullptr && renderLevel.levelParameters != nullptr &&
                renderLevel.levelParameters->isBase == 0) {
                // The nearest point of the block's rectangle at sea level: every post of the
                // block lies at least this far from the camera.
                const float minX = global->worldScale[0] * block.minX + global->center[0];
                const float maxX = global->worldScale[0] * block.maxX + global->center[0];
                const float minY = global->worldScale[1] * block.minY + global->center[1];
                const float maxY = global->worldScale[1] * block.maxY + global->center[1];
                // Each horizontal term is zero while the camera is within the block's span on that
                // axis. A camera at 0 and a block from 30 to 60 give 30; with dy 0 and dz 40 the
                // distance is 50.
                const float dx = std::max({minX - camera[0], camera[0] - maxX, 0.0f});
                const float dy = std::max({minY - camera[1], camera[1] - maxY, 0.0f});
                const float dz = surface.seaHeight - camera[2];
                const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
                // A NaN distance fails this comparison and keeps the full grid.
                if (distance >= flatDistance) {
                    prepareCoarseGrids(*block.mesh);
                    // Each doubling of the distance halves the cells' size on the screen.
                    int grid = 0;
                    // From one flat distance on the step is 2, from two on it is 4 and from four
                    // on it is 8, as far as CoarseGridCount allows.
                    while (grid + 1 < CoarseGridCount && distance >= float(2 << grid) * flatDistance)
                        ++grid;
                    if (HandleIsValid(coarseGrids.indexBuffers[grid]))
                        indices = coarseGrids.indexBuffers[grid];
                }
            }
            drawBlock(context, view.set.buffers[PatchBlock], block, indices);
        }
    }
}

// Draws one block with the given indices, which may be the mesh's own or a coarse set over the
// same vertices. A block lacking either buffer is skipped without a report.
void OceanRenderer::drawBlock(IContext& context, BufferHandle patchBuffer, const Block& block,
                              IndexBufferHandle indices)
{
    if (!HandleIsValid(block.mesh->vertexBuffer) || !HandleIsValid(indices))
        return;
    const PatchParameters patch{{block.offsetX, block.offsetY}};
    // The patch buffer is shared by all blocks of the view, so the offset has to be written before
    // each draw.
    ClipmapRenderer::writeBuffer(context, patchBuffer, &patch, sizeof(patch));
    const VertexBufferHandle vertexBuffer = block.mesh->vertexBuffer;
    const uint32_t stride = block.mesh->stride;
    context.setVertexBuffers(&vertexBuffer, 1, &stride, nullptr);
    // The 2 is the index size in bytes and matches the uint16_t indices of the coarse grids.
    context.setIndexBuffer(indices, 2, 0);
    context.drawIndexed(PrimitiveTriangleList, 0, 0, 0);
}

// Returns at once when there is no device, so a repeated call does nothing.
void OceanRenderer::release()
{
    if (!device)
        return;
    IBuffers& buffers = *device->getBuffers();
    for (OceanViewBindings& view : oceanViews) {
        for (BufferHandle& buffer : view.set.buffers)
            releaseIfValid(buffer, [&](Handle handle) { buffers.releaseBuffer(handle); });
        releaseIfValid(view.oceanBuffer, [&](Handle handle) { buffers.releaseBuffer(handle); });
    }
    // Dropping the entries also drops the stored effects and the initialized flags, so a view
    // needs its effect stored again and bindView makes new buffers.
    oceanViews.clear();
    releaseIfValid(inputLayout, [&](Handle handle) { buffers.releaseInputLayout(handle); });
    for (IndexBufferHandle& indices : coarseGrids.indexBuffers)
        releaseIfValid(indices, [&](Handle handle) { buffers.releaseIndexBuffer(handle); });
    // Clearing the key matters as much as the handles: a later mesh with the same vertex buffer
    // handle and width would otherwise match and get no coarse grids.
    coarseGrids = CoarseGrids();
    releaseIfValid(blendState, [&](Handle handle) { device->getRenderTargets()->releaseBlendState(handle); });
    renderer = nullptr;
    // The device is cleared last because the releases above go through it.
    device = nullptr;
}
} // namespace Varn
