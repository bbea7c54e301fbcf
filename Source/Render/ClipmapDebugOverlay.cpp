#include "ClipmapDebugOverlay.h"

#include "Clipmap/LevelStacks.h"
#include "ClipmapRenderer.h"
#include "Support/DeviceFailures.h"
#include "Support/EffectLoading.h"
#include "Support/Logs.h"
#include "Support/ProfileScope.h"

#include <Varn/Terrain.h>
#include <cmath>

namespace Varn
{
namespace
{
constexpr uint32_t QuadStride = 20;

// Two triangles over clip space, (x, y, z, u, v). Texture row 0 is the southern row on this
// device and clip y = -1 is the bottom of the viewport, so v runs up with y: north is up.
constexpr float OverlayQuad[30] = {
    -1, -1, 0, 0, 0, //
    1,  -1, 0, 1, 0, //
    1,  1,  0, 1, 1, //
    -1, -1, 0, 0, 0, //
    1,  1,  0, 1, 1, //
    -1, 1,  0, 0, 1, //
};

bool isSingleChannel(Format format)
{
    return format == Format::R32_FLOAT;
}

// Equal sizes, NaN included: a refused NaN is reported once like any other size.
bool sameSize(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

int32_t truncated(float size)
{
    return static_cast<int32_t>(size);
}
} // namespace

// --- Layout --------------------------------------------------------------------------------------

bool OverlayTileLayout::acceptsTileSize(float width, float height)
{
    // Written so that NaN is refused too.
    return width >= 1.0f && height >= 1.0f && width <= MaxTileSize && height <= MaxTileSize;
}

OverlayTileLayout::OverlayTileLayout(const uint16_t viewport[4], float width, float height)
    : left(viewport[0]), bottom(viewport[1]), viewportWidth(viewport[2]), viewportHeight(viewport[3]),
      tileWidth(truncated(width)), tileHeight(truncated(height)), perRow(viewportWidth / tileWidth)
{
}

OverlayTileLayout::Tile OverlayTileLayout::current() const
{
    return {left + tileWidth * column, bottom + viewportHeight - tileHeight * row, tileWidth, tileHeight};
}

bool OverlayTileLayout::fits() const
{
    const Tile tile = current();
    return tile.x + tile.width <= left + viewportWidth && tile.y >= bottom;
}

void OverlayTileLayout::advance()
{
    // A row holds the tiles that fit wholly in it: the next one starts a new row when it would
    // pass the viewport's right edge.
    ++column;
    if (column >= perRow) {
        column = 0;
        ++row;
    }
}

// --- Device objects ------------------------------------------------------------------------------

bool ClipmapDebugOverlay::createResources(IGraphicsDevice& device)
{
    if (resourceDevice != &device) {
        // Objects of another device are not this one's to use or release.
        effect = vertexFormat = inputLayout = quadVertexBuffer = samplerState = depthStencilState = InvalidHandle;
        resourceDevice = &device;
        failed = false;
    }
    if (hasResources())
        return true;
    if (failed)
        return false;
    IBuffers* buffers = device.getBuffers();
    ITextures* textures = device.getTextures();
    IRenderTargets* targets = device.getRenderTargets();
    IEffects* effects = device.getEffects();
    failed = true;
    if (!buffers || !textures || !targets || !effects) {
        VARN_LOG(logTerrain, Log::Error, "The graphics device lacks an interface the debug overlays need.");
        return false;
    }
    effect = loadTerrainEffect(*effects, "ClipmapDebugVS", "ClipmapDebugPS", {});
    if (!HandleIsValid(effect)) {
        VARN_LOG(logTerrain, Log::Error, "Error loading the debug overlay effect; debug overlays are not drawn.");
        return false;
    }
    VertexElement elements[2];
    elements[0] = {VertexSemantic::Position, 0, Format::R32G32B32_FLOAT, 0};
    elements[1] = {VertexSemantic::TextureCoordinate, 0, Format::R32G32_FLOAT, 12};
    vertexFormat = made(logTerrain, buffers->loadVertexFormat(elements, 2), "debug overlay vertex format");
    if (HandleIsValid(vertexFormat))
        inputLayout = made(logTerrain, buffers->loadInputLayoutFromFormats(&vertexFormat, 1, effect),
                           "debug overlay input layout");
    const VertexFormat quadFormat(elements, 2);
    quadVertexBuffer = made(logTerrain, buffers->loadVertexBuffer(OverlayQuad, 6, quadFormat), "debug overlay quad");
    SamplerStateDescription sampler;
    sampler.addressU = sampler.addressV = sampler.addressW = AddressWrap;
    sampler.filter = FilterPoint;
    samplerState = made(logTerrain, textures->loadSamplerState(sampler), "debug overlay sampler state");
    // No depth test and no depth write: the tiles lie over the picture whatever its depth, and
    // leave nothing in the depth target that would hide what is drawn after them.
    DepthStencilStateDescription depth;
    depth.depthEnable = 0;
    depth.depthWriteEnable = 0;
    depth.comparisonFunction = CompareAlways;
    depthStencilState = made(logTerrain, targets->loadDepthStencilState(depth), "debug overlay depth-stencil state");
    failed = !HandleIsValid(inputLayout) || !HandleIsValid(quadVertexBuffer) || !HandleIsValid(samplerState) ||
             !HandleIsValid(depthStencilState);
    if (failed) {
        // What was made goes back; the overlays stay off on this device.
        release(device);
        resourceDevice = &device;
        failed = true;
        return false;
    }
    return true;
}

void ClipmapDebugOverlay::release(IGraphicsDevice& device)
{
    if (resourceDevice == &device) {
        IBuffers* buffers = device.getBuffers();
        if (buffers) {
            if (HandleIsValid(quadVertexBuffer))
                buffers->releaseVertexBuffer(quadVertexBuffer);
            if (HandleIsValid(inputLayout))
                buffers->releaseInputLayout(inputLayout);
            if (HandleIsValid(vertexFormat))
                buffers->releaseVertexFormat(vertexFormat);
        }
        if (device.getTextures() && HandleIsValid(samplerState))
            device.getTextures()->releaseSamplerState(samplerState);
        if (device.getRenderTargets() && HandleIsValid(depthStencilState))
            device.getRenderTargets()->releaseDepthStencilState(depthStencilState);
        if (device.getEffects() && HandleIsValid(effect))
            device.getEffects()->releaseEffect(effect);
    }
    effect = vertexFormat = inputLayout = quadVertexBuffer = samplerState = depthStencilState = InvalidHandle;
    resourceDevice = nullptr;
    failed = false;
}

// --- Drawing -------------------------------------------------------------------------------------

void ClipmapDebugOverlay::drawOverlayQuad(IGraphicsDevice& device, IContext& context, TextureHandle texture, float x,
                                          float y, float width, float height, float brightness, bool singleChannel)
{
    if (!createResources(device))
        return;
    if (!HandleIsValid(texture))
        return;
    context.setRasterizerState(NoHandle);
    context.setBlendState(NoHandle, 0xFFFFFFFFu);
    context.setDepthStencilState(depthStencilState);
    context.setViewport(x, y, width, height);
    const uint32_t stride = QuadStride;
    const uint32_t offset = 0;
    context.setVertexBuffers(&quadVertexBuffer, 1, &stride, &offset);
    context.setEffect(effect);
    context.setInputLayout(inputLayout);
    // The quad already spans clip space: the projection keeps x and y and turns z.
    const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    context.setMatrix("projectionMatrix", projection);
    const float colour[4] = {brightness, brightness, brightness, 1.0f};
    context.setVector4("diffuseColor", colour);
    // x = 1: the texture's first channel is shown in all three.
    const float channels[4] = {singleChannel ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
    context.setVector4("channelMode", channels);
    context.setTextureByName("diffuseTexture", 0, texture);
    context.setSamplerStateByName("diffuseSampler", 0, samplerState);
    context.draw(PrimitiveTriangleList, 0, 6);
    // A level texture stays bound for sampling no longer than its tile: the next update draws into it.
    context.setTextureByName("diffuseTexture", 0, NoHandle);
    context.setDepthStencilState(NoHandle);
}

void ClipmapDebugOverlay::renderDebugOverlays(FrameRecord& record, const DebugOptions& options,
                                              const ClipmapRenderer& renderer, const LevelStacks& levels,
                                              Format imageryFormat, IGraphicsDevice& device)
{
    IContext& context = *record.context;
    ProfileScope scope(context, "Terrain::renderDebugOverlays");
    if (!options.showDepthTargets && !options.showElevationLevels && !options.showImageryLevels)
        return;
    if (!OverlayTileLayout::acceptsTileSize(options.tileWidth, options.tileHeight)) {
        if (!sameSize(options.tileWidth, refusedWidth) || !sameSize(options.tileHeight, refusedHeight)) {
            VARN_LOG(logTerrain, Log::Warning,
                     "Debug overlay tiles of %g x %g pixels are refused (1 to %g pixels each); overlays not drawn.",
                     static_cast<double>(options.tileWidth), static_cast<double>(options.tileHeight),
                     static_cast<double>(OverlayTileLayout::MaxTileSize));
            refusedWidth = options.tileWidth;
            refusedHeight = options.tileHeight;
        }
        return;
    }
    refusedWidth = refusedHeight = 0;
    if (!createResources(device))
        return;

    // The tiles draw into the host's picture, as the colour pass left it bound. A record that
    // names no colour target (InvalidHandle) leaves the target the host has bound itself.
    const bool namesTarget = record.colorTarget != InvalidHandle;
    if (namesTarget)
        context.setRenderTargets(record.colorTarget, record.depthStencilTarget);
    OverlayTileLayout layout(record.viewport, options.tileWidth, options.tileHeight);
    auto tile = [&](TextureHandle texture, float brightness, bool singleChannel) {
        if (layout.fits()) {
            const OverlayTileLayout::Tile slot = layout.current();
            drawOverlayQuad(device, context, texture, float(slot.x), float(slot.y), float(slot.width),
                            float(slot.height), brightness, singleChannel);
        }
        layout.advance();
    };
    if (options.showDepthTargets) {
        for (size_t i = 0; i < renderer.getDepthTargetCount(); ++i)
            tile(renderer.getDepthTarget(i).texture, 1.0f, true);
        tile(renderer.getDepthQueryTarget().texture, 1.0f, false);
    }
    if (options.showElevationLevels) {
        for (const ClipmapLevel& level : levels.terrainLevels)
            tile(level.texture.handle, ElevationBrightness, true);
    }
    if (options.showImageryLevels && !levels.imageryLevels.empty()) {
        for (const ClipmapLevel& level : levels.imageryLevels.front())
            tile(level.texture.handle, 1.0f, isSingleChannel(imageryFormat));
    }

    // What the host had before the overlays: its targets, its viewport and the default depth state.
    if (namesTarget)
        context.setRenderTargets(record.colorTarget, record.depthStencilTarget);
    context.setViewport(float(record.viewport[0]), float(record.viewport[1]), float(record.viewport[2]),
                        float(record.viewport[3]));
    context.setDepthStencilState(NoHandle);
}
} // namespace Varn
