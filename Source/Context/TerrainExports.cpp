// The module's C interface: each export guards what the host hands it and hands the call to the
// terrain context or the module-wide raster source registry.
#include "Raster/BridgeRasterSource.h"
#include "Raster/RasterSourceRegistry.h"
#include "Support/HostCallbackScope.h"
#include "Support/Logs.h"
#include "TerrainContext.h"

#include <Varn/Terrain.h>
#include <cstdlib>
#include <cstring>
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
    if (terrain->getDevice())
        return true;
    VARN_LOG(logTerrain, Log::Error, "%s called before terrainInitializeInstance.", function);
    return false;
}
} // namespace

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
        device = terrain->isInitialized() ? terrain->getDevice() : nullptr;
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
    if (terrain->isInitialized()) {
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
    terrain->setWorldOptions(*options);
}

void terrainSetUpdateOptions(Terrain* terrain, const UpdateOptions* options)
{
    if (!hasTerrain(terrain, "terrainSetUpdateOptions"))
        return;
    if (!hasArgument(options, "terrainSetUpdateOptions", "options"))
        return;
    terrain->setUpdateOptions(*options);
}

void terrainSetRenderOptions(Terrain* terrain, const RenderOptions* options)
{
    if (!hasTerrain(terrain, "terrainSetRenderOptions"))
        return;
    if (!hasArgument(options, "terrainSetRenderOptions", "options"))
        return;
    terrain->setRenderOptions(*options);
}

void terrainSetDebugOptions(Terrain* terrain, const DebugOptions* options)
{
    if (!hasTerrain(terrain, "terrainSetDebugOptions"))
        return;
    if (!hasArgument(options, "terrainSetDebugOptions", "options"))
        return;
    terrain->setDebugOptions(*options);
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
    terrain->setCustomParameters(data, size_t(size));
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
    std::shared_ptr<BridgeRasterSource> heightSource = registry.findOrCreate(*height, terrain->getClipmapSize());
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
    terrain->setOceanOptions(*options);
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
    return terrain->preRender(*record);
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
    return terrain->requiresRedraw();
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
    terrain->postQuery(*query, callback);
}

void terrainProcessQueries(Terrain* terrain)
{
    if (!hasTerrain(terrain, "terrainProcessQueries"))
        return;
    terrain->processQueries();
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
    return terrain->rayPick(position, matrix, result, rayPickId);
}

float terrainGetNearestSample(Terrain* terrain)
{
    if (!hasTerrain(terrain, "terrainGetNearestSample"))
        return 0.0f;
    return terrain->getNearestSample();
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
    std::memcpy(metrics, &terrain->getMetrics(), TerrainMetricsSize);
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
