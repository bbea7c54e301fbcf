#include "TerrainContext.h"

#include "Raster/BridgeRasterSource.h"
#include "Raster/RasterSourceRegistry.h"
#include "Support/HostCallbackScope.h"
#include "Support/Logs.h"
#include "Support/ModuleState.h"
#include "Support/ProfileScope.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace Varn
{
namespace
{
// Every export guards what a host hands it: a null context, a null record or a negative count
// is logged on the "Terrain" log and the call changes nothing.
// An export called from inside a host callback is refused, logged on the "Terrain" log, unless
// it is one of the few the header allows there: the module may hold a cache lock around the
// callback, or be in the middle of a frame step whose scratch state the export would reuse.
bool refusedInsideCallback(const char* function)
{
    const HostCallback callback = HostCallbackScope::current();
    if (callback == HostCallback::None)
        return false;
    VARN_LOG(logTerrain, Log::Error, "%s called from inside %s; refused.", function, HostCallbackScope::name(callback));
    return true;
}

// None, or a callback the module makes on the render thread, where the registry's exports may
// run: loadTile and a query's callback.
bool onRenderThreadCallback(HostCallback callback)
{
    return callback == HostCallback::None || callback == HostCallback::LoadTile ||
           callback == HostCallback::QueryAnswer;
}

// For the exports allowed inside callbacks: a null context only.
bool hasTerrainInsideCallback(const Terrain* terrain, const char* function)
{
    if (terrain)
        return true;
    VARN_LOG(logTerrain, Log::Error, "%s called without a terrain.", function);
    return false;
}

bool hasTerrain(const Terrain* terrain, const char* function)
{
    if (refusedInsideCallback(function))
        return false;
    if (terrain)
        return true;
    VARN_LOG(logTerrain, Log::Error, "%s called without a terrain.", function);
    return false;
}

template <typename Pointer> bool hasArgument(Pointer argument, const char* function, const char* what)
{
    if (argument != nullptr)
        return true;
    VARN_LOG(logTerrain, Log::Error, "%s called without %s.", function, what);
    return false;
}

// A frame record must carry the drawing context that every frame step draws on.
bool hasFrameRecord(const FrameRecord* record, const char* function)
{
    if (!hasArgument(record, function, "a frame record"))
        return false;
    return hasArgument(record->context, function, "a drawing context in the frame record");
}

bool isBound(const Terrain* terrain, const char* function)
{
    if (terrain->device)
        return true;
    VARN_LOG(logTerrain, Log::Error, "%s called before terrainInitializeInstance.", function);
    return false;
}
} // namespace

// --- The context ---------------------------------------------------------------------------------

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
    releaseLevels();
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
            depthQuery.readBack();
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

// --- The C interface -----------------------------------------------------------------------------

extern "C" {

void terrainInitialize()
{
    VARN_LOG(logTerrain, Log::Information, "Initialized terrain.");
}

Terrain* terrainCreate()
{
    VARN_LOG(logTerrain, Log::Information, "Creating terrain...");
    // The context starts zero-filled, so that every byte no member initialises (padding, and the
    // parts of records without a default) is 0.
    void* memory = std::calloc(1, sizeof(Terrain));
    if (!memory)
        return nullptr;
    try {
        return new (memory) Terrain();
    } catch (const std::bad_alloc&) {
        std::free(memory);
        return nullptr;
    }
}

void terrainDestroy(Terrain* terrain)
{
    if (refusedInsideCallback("terrainDestroy"))
        return;
    VARN_LOG(logTerrain, Log::Information, "Destroying terrain...");
    IGraphicsDevice* device = nullptr;
    if (terrain) {
        device = terrain->initialized ? terrain->device : nullptr;
        terrain->release();
        terrain->~Terrain();
        std::free(terrain);
    }
    // Sources this terrain was the last to hold go now, on the render thread; after the last
    // terrain of a device no source keeps anything on it.
    RasterSourceRegistry::instance().releaseRetired();
    if (device)
        RasterSourceRegistry::instance().detachTerrain(device);
    VARN_LOG(logTerrain, Log::Information, "Terrain destroyed.");
}

void terrainInitializeInstance(Terrain* terrain, IGraphicsDevice* device)
{
    if (!hasTerrain(terrain, "terrainInitializeInstance"))
        return;
    if (!hasArgument(device, "terrainInitializeInstance", "a graphics device"))
        return;
    // Binding twice would create every fixed resource again and lose the first ones.
    if (terrain->initialized) {
        VARN_LOG(logTerrain, Log::Error, "terrainInitializeInstance called twice; the terrain keeps its first device.");
        return;
    }
    terrain->initializeInstance(*device);
}

void terrainSetWorldOptions(Terrain* terrain, const WorldOptions* options)
{
    if (!hasTerrain(terrain, "terrainSetWorldOptions"))
        return;
    if (!hasArgument(options, "terrainSetWorldOptions", "options"))
        return;
    WorldOptions& stored = terrain->worldOptions;
    stored.heightScale = options->heightScale;
    stored.scaleX = options->scaleX;
    stored.scaleY = options->scaleY;
    stored.shadingScale0 = options->shadingScale0;
    stored.shadingScale1 = options->shadingScale1;
    stored.shadingFlag = options->shadingFlag;
    stored.centerMode = options->centerMode;
    terrain->setWorldOptionsChanged(true);
}

void terrainSetUpdateOptions(Terrain* terrain, const UpdateOptions* options)
{
    if (!hasTerrain(terrain, "terrainSetUpdateOptions"))
        return;
    if (!hasArgument(options, "terrainSetUpdateOptions", "options"))
        return;
    terrain->updateOptions.followCamera = options->followCamera;
    terrain->updateOptions.reserved = options->reserved;
    terrain->setWorldOptionsChanged(options->markWorldOptionsChanged != 0);
}

void terrainSetRenderOptions(Terrain* terrain, const RenderOptions* options)
{
    if (!hasTerrain(terrain, "terrainSetRenderOptions"))
        return;
    if (!hasArgument(options, "terrainSetRenderOptions", "options"))
        return;
    // The host's record is 42 bytes; the struct's tail padding is not read.
    std::memcpy(static_cast<void*>(&terrain->renderOptions), options, RenderOptionsSize);
}

void terrainSetDebugOptions(Terrain* terrain, const DebugOptions* options)
{
    if (!hasTerrain(terrain, "terrainSetDebugOptions"))
        return;
    if (!hasArgument(options, "terrainSetDebugOptions", "options"))
        return;
    std::memcpy(&terrain->debugOptions, options, DebugOptionsSize);
}

void terrainSetParameters(Terrain* terrain, const ClipmapParameters* parameters)
{
    if (!hasTerrain(terrain, "terrainSetParameters"))
        return;
    if (!hasArgument(parameters, "terrainSetParameters", "parameters"))
        return;
    terrain->setParameters(*parameters);
}

void terrainSetCustomParameters(Terrain* terrain, const char* data, int size)
{
    if (!hasTerrain(terrain, "terrainSetCustomParameters"))
        return;
    if (size < 0) {
        VARN_LOG(logTerrain, Log::Error, "terrainSetCustomParameters called with a negative size (%d).", size);
        return;
    }
    if (size > 0 && !hasArgument(data, "terrainSetCustomParameters", "data"))
        return;
    terrain->renderer.setCustomParameters(data, size_t(size));
}

void terrainSetImageryEnabled(Terrain* terrain, const char* enabled, int count)
{
    if (!hasTerrain(terrain, "terrainSetImageryEnabled"))
        return;
    if (count < 0) {
        VARN_LOG(logTerrain, Log::Error, "terrainSetImageryEnabled called with a negative count (%d).", count);
        return;
    }
    if (count > 0 && !hasArgument(enabled, "terrainSetImageryEnabled", "flags"))
        return;
    terrain->setImageryEnabled(enabled, count);
}

void terrainSetRasterSources(Terrain* terrain, const RasterSourceDescriptor* height, const void* /*reserved*/,
                             const RasterSourceDescriptor* imagery, uint64_t imageryCount)
{
    if (!hasTerrain(terrain, "terrainSetRasterSources"))
        return;
    if (!hasArgument(height, "terrainSetRasterSources", "an elevation source"))
        return;
    if (imageryCount > 0 && !hasArgument(imagery, "terrainSetRasterSources", "imagery sources"))
        return;
    // The renderer binds four imagery layers (four binding names, four entries of its imagery
    // parameters); more are refused whole rather than configured in part, so that the host never
    // draws with layers it believes bound.
    if (imageryCount > Terrain::MaxImageryLayers) {
        VARN_LOG(logTerrain, Log::Error,
                 "terrainSetRasterSources called with %llu imagery sources; at most %llu are supported.",
                 static_cast<unsigned long long>(imageryCount),
                 static_cast<unsigned long long>(Terrain::MaxImageryLayers));
        return;
    }
    RasterSourceRegistry& registry = RasterSourceRegistry::instance();
    registry.releaseRetired();

    // An elevation level spans the clipmap size in posts of its raster level: a new elevation
    // source is checked against the terrain's clipmap of now (the level stacks check again when
    // the parameters change, and check the imagery levels, whose sides follow from the pyramids).
    std::shared_ptr<BridgeRasterSource> heightSource = registry.findOrCreate(*height, terrain->parameters.clipmapSize);
    if (!heightSource) {
        VARN_LOG(logTerrain, Log::Error,
                 "Elevation raster source %llu could not be created; the terrain has no elevation source.",
                 static_cast<unsigned long long>(height->id));
    }
    std::vector<std::shared_ptr<RasterSource>> imagerySources;
    imagerySources.reserve(imageryCount);
    for (uint64_t i = 0; i < imageryCount; ++i) {
        std::shared_ptr<BridgeRasterSource> source = registry.findOrCreate(imagery[i]);
        if (!source) {
            VARN_LOG(logTerrain, Log::Error,
                     "Imagery raster source %llu could not be created; imagery layer %llu has no source.",
                     static_cast<unsigned long long>(imagery[i].id), static_cast<unsigned long long>(i));
        }
        imagerySources.push_back(std::move(source));
    }
    terrain->setRasterSources(std::move(heightSource), imagerySources);
}

void terrainInvalidateTile(uint64_t id, int level, int x, int y, int flags)
{
    // Allowed inside the render thread's callbacks (loadTile, a query's callback), refused inside
    // the data callbacks, which run on any thread.
    const HostCallback callback = HostCallbackScope::current();
    if (!onRenderThreadCallback(callback) && refusedInsideCallback("terrainInvalidateTile"))
        return;
    RasterSourceRegistry& registry = RasterSourceRegistry::instance();
    if (callback == HostCallback::None)
        registry.releaseRetired();
    std::shared_ptr<BridgeRasterSource> source = registry.find(id);
    if (!source) {
        VARN_LOG(logTerrain, Log::Error,
                 "Cannot invalidate tiles from unregistered raster source (unused or disposed).");
        return;
    }
    // Inside loadTile this thread already holds the requesting source's cache lock: taking it
    // again would never return.
    if (callback == HostCallback::LoadTile && HostCallbackScope::lockedSource() == source.get()) {
        source->invalidateTile({level, x, y}, flags);
        return;
    }
    std::lock_guard<std::mutex> guard(source->getCacheLock());
    source->invalidateTile({level, x, y}, flags);
}

void terrainInvalidateRasterSource(Terrain* terrain, uint64_t id, bool clear)
{
    if (!hasTerrain(terrain, "terrainInvalidateRasterSource"))
        return;
    RasterSourceRegistry& registry = RasterSourceRegistry::instance();
    registry.releaseRetired();
    // Only the given terrain's levels are reset; other terrains sharing the source keep showing
    // what they have and request the purged tiles anew.
    registry.invalidate(id, [&](RasterSource& source) { terrain->resetLevels(&source, clear); });
}

void terrainDisposeRasterSource(uint64_t id)
{
    // Inside loadTile the request holds the requesting source, so disposing cannot destroy the
    // source whose lock is held; the data callbacks run on any thread, where the registry is
    // not to be touched.
    const HostCallback callback = HostCallbackScope::current();
    if (!onRenderThreadCallback(callback) && refusedInsideCallback("terrainDisposeRasterSource"))
        return;
    RasterSourceRegistry& registry = RasterSourceRegistry::instance();
    registry.dispose(id);
    registry.releaseRetired();
}

void oceanSetOptions(Terrain* terrain, const OceanOptions* options)
{
    if (!hasTerrain(terrain, "oceanSetOptions"))
        return;
    if (!hasArgument(options, "oceanSetOptions", "options"))
        return;
    terrain->ocean.setOptions(*options);
}

void terrainUpdate(Terrain* terrain)
{
    if (!hasTerrain(terrain, "terrainUpdate"))
        return;
    if (!isBound(terrain, "terrainUpdate"))
        return;
    // Sources whose last holder was a completion on a loader thread are destroyed here, where
    // their textures may be released.
    RasterSourceRegistry::instance().releaseRetired();
    terrain->update();
}

uint64_t terrainPreRender(Terrain* terrain, FrameRecord* record)
{
    if (!hasTerrain(terrain, "terrainPreRender"))
        return 0;
    if (!hasFrameRecord(record, "terrainPreRender"))
        return 0;
    terrain->activeLevel = terrain->preRender(*record);
    return terrain->activeLevel;
}

void terrainRender(Terrain* terrain, FrameRecord* record)
{
    if (!hasTerrain(terrain, "terrainRender"))
        return;
    if (!hasFrameRecord(record, "terrainRender"))
        return;
    terrain->render(*record);
}

void terrainDepthRender(Terrain* terrain, FrameRecord* record)
{
    if (!hasTerrain(terrain, "terrainDepthRender"))
        return;
    if (!hasFrameRecord(record, "terrainDepthRender"))
        return;
    terrain->renderDepth(*record);
}

void oceanRender(Terrain* terrain, FrameRecord* record)
{
    if (!hasTerrain(terrain, "oceanRender"))
        return;
    if (!hasFrameRecord(record, "oceanRender"))
        return;
    terrain->renderOcean(*record);
}

void terrainPostRender(Terrain* terrain, FrameRecord* record)
{
    if (!hasTerrain(terrain, "terrainPostRender"))
        return;
    if (!hasFrameRecord(record, "terrainPostRender"))
        return;
    terrain->postRender(*record);
    RasterSourceRegistry::instance().releaseRetired();
}

void terrainReset(Terrain* /*terrain*/, FrameRecord* record)
{
    // The context is not used: resetting concerns the record's drawing context only.
    if (refusedInsideCallback("terrainReset"))
        return;
    if (!hasFrameRecord(record, "terrainReset"))
        return;
    IContext& context = *record->context;
    context.setEffect(NoHandle);
    // Every unit the terrain binds: four level textures and two per imagery layer.
    for (uint32_t slot = 0; slot < ClipmapRenderer::TextureUnits; ++slot) {
        context.setTextureByName("", slot, NoHandle);
        context.setSamplerStateByName("", slot, NoHandle);
    }
    context.setInputLayout(NoHandle);
    // A wireframe frame keeps the host's rasterizer state.
    if (record->wireframe == 0)
        context.setRasterizerState(NoHandle);
    context.resetState();
}

bool terrainRequiresRedraw(Terrain* terrain)
{
    if (!hasTerrainInsideCallback(terrain, "terrainRequiresRedraw"))
        return false;
    return terrain->requiresRedraw;
}

void terrainPostQuery(Terrain* terrain, const TerrainQuery* query, QueryCallback callback)
{
    if (!hasTerrainInsideCallback(terrain, "terrainPostQuery"))
        return;
    if (!hasArgument(query, "terrainPostQuery", "a query"))
        return;
    // A query without a callback could never be answered; refusing it keeps the callback safe to call.
    if (!hasArgument(callback, "terrainPostQuery", "a callback"))
        return;
    if (query->valueCount < 0) {
        VARN_LOG(logTerrain, Log::Error, "terrainPostQuery called with a negative value count (%d).",
                 query->valueCount);
        return;
    }
    if (query->valueCount > 0 && !hasArgument(query->positions, "terrainPostQuery", "positions"))
        return;
    terrain->queryHandler.post(*query, callback);
}

void terrainProcessQueries(Terrain* terrain)
{
    if (!hasTerrain(terrain, "terrainProcessQueries"))
        return;
    terrain->queryHandler.processQueries();
}

bool terrainRayPick(Terrain* terrain, const float position[2], const float matrix[16], float result[4], int rayPickId)
{
    if (!hasTerrain(terrain, "terrainRayPick"))
        return false;
    if (!hasArgument(position, "terrainRayPick", "a position"))
        return false;
    if (!hasArgument(matrix, "terrainRayPick", "a matrix"))
        return false;
    if (!hasArgument(result, "terrainRayPick", "a result"))
        return false;
    // -1 names the context's own target, the main view's depth pass.
    const glm::vec2 at(position[0], position[1]);
    glm::vec4 point;
    bool hit = false;
    const RayPickOutcome outcome =
        terrain->depthQuery.rayPick(&at, matrix, 1, &point, &hit, rayPickId == -1 ? 0 : rayPickId);
    if (!outcome.anyHit || !hit)
        return false;
    for (int i = 0; i < 4; ++i)
        result[i] = point[i];
    return true;
}

float terrainGetNearestSample(Terrain* terrain)
{
    if (!hasTerrain(terrain, "terrainGetNearestSample"))
        return 0.0f;
    // Before the instance is bound, the stored value stands.
    if (!terrain->initialized)
        return terrain->nearestSample;
    const glm::mat4 inverseProjection = glm::inverse(glm::make_mat4(terrain->previousRecord.projectionMatrix));
    terrain->nearestSample = terrain->depthQuery.nearestSample(glm::value_ptr(inverseProjection));
    return terrain->nearestSample;
}

void terrainGetBounds(Terrain* terrain, double bounds[6])
{
    if (!hasTerrainInsideCallback(terrain, "terrainGetBounds"))
        return;
    if (!hasArgument(bounds, "terrainGetBounds", "a bounds array"))
        return;
    terrain->getBounds(bounds);
}

void terrainGetTerrainMetrics(Terrain* terrain, TerrainMetrics* metrics)
{
    if (!hasTerrainInsideCallback(terrain, "terrainGetTerrainMetrics"))
        return;
    if (!hasArgument(metrics, "terrainGetTerrainMetrics", "a metrics record"))
        return;
    // The sources' bytes as they are now: loader threads change them between frames.
    terrain->refreshSourceMetrics();
    std::memcpy(metrics, &terrain->metrics, TerrainMetricsSize);
}

void terrainGetEffectParameters(Terrain* terrain, EffectParameters* parameters)
{
    if (!hasTerrain(terrain, "terrainGetEffectParameters"))
        return;
    if (!hasArgument(parameters, "terrainGetEffectParameters", "a parameters record"))
        return;
    EffectParameters filled = terrain->takeEffectParameters();
    std::memcpy(parameters, &filled, EffectParametersSize);
}

} // extern "C"
} // namespace Varn
