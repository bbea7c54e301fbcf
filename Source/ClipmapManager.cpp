// The context's level, centre, update and pass methods.
#include "Logs.h"
#include "ProfileScope.h"
#include "Raster/RasterSource.h"
#include "Terrain.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Varn
{
namespace
{
// The passes and the pre-render stop here while the terrain has no levels.
bool hasLevels(const Terrain& terrain, const char* message)
{
    if (!terrain.terrainLevels.empty())
        return true;
    VARN_LOG(logClipmapManager, Log::Error, "%s", message);
    return false;
}

constexpr const char* NoLevelsForPreRender = "No terrain levels set. Pre render not possible.";
constexpr const char* NoLevelsForRender = "No terrain levels set. Render not possible.";

// Gives the host its targets, viewport and depth-stencil state back after the level updates drew.
void restoreHostState(const FrameRecord& record)
{
    IContext& context = *record.context;
    context.setRenderTargets(record.colorTarget, record.depthStencilTarget);
    context.setViewport(record.viewport[0], record.viewport[1], record.viewport[2], record.viewport[3]);
    context.setDepthStencilState(NoHandle);
}
} // namespace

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
    // Every subscription that holds a source lets go of it, not only while an elevation source is
    // set: an imagery subscription left holding a source would be set up twice below. Resetting
    // discards their queued notices, which point at tiles of the old sources.
    heightSubscription.reset();
    for (RasterSourceSubscription& subscription : imagerySubscriptions)
        subscription.reset();
    heightSubscription.setup(std::move(height));
    imagerySubscriptions.resize(imagery.size());
    imageryEnabled.resize(imagery.size(), true);
    for (size_t i = 0; i < imagery.size(); ++i)
        imagerySubscriptions[i].setup(imagery[i]);
    effectParametersChanged = true;
    rasterSourcesChanged = true;
}

void Terrain::setImageryEnabled(const char* enabled, int count)
{
    size_t layers = std::min(static_cast<size_t>(std::max(count, 0)), imageryEnabled.size());
    for (size_t i = 0; i < layers; ++i)
        imageryEnabled[i] = enabled[i] != 0;
}

void Terrain::releaseLevels()
{
    // Each level texture goes back through the renderer here, its size leaving the metrics: the
    // imagery stacks, terrainLevels and normalLevels, then the base levels when baseLevel has one.
    for (std::vector<ClipmapLevel>& stack : imageryLevels)
        stack.clear();
    terrainLevels.clear();
    normalLevels.clear();
    levelsReleased = true;
}

void Terrain::resetLevels(const RasterSource* /*source*/, bool /*clear*/)
{
    // With `clear`, the renderer clears the textures of the levels of `source` (and their normal
    // maps) here. Every written extent then says that nothing is written, so that the next
    // pre-render rewrites each level in full.
    const Extent nothingWritten{1, 1, 0, 0};
    for (ClipmapLevel& level : terrainLevels)
        level.writtenExtent = nothingWritten;
    for (std::vector<ClipmapLevel>& stack : imageryLevels) {
        for (ClipmapLevel& level : stack)
            level.writtenExtent = nothingWritten;
    }
    baseLevel.writtenExtent = nothingWritten;
    for (ClipmapLevel& level : baseImageryLevels)
        level.writtenExtent = nothingWritten;
    levelsReleased = true;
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
    requiresRedraw = false;
    if (geometryDirty) {
        updateGeometry();
    }
    if (rasterSourcesChanged && heightSubscription.hasSource()) {
        handDeviceToSources();
        // The levels are built here and the coarsest tiles preloaded.
        rasterSourcesChanged = false;
    }
    if (oceanEnabled) {
        // The ocean rebuilds its parameter block here.
    }
}

uint64_t Terrain::preRender(FrameRecord& record)
{
    if (record.oceanRequested)
        oceanEnabled = true;
    ProfileScope scope(*record.context, "Terrain::preRender");
    if (!hasLevels(*this, NoLevelsForPreRender))
        return 0;
    applyFrozenCulling(record);
    // The updater begins its frame here; the centre and the finest active level are found and the
    // levels placed; loaded tiles are applied, the active levels' tiles requested and the exposed
    // strips and base levels written.
    restoreHostState(record);
    if (oceanEnabled) {
        // The ocean's pre-render runs here.
        restoreHostState(record);
    }
    setWorldOptionsChanged(false);
    // The renderer takes the record's reverse-depth flag here when it changed.
    return maxLevel;
}

void Terrain::render(FrameRecord& record)
{
    applyFrozenCulling(record);
    if (!hasLevels(*this, NoLevelsForRender))
        return;
    // The colour pass draws the active levels here.
}

void Terrain::renderDepth(FrameRecord& record)
{
    applyFrozenCulling(record);
    // The renderer's view bindings grow to cover the view index here and the view's effects are
    // taken up.
    if (!hasLevels(*this, NoLevelsForRender))
        return;
    // The ray pick, depth-only and depth query renderings are drawn here.
}

void Terrain::renderOcean(FrameRecord& record)
{
    ProfileScope scope(*record.context, "Terrain::renderOcean");
    if (!hasLevels(*this, NoLevelsForRender))
        return;
    // The ocean takes up the view's ocean effect and draws over the visible blocks here.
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
