#include "TerrainView.h"

#include "Common/HostError.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace Varn::Host
{
namespace
{
constexpr const char* VertexShader = "Effects/TerrainVS.glsl";
constexpr const char* ColourShader = "Effects/TerrainColorPS.glsl";
constexpr const char* DepthShader = "Effects/TerrainDepthPS.glsl";
constexpr const char* OceanVertexShader = "Effects/OceanVS.glsl";
constexpr const char* OceanShader = "Effects/OceanPS.glsl";
constexpr const char* SkyVertexShader = "Effects/SkyVS.glsl";
constexpr const char* SkyShader = "Effects/SkyPS.glsl";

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

// The inverse of a column-major 4 x 4 matrix, by Gauss-Jordan elimination with partial pivoting
// in double; the identity for a singular one.
std::array<float, 16> inverse(const std::array<float, 16>& matrix)
{
    double a[4][8];
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            a[row][column] = matrix[size_t(column) * 4 + size_t(row)];
            a[row][column + 4] = row == column ? 1.0 : 0.0;
        }
    }
    for (int column = 0; column < 4; ++column) {
        int pivot = column;
        for (int row = column + 1; row < 4; ++row) {
            if (std::fabs(a[row][column]) > std::fabs(a[pivot][column])) {
                pivot = row;
            }
        }
        if (std::fabs(a[pivot][column]) < 1e-300) {
            return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        }
        std::swap(a[pivot], a[column]);
        const double scale = 1.0 / a[column][column];
        for (double& value : a[column]) {
            value *= scale;
        }
        for (int row = 0; row < 4; ++row) {
            if (row != column) {
                const double factor = a[row][column];
                for (int k = 0; k < 8; ++k) {
                    a[row][k] -= factor * a[column][k];
                }
            }
        }
    }
    std::array<float, 16> result{};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            result[size_t(column) * 4 + size_t(row)] = float(a[row][column + 4]);
        }
    }
    return result;
}
} // namespace

TerrainView::TerrainView(IGraphicsDevice& graphicsDevice, int pictureWidth, int pictureHeight, int pictureSamples)
    : device(&graphicsDevice), width(pictureWidth < 1 ? 1 : pictureWidth),
      height(pictureHeight < 1 ? 1 : pictureHeight), samples(pictureSamples < 1 ? 1 : pictureSamples)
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
    // The sky behind the terrain: tested against the terrain's depth, without writing it.
    DepthStencilStateDescription skyDepth;
    skyDepth.depthEnable = 1;
    skyDepth.depthWriteEnable = 0;
    skyDepth.comparisonFunction = CompareLessEqual;
    skyDepthState = targets.loadDepthStencilState(skyDepth);
    if (samples > 1) {
        if (samples > graphicsDevice.getMaxSamples()) {
            const int most = graphicsDevice.getMaxSamples();
            release();
            throw HostError("the OpenGL device draws at most " + std::to_string(most) + " samples per pixel, not " +
                            std::to_string(samples));
        }
        multisampleTexture =
            textures.loadMultisampleTexture(width, height, Format::R8G8B8A8_UNORM_SRGB, uint32_t(samples));
        multisampleTarget =
            HandleIsValid(multisampleTexture) ? targets.createRenderTarget(multisampleTexture) : InvalidHandle;
        multisampleDepth =
            HandleIsValid(multisampleTarget) ? targets.createDepthStencilTarget(multisampleTarget) : InvalidHandle;
        if (!HandleIsValid(multisampleDepth)) {
            release();
            throw HostError("the OpenGL device cannot create the host's multisampled frame targets");
        }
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
    if (HandleIsValid(skyEffect)) {
        effects.releaseEffect(skyEffect);
    }
    if (HandleIsValid(readback)) {
        device->getBuffers()->releaseBuffer(readback);
    }
    if (HandleIsValid(skyDepthState)) {
        targets.releaseDepthStencilState(skyDepthState);
    }
    skyDepthState = InvalidHandle;
    for (DepthStencilTargetHandle depth : {depthStencil, multisampleDepth}) {
        if (HandleIsValid(depth)) {
            targets.releaseDepthStencilTarget(depth);
        }
    }
    for (RenderTargetHandle target : {frameTarget, colourTarget, depthImageTarget, multisampleTarget}) {
        if (HandleIsValid(target)) {
            targets.releaseRenderTarget(target);
        }
    }
    for (TextureHandle texture : {colourTexture, depthTexture, multisampleTexture}) {
        if (HandleIsValid(texture)) {
            textures.releaseTexture(texture);
        }
    }
    colourEffect = depthEffect = oceanEffect = skyEffect = InvalidHandle;
    readback = InvalidHandle;
    depthStencil = multisampleDepth = InvalidHandle;
    frameTarget = colourTarget = depthImageTarget = multisampleTarget = InvalidHandle;
    colourTexture = depthTexture = multisampleTexture = InvalidHandle;
    device = nullptr;
}

void TerrainView::loadEffects(const EffectParameters& parameters)
{
    IEffects& effects = *device->getEffects();
    const PreprocessorDefinitions definitions = {
        {"IMAGERY_LAYERS", std::to_string(parameters.imageryLayers)},
        {"NORMAL_MAPS", parameters.normalMaps ? "1" : "0"},
        // The ground is coloured by its height, which reads relief far better than one terrain
        // colour, also under imagery where it is transparent or missing.
        {"HEIGHT_COLOR_RAMP", "1"},
        {"IMAGERY_FOOTPRINT_TAPS", std::to_string(imageryFootprintTaps)},
    };
    if (!HandleIsValid(skyEffect)) {
        skyEffect = effects.loadEffect(SkyVertexShader, SkyShader, {}, 0);
        if (!HandleIsValid(skyEffect)) {
            throw HostError(std::string("the sky effect (") + SkyVertexShader + ", " + SkyShader +
                            ") does not load; the device's log says why");
        }
    }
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
    inverseViewProjection = inverse(viewProjection);
    viewport = {float(record.viewport[0]), float(record.viewport[1]), float(record.viewport[2]),
                float(record.viewport[3])};
    // The haze and the ocean need the camera's place in render space.
    cameraRenderPosition = {float(record.renderCameraPosition[0]), float(record.renderCameraPosition[1]),
                            float(record.renderCameraPosition[2]), 0.0f};
    // The callbacks read the matrix and the air through the view, so that they are made once, not
    // every frame; the depth effect declares none of the atmosphere's uniforms, which then stay unset.
    if (!record.terrainEffectCallback) {
        IContext* context = record.context;
        const TerrainView* self = this;
        record.terrainEffectCallback = [context, self](EffectHandle) {
            context->setMatrix("viewProjection", self->viewProjection.data());
            self->atmosphere.setUniforms(*context, self->cameraRenderPosition);
        };
    }
    if (ocean && !record.oceanEffectCallback) {
        IContext* context = record.context;
        const TerrainView* self = this;
        record.oceanEffectCallback = [context, self](EffectHandle) {
            context->setMatrix("viewProjection", self->viewProjection.data());
            context->setVector4("waveStatistics", self->waveStatistics.data());
            self->atmosphere.setUniforms(*context, self->cameraRenderPosition);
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
    if (!picture) {
        // The depth targets the terrain reads back are its own: the host's stay as they are, and
        // with no colour pass the depth pass draws the image the centre search reads.
        record.colorDepthAttachment = 0;
        terrainDepthRender(&terrain, &record);
        return;
    }
    IContext& context = *record.context;
    const bool multisampled = samples > 1;
    // The sky is drawn behind the terrain, where the terrain left the depth at the far plane,
    // so that only the pixels it shows are shaded (its triangle covers the whole viewport): the
    // same picture as the sky drawn first and the terrain over it, for a third of the sky's cost
    // or less. The sky's triangle lies at depth 1, so under reverse depth it comes first.
    const bool skyBehind = !record.reverseDepth && HandleIsValid(skyDepthState);
    // A clear reaches every texture of the bound target: each texture is cleared through a
    // target of its own. Multisampled, the resolve writes the whole colour texture: the sky is
    // drawn into the multisampled colour alone.
    if (!multisampled && !skyBehind) {
        drawSky(context, colourTarget, InvalidHandle);
    }
    // The far value where no terrain is, which the terrain also reads as no ground in the depth
    // image it takes from the colour pass.
    const float sky[4] = {record.reverseDepth ? 0.0f : 1.0f, SkyDistance, 0.0f, 1.0f};
    context.setRenderTargets(depthImageTarget, InvalidHandle);
    context.clearRenderTarget(sky);
    context.setRenderTargets(frameTarget, depthStencil);
    context.clearDepth(record.reverseDepth ? 0.0f : 1.0f);
    // The terrain draws opaque, as it did over the sky.
    context.setBlendState(NoHandle, 0xFFFFFFFFu);

    // The single-sample colour pass draws the depth image (texture 1 of the frame target, two
    // floats a texel): the terrain takes its depth read-back (the centre search, picks of id 0)
    // from there instead of drawing a depth pass of its own. Without that pass (multisampled,
    // no depth image) it draws its own.
    const bool depthFromColour = !multisampled || depthImage;
    record.colorDepthAttachment = depthFromColour ? 1 : 0;
    record.colorDepthFloats = depthFromColour ? 2 : 0;
    // The depth pass takes the effects up; it comes first for every view.
    terrainDepthRender(&terrain, &record);
    if (depthFromColour) {
        terrainRender(&terrain, &record);
        // Before the water, which blends over the sky where its waves rise above the horizon.
        if (!multisampled && skyBehind) {
            drawSky(context, colourTarget, depthStencil);
            // The ocean draws into the targets the terrain's pass left bound.
            context.setRenderTargets(frameTarget, depthStencil);
        }
        // The water is drawn over the blocks the colour pass found visible.
        if (ocean) {
            oceanRender(&terrain, &record);
        }
    }
    if (multisampled) {
        // The same passes again into the multisampled colour; only its resolve reaches the
        // picture, and the depth image keeps the single-sample values drawn above.
        if (!skyBehind) {
            drawSky(context, multisampleTarget, InvalidHandle);
        }
        context.setRenderTargets(multisampleTarget, multisampleDepth);
        context.clearDepth(record.reverseDepth ? 0.0f : 1.0f);
        context.setBlendState(NoHandle, 0xFFFFFFFFu);
        record.colorTarget = multisampleTarget;
        record.depthStencilTarget = multisampleDepth;
        // The multisampled target has no depth image.
        record.colorDepthAttachment = 0;
        terrainRender(&terrain, &record);
        if (skyBehind) {
            drawSky(context, multisampleTarget, multisampleDepth);
        }
        if (ocean) {
            oceanRender(&terrain, &record);
        }
        record.colorTarget = frameTarget;
        record.depthStencilTarget = depthStencil;
        context.resolveRenderTarget(multisampleTarget, colourTarget);
    }
}

void TerrainView::drawSky(IContext& context, RenderTargetHandle target, DepthStencilTargetHandle depth)
{
    context.setRenderTargets(target, depth);
    context.setViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    context.setRasterizerState(NoHandle);
    context.setDepthStencilState(HandleIsValid(depth) ? skyDepthState : NoHandle);
    context.setBlendState(NoHandle, 0xFFFFFFFFu);
    context.setEffect(skyEffect);
    context.setInputLayout(NoHandle);
    context.setMatrix("inverseViewProjection", inverseViewProjection.data());
    context.setVector4("skyViewport", viewport.data());
    atmosphere.setUniforms(context, cameraRenderPosition);
    context.draw(PrimitiveTriangleList, 0, 3);
    context.setEffect(NoHandle);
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
