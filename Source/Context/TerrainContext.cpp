// The terrain context: its life, its options and sources, the frame steps it runs through the
// clipmap manager and the render passes, and its read-outs.
#include "TerrainContext.h"

#include "Raster/RasterSource.h"
#include "Raster/RasterSourceRegistry.h"
#include "Support/Logs.h"
#include "Support/ModuleState.h"
#include "Support/ProfileScope.h"

#include <algorithm>
#include <cstring>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <memory>
#include <vector>

namespace Varn
{
namespace
{
// The passes and the pre-render stop here while the terrain has no levels.
bool hasLevels(const Terrain& terrain, const char* message)
{
    if (!terrain.getLevels().empty())
        return true;
    VARN_LOG(logClipmapManager, Log::Error, "%s", message);
    return false;
}

constexpr const char* NoLevelsForPreRender = "No terrain levels set. Pre render not possible.";

// Gives the host its targets, viewport and depth-stencil state back after the level updates drew.
void restoreHostState(const FrameRecord& record)
{
    IContext& context = *record.context;
    context.setRenderTargets(record.colorTarget, record.depthStencilTarget);
    context.setViewport(record.viewport[0], record.viewport[1], record.viewport[2], record.viewport[3]);
    context.setDepthStencilState(NoHandle);
}
} // namespace

void Terrain::initializeInstance(IGraphicsDevice& graphicsDevice)
{
    device = &graphicsDevice;
    levels.setDevice(device);
    effectFileExtension = device->getDeviceType() == 2 ? ".glsl" : ".hlsl";
    // The renderer's first depth read-back target (ray pick id 0, 512 x 512), its sampler states,
    // its rasterizer and depth-stencil states, then its render and depth-stencil targets.
    renderer.initializeRenderer(*device);
    // The ocean's resources come next: with the renderer and the device, then with the textures
    // and render targets interfaces.
    ocean.initialize(renderer, *device);
    depthQuery.initialize(*device, renderer);
    updater.initialize(*device, normalUpdater);
    normalUpdater.initialize(*device);
    initialized = true;
    RasterSourceRegistry::instance().attachTerrain(device);
    ClipmapQueryHandler::TerrainView view;
    view.worldOptions = &worldOptions;
    view.levels = &levels;
    view.elevationSubscription = &heightSubscription;
    view.imagerySubscriptions = &imagerySubscriptions;
    queryHandler.initialize(view);
}

void Terrain::release()
{
    // Pending queries pin tiles of the sources, which may outlive this terrain in the registry.
    queryHandler.release();
    clipmap.releaseLevels();
    // Every subscription that holds a source lets go of it; the sources stay in the registry.
    heightSubscription.reset();
    for (RasterSourceSubscription& subscription : imagerySubscriptions)
        subscription.reset();
    // The updaters' device objects go back in the reverse order of their creation.
    if (initialized) {
        // The overlays' objects are made last, on the first overlay drawn.
        debugOverlay.release(*device);
        normalUpdater.release(*device);
        updater.release(*device);
        ocean.release();
        depthQuery.release();
        renderer.releaseRenderer(*device);
    }
    // The meshes' buffers go back to the device too: nothing else would release them.
    if (geometry.isBuilt() && device && device->getBuffers())
        geometry.releaseGeometry(*device->getBuffers());
}

void Terrain::postRender(FrameRecord& record)
{
    {
        ProfileScope scope(*record.context, "Terrain::postRender");
        if (!levels.empty()) {
            if (device)
                debugOverlay.renderDebugOverlays(record, debugOptions, renderer, levels, imageryLayerFormat(0),
                                                 *device);
            depthQuery.readBack(renderer);
            ++metrics.frames;
        }
        // Also without levels, so that a host watching its sources' memory go sees it go.
        refreshSourceMetrics();
    }
    previousRecord = record;
    if (!queryHandlerStarted) {
        queryHandler.prepareQueries();
        queryHandlerStarted = true;
    }
}

void Terrain::setWorldOptions(const WorldOptions& options)
{
    worldOptions.heightScale = options.heightScale;
    worldOptions.scaleX = options.scaleX;
    worldOptions.scaleY = options.scaleY;
    worldOptions.shadingScale0 = options.shadingScale0;
    worldOptions.shadingScale1 = options.shadingScale1;
    worldOptions.shadingFlag = options.shadingFlag;
    worldOptions.centerMode = options.centerMode;
    setWorldOptionsChanged(true);
}

void Terrain::setUpdateOptions(const UpdateOptions& options)
{
    updateOptions.followCamera = options.followCamera;
    updateOptions.reserved = options.reserved;
    setWorldOptionsChanged(options.markWorldOptionsChanged != 0);
}

void Terrain::setRenderOptions(const RenderOptions& options)
{
    // The host's record is 42 bytes; the struct's tail padding is not read.
    std::memcpy(static_cast<void*>(&renderOptions), &options, RenderOptionsSize);
}

void Terrain::setDebugOptions(const DebugOptions& options)
{
    std::memcpy(&debugOptions, &options, DebugOptionsSize);
}

bool Terrain::rayPick(const float position[2], const float matrix[16], float result[4], int rayPickId)
{
    // -1 names the context's own target, the main view's depth pass.
    const glm::vec2 at(position[0], position[1]);
    glm::vec4 point;
    bool hit = false;
    const RayPickOutcome outcome =
        depthQuery.rayPick(renderer, &at, matrix, 1, &point, &hit, rayPickId == -1 ? 0 : rayPickId);
    if (!outcome.anyHit || !hit)
        return false;
    for (int i = 0; i < 4; ++i)
        result[i] = point[i];
    return true;
}

float Terrain::getNearestSample()
{
    // Before the instance is bound, the stored value stands.
    if (!initialized)
        return nearestSample;
    const glm::mat4 inverseProjection = glm::inverse(glm::make_mat4(previousRecord.projectionMatrix));
    nearestSample = depthQuery.nearestSample(renderer, glm::value_ptr(inverseProjection));
    return nearestSample;
}

const TerrainMetrics& Terrain::getMetrics()
{
    // The sources' bytes as they are now: loader threads change them between frames.
    refreshSourceMetrics();
    return metrics;
}

Format Terrain::imageryLayerFormat(size_t layer) const
{
    if (layer >= imagerySubscriptions.size() || !imagerySubscriptions[layer].hasSource())
        return Format::Unknown;
    return imagerySubscriptions[layer].rasterSource->getFormat();
}

void Terrain::refreshSourceMetrics()
{
    metrics.elevationSourceBytes =
        heightSubscription.hasSource() ? heightSubscription.rasterSource->getMemoryUsage() : 0;
    static_assert(MaxImageryLayers <= TerrainMetrics::MaxImagerySources, "Every imagery layer has a slot.");
    // Slots past the layers the terrain has now report 0, not what dropped layers had.
    for (size_t i = 0; i < TerrainMetrics::MaxImagerySources; ++i) {
        const bool used = i < imagerySubscriptions.size() && imagerySubscriptions[i].hasSource();
        metrics.imagerySourceBytes[i] = used ? imagerySubscriptions[i].rasterSource->getMemoryUsage() : 0;
    }
}

bool Terrain::getBounds(double bounds[6]) const
{
    if (!initialized || !heightSubscription.hasSource() || levels.empty())
        return false;
    const ClipmapLevel& coarsest = levels.terrainLevels.front();
    if (!coarsest.rasterLevel)
        return false;
    const GeodeticExtent& extent = coarsest.rasterLevel->getGeoExtent();
    bounds[0] = worldOptions.scaleX * extent.getWest();
    bounds[1] = worldOptions.scaleY * extent.getSouth();
    // Heights are scaled in single precision, as the shaders scale them, and then widened.
    bounds[2] = static_cast<double>(coarsest.minHeight * worldOptions.heightScale);
    bounds[3] = worldOptions.scaleX * extent.getEast();
    bounds[4] = worldOptions.scaleY * extent.getNorth();
    bounds[5] = static_cast<double>(coarsest.maxHeight * worldOptions.heightScale);
    return true;
}

EffectParameters Terrain::takeEffectParameters()
{
    EffectParameters result;
    result.changed = effectParametersChanged ? 1 : 0;
    result.four = 4;
    result.imageryLayers = static_cast<int32_t>(imagerySubscriptions.size());
    result.normalMaps = parameters.normalMaps ? 1 : 0;
    effectParametersChanged = false;
    return result;
}

// --- Levels, sources, frames -------------------------------------------------------------------

void Terrain::setParameters(const ClipmapParameters& newParameters)
{
    VARN_LOG(logClipmapManager, Log::Information, "Setting clipmap parameters...");
    // Only sizes whose meshes can be built are taken; otherwise the whole record is refused and
    // nothing changes.
    if (!ClipmapGeometry::isClipmapSizeSupported(newParameters.clipmapSize)) {
        VARN_LOG(logClipmapManager, Log::Error,
                 "Clipmap size %llu not supported: it must be 4m - 1 posts for m from 2 to 256 (7, 11, ..., 1023). "
                 "Parameters not changed.",
                 static_cast<unsigned long long>(newParameters.clipmapSize));
        return;
    }
    // Compared as flags: any non-zero byte means normal maps on.
    if ((newParameters.normalMaps != 0) != (parameters.normalMaps != 0))
        effectParametersChanged = true;
    std::memcpy(&parameters, &newParameters, ClipmapParametersSize);
    rasterSourcesChanged = true;
    geometryDirty = true;
}

void Terrain::setRasterSources(std::shared_ptr<RasterSource> height,
                               const std::vector<std::shared_ptr<RasterSource>>& imagery)
{
    VARN_LOG(logClipmapManager, Log::Information, "Setting raster sources...");
    // The levels point into the raster levels of the sources held now, which may go with their
    // subscriptions below; the next update builds the levels of the new sources anyway.
    if (!levels.empty())
        clipmap.releaseLevels();
    clipmap.releasePreload();
    // Every subscription that holds a source lets go of it, not only while an elevation source is
    // set: an imagery subscription left holding a source would be set up twice below. Resetting
    // discards their queued notices, which point at tiles of the old sources.
    heightSubscription.reset();
    for (RasterSourceSubscription& subscription : imagerySubscriptions)
        subscription.reset();
    heightSubscription.setup(std::move(height));
    imagerySubscriptions.resize(imagery.size());
    levels.imageryEnabled.resize(imagery.size(), true);
    for (size_t i = 0; i < imagery.size(); ++i)
        imagerySubscriptions[i].setup(imagery[i]);
    queryHandler.setImageryLayerCount(imagery.size());
    effectParametersChanged = true;
    rasterSourcesChanged = true;
}

void Terrain::setImageryEnabled(const char* enabled, int count)
{
    std::vector<bool>& imageryEnabled = levels.imageryEnabled;
    size_t layers = std::min(static_cast<size_t>(std::max(count, 0)), imageryEnabled.size());
    for (size_t i = 0; i < layers; ++i)
        imageryEnabled[i] = enabled[i] != 0;
}

void Terrain::handDeviceToSources()
{
    auto hand = [this](RasterSourceSubscription& subscription) {
        // Loader threads read the device of a source while they upload; it is written only when
        // it changes, so that terrains sharing a source on one device never write it under them.
        if (subscription.hasSource() && subscription.rasterSource->getDevice() != device)
            subscription.rasterSource->setDevice(device);
    };
    hand(heightSubscription);
    for (RasterSourceSubscription& subscription : imagerySubscriptions)
        hand(subscription);
}

void Terrain::updateGeometry()
{
    IBuffers* buffers = device->getBuffers();
    if (!buffers) {
        VARN_LOG(logTerrain, Log::Error, "The graphics device has no buffers interface.");
        return;
    }
    // setParameters admits only sizes whose meshes can be built (ClipmapGeometry::isClipmapSizeSupported).
    const uint64_t n = parameters.clipmapSize;
    const uint64_t m = (n + 1) >> 2;
    if (geometry.isBuilt()) {
        VARN_LOG(logClipmapManager, Log::Information, "Releasing geometry...");
        geometry.releaseGeometry(*buffers);
    }
    VARN_LOG(logClipmapManager, Log::Information, "Initializing geometry...");
    geometry.initializeGeometry(*buffers, m, m - 1, n - 1, n);
    geometryConstants = GeometryConstants::forClipmapSize(n);
    geometryDirty = false;
}

void Terrain::update()
{
    IContext* context = device->getImmediateContext();
    if (!context) {
        VARN_LOG(logTerrain, Log::Error, "The graphics device has no immediate context.");
        return;
    }
    ProfileScope scope(*context, "Terrain::update");
    redrawRequired = false;
    if (geometryDirty) {
        updateGeometry();
    }
    if (rasterSourcesChanged && heightSubscription.hasSource()) {
        handDeviceToSources();
        clipmap.initializeLevels(parameters);
        clipmap.preloadCoarsestTiles();
        rasterSourcesChanged = false;
    }
    if (oceanEnabled)
        ocean.updateParameters();
}

uint64_t Terrain::preRender(FrameRecord& record)
{
    if (record.oceanRequested && !oceanEnabled) {
        // The first ocean frame draws with the image of the current options.
        oceanEnabled = true;
        ocean.updateParameters();
    }
    renderer.beginFrame();
    ProfileScope scope(*record.context, "Terrain::preRender");
    if (!hasLevels(*this, NoLevelsForPreRender))
        return 0;
    applyFrozenCulling(record);
    if (clipmap.updateFrame(record))
        redrawRequired = true;
    restoreHostState(record);
    if (oceanEnabled) {
        ocean.preRender(record);
        restoreHostState(record);
    }
    setWorldOptionsChanged(false);
    renderer.setReverseDepth(*device, record.reverseDepth != 0);
    return clipmap.getActiveLevel();
}

PassInputs Terrain::passInputs()
{
    PassInputs inputs;
    inputs.device = device;
    inputs.geometry = &geometry;
    inputs.constants = geometryConstants;
    inputs.world = &worldOptions;
    inputs.render = &renderOptions;
    inputs.previousRecord = &previousRecord;
    inputs.center = clipmap.getCenter();
    inputs.activeLevel = clipmap.getActiveLevel();
    inputs.levels = &levels;
    inputs.effectParametersChanged = &effectParametersChanged;
    inputs.depthQuery = depthQuery.isNearestSampleWanted();
    inputs.depthOverlay = debugOptions.showDepthTargets != 0;
    return inputs;
}

void Terrain::render(FrameRecord& record)
{
    applyFrozenCulling(record);
    const PassInputs inputs = passInputs();
    RenderPasses(renderer, inputs).render(record);
}

void Terrain::renderDepth(FrameRecord& record)
{
    applyFrozenCulling(record);
    const PassInputs inputs = passInputs();
    RenderPasses(renderer, inputs).renderDepth(record);
}

void Terrain::renderOcean(FrameRecord& record)
{
    PassInputs inputs = passInputs();
    inputs.ocean = &ocean;
    inputs.oceanEnabled = oceanEnabled;
    if (RenderPasses(renderer, inputs).renderOcean(record))
        redrawRequired = true;
}

void Terrain::applyFrozenCulling(FrameRecord& record) const
{
    if (updateOptions.followCamera)
        return;
    std::copy(std::begin(previousRecord.cullingCameraPosition), std::end(previousRecord.cullingCameraPosition),
              std::begin(record.cullingCameraPosition));
    std::memcpy(record.cullingPlanes, previousRecord.cullingPlanes, sizeof(record.cullingPlanes));
}
} // namespace Varn
