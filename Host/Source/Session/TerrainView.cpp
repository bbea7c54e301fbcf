#include "TerrainView.h"

#include "Common/HostError.h"

#include <cstring>
#include <string>

namespace Varn::Host
{
namespace
{
constexpr const char* VertexShader = "Effects/TerrainVS.glsl";
constexpr const char* ColourShader = "Effects/TerrainColorPS.glsl";
constexpr const char* DepthShader = "Effects/TerrainDepthPS.glsl";
constexpr const char* OceanVertexShader = "Effects/OceanVS.glsl";
constexpr const char* OceanShader = "Effects/OceanPS.glsl";

std::array<float, 16> product(const float projection[16], const float view[16])
{
    // Formed in double and rounded once, so that the host and any reference draw the same matrix.
    std::array<float, 16> result{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += double(projection[k * 4 + row]) * double(view[column * 4 + k]);
            }
            result[column * 4 + row] = static_cast<float>(sum);
        }
    }
    return result;
}
} // namespace

TerrainView::TerrainView(IGraphicsDevice& graphicsDevice, int pictureWidth, int pictureHeight)
    : device(&graphicsDevice), width(pictureWidth < 1 ? 1 : pictureWidth), height(pictureHeight < 1 ? 1 : pictureHeight)
{
    ITextures& textures = *graphicsDevice.getTextures();
    IRenderTargets& targets = *graphicsDevice.getRenderTargets();
    colourTexture = textures.loadTexture(nullptr, width, height, Format::R8G8B8A8_UNORM_SRGB, TextureRenderTarget);
    depthTexture = textures.loadTexture(nullptr, width, height, Format::R32G32_FLOAT, TextureRenderTarget);
    if (!HandleIsValid(colourTexture) || !HandleIsValid(depthTexture)) {
        release();
        throw HostError("the OpenGL device cannot create the host's frame targets");
    }
    const TextureHandle both[2] = {colourTexture, depthTexture};
    frameTarget = targets.createRenderTargets(both, 2);
    colourTarget = targets.createRenderTarget(colourTexture);
    depthImageTarget = targets.createRenderTarget(depthTexture);
    depthStencil = HandleIsValid(frameTarget) ? targets.createDepthStencilTarget(frameTarget) : InvalidHandle;
    readback = graphicsDevice.getBuffers()->loadBuffer(nullptr, size_t(width) * size_t(height) * 8, UsageStaging,
                                                       AccessRead, BindNone, 0);
    if (!HandleIsValid(frameTarget) || !HandleIsValid(colourTarget) || !HandleIsValid(depthImageTarget) ||
        !HandleIsValid(depthStencil) || !HandleIsValid(readback)) {
        release();
        throw HostError("the OpenGL device cannot create the host's frame targets");
    }
}

TerrainView::~TerrainView()
{
    release();
}

void TerrainView::release()
{
    if (!device) {
        return;
    }
    IRenderTargets& targets = *device->getRenderTargets();
    ITextures& textures = *device->getTextures();
    IEffects& effects = *device->getEffects();
    if (HandleIsValid(colourEffect)) {
        effects.releaseEffect(colourEffect);
    }
    if (HandleIsValid(depthEffect)) {
        effects.releaseEffect(depthEffect);
    }
    if (HandleIsValid(oceanEffect)) {
        effects.releaseEffect(oceanEffect);
    }
    if (HandleIsValid(readback)) {
        device->getBuffers()->releaseBuffer(readback);
    }
    if (HandleIsValid(depthStencil)) {
        targets.releaseDepthStencilTarget(depthStencil);
    }
    for (RenderTargetHandle target : {frameTarget, colourTarget, depthImageTarget}) {
        if (HandleIsValid(target)) {
            targets.releaseRenderTarget(target);
        }
    }
    for (TextureHandle texture : {colourTexture, depthTexture}) {
        if (HandleIsValid(texture)) {
            textures.releaseTexture(texture);
        }
    }
    colourEffect = depthEffect = oceanEffect = InvalidHandle;
    readback = InvalidHandle;
    depthStencil = InvalidHandle;
    frameTarget = colourTarget = depthImageTarget = InvalidHandle;
    colourTexture = depthTexture = InvalidHandle;
    device = nullptr;
}

void TerrainView::loadEffects(const EffectParameters& parameters)
{
    IEffects& effects = *device->getEffects();
    const PreprocessorDefinitions definitions = {
        {"IMAGERY_LAYERS", std::to_string(parameters.imageryLayers)},
        {"NORMAL_MAPS", parameters.normalMaps ? "1" : "0"},
        // Without imagery the ground is coloured by its height, which reads relief far better
        // than one terrain colour.
        {"HEIGHT_COLOR_RAMP", parameters.imageryLayers == 0 ? "1" : "0"},
    };
    const EffectHandle colour = effects.loadEffect(VertexShader, ColourShader, definitions, 0);
    const EffectHandle depth = effects.loadEffect(VertexShader, DepthShader, definitions, 0);
    // The ocean effect samples imagery only when the ocean binds it; otherwise it declares no
    // imagery units at all, so nothing left bound there by the terrain is read.
    EffectHandle water = InvalidHandle;
    if (ocean) {
        const PreprocessorDefinitions oceanDefinitions = {
            {"IMAGERY_LAYERS", std::to_string(parameters.imageryLayers)},
            {"OCEAN_IMAGERY", oceanImagery && parameters.imageryLayers > 0 ? "1" : "0"},
        };
        water = effects.loadEffect(OceanVertexShader, OceanShader, oceanDefinitions, 0);
    }
    if (!HandleIsValid(colour) || !HandleIsValid(depth) || (ocean && !HandleIsValid(water))) {
        for (EffectHandle effect : {colour, depth, water}) {
            if (HandleIsValid(effect)) {
                effects.releaseEffect(effect);
            }
        }
        throw HostError(std::string("the terrain effects (") + VertexShader + ", " + ColourShader + ", " + DepthShader +
                        (ocean ? std::string(", ") + OceanVertexShader + ", " + OceanShader : std::string()) +
                        ") do not load; the device's log says why");
    }
    // The terrain takes the new effects up at the next depth pass, when the colour handle changes;
    // the old ones stay bound until then, so they are released only after the new ones exist.
    for (EffectHandle effect : {colourEffect, depthEffect, oceanEffect}) {
        if (HandleIsValid(effect)) {
            effects.releaseEffect(effect);
        }
    }
    colourEffect = colour;
    depthEffect = depth;
    oceanEffect = water;
    loaded = parameters;
    effectsLoaded = true;
}

void TerrainView::prepare(Terrain& terrain, FrameRecord& record)
{
    // The values are compared rather than the changed flag, which an earlier take-up may have
    // cleared before the host read it.
    EffectParameters parameters;
    terrainGetEffectParameters(&terrain, &parameters);
    if (!effectsLoaded || parameters.imageryLayers != loaded.imageryLayers ||
        parameters.normalMaps != loaded.normalMaps) {
        loadEffects(parameters);
    }
    record.colorTarget = frameTarget;
    record.depthStencilTarget = depthStencil;
    if (record.viewEffects.size() <= record.viewIndex) {
        record.viewEffects.resize(record.viewIndex + 1);
    }
    record.viewEffects[record.viewIndex] = {colourEffect, depthEffect, oceanEffect};
    viewProjection = product(record.projectionMatrix, record.viewMatrix);
    // The callback reads the matrix through a pointer, so that it is made once, not every frame.
    if (!record.terrainEffectCallback) {
        IContext* context = record.context;
        const std::array<float, 16>* matrix = &viewProjection;
        record.terrainEffectCallback = [context, matrix](EffectHandle) {
            context->setMatrix("viewProjection", matrix->data());
        };
    }
    // The ocean effect also needs the camera's place in render space to find its waves.
    cameraRenderPosition = {float(record.renderCameraPosition[0]), float(record.renderCameraPosition[1]), 0.0f, 0.0f};
    if (ocean && !record.oceanEffectCallback) {
        IContext* context = record.context;
        const std::array<float, 16>* matrix = &viewProjection;
        const std::array<float, 4>* camera = &cameraRenderPosition;
        record.oceanEffectCallback = [context, matrix, camera](EffectHandle) {
            context->setMatrix("viewProjection", matrix->data());
            context->setVector4("cameraRenderPosition", camera->data());
        };
    }
}

void TerrainView::setOcean(bool on, bool imagery)
{
    if (on != ocean || imagery != oceanImagery) {
        // The effects are loaded again at the next frame, with or without the ocean's.
        effectsLoaded = false;
    }
    ocean = on;
    oceanImagery = imagery;
}

void TerrainView::draw(Terrain& terrain, FrameRecord& record)
{
    prepare(terrain, record);
    IContext& context = *record.context;
    // A clear reaches every texture of the bound target: each texture is cleared through a
    // target of its own.
    context.setRenderTargets(colourTarget, InvalidHandle);
    context.clearRenderTarget(skyColour.data());
    const float sky[4] = {1.0f, SkyDistance, 0.0f, 1.0f};
    context.setRenderTargets(depthImageTarget, InvalidHandle);
    context.clearRenderTarget(sky);
    context.setRenderTargets(frameTarget, depthStencil);
    context.clearDepth(record.reverseDepth ? 0.0f : 1.0f);

    // The depth pass takes the effects up; it comes first for every view.
    terrainDepthRender(&terrain, &record);
    terrainRender(&terrain, &record);
    // The water is drawn over the blocks the colour pass found visible.
    if (ocean) {
        oceanRender(&terrain, &record);
    }
}

void TerrainView::read(RenderTargetHandle target, uint32_t bytesPerPixel, uint8_t* destination)
{
    IContext& context = *device->getImmediateContext();
    context.setRenderTargets(target, InvalidHandle);
    context.copyToBuffer(readback, 0, 0, width, height, 0);
    uint32_t rowPitch = 0;
    const uint8_t* mapped = static_cast<const uint8_t*>(context.map(readback, MapRead, &rowPitch));
    const size_t row = size_t(width) * bytesPerPixel;
    if (!mapped) {
        throw HostError("the OpenGL device cannot read the picture back");
    }
    if (rowPitch < row) {
        rowPitch = static_cast<uint32_t>(row);
    }
    // Read-backs come bottom row first; pictures start at the top.
    for (int y = 0; y < height; ++y) {
        std::memcpy(destination + size_t(height - 1 - y) * row, mapped + size_t(y) * rowPitch, row);
    }
    context.unmap(readback);
    context.setRenderTargets(NoHandle, NoHandle);
}

const std::vector<uint8_t>& TerrainView::readColour()
{
    colourPixels.resize(size_t(width) * size_t(height) * 4);
    read(colourTarget, 4, colourPixels.data());
    return colourPixels;
}

const std::vector<float>& TerrainView::readDepth()
{
    depthPixels.resize(size_t(width) * size_t(height) * 2);
    read(depthImageTarget, 8, reinterpret_cast<uint8_t*>(depthPixels.data()));
    return depthPixels;
}
} // namespace Varn::Host
