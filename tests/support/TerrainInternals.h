#pragma once

#include "Context/TerrainContext.h"

namespace Varn
{
/// The parts of a terrain context, by reference, for tests and benchmarks that check or arrange
/// what the C interface does not reach: the level stacks, the renderer, the manager's state, the
/// flags the frame steps read. Valid as long as the terrain.
struct TerrainInternals
{
    explicit TerrainInternals(Terrain& terrain)
        : worldOptions(terrain.worldOptions), updateOptions(terrain.updateOptions),
          renderOptions(terrain.renderOptions), debugOptions(terrain.debugOptions),
          effectParametersChanged(terrain.effectParametersChanged), previousRecord(terrain.previousRecord),
          renderer(terrain.renderer), depthQuery(terrain.depthQuery), ocean(terrain.ocean),
          oceanEnabled(terrain.oceanEnabled), levels(terrain.levels), geometry(terrain.geometry),
          geometryDirty(terrain.geometryDirty), heightSubscription(terrain.heightSubscription),
          imagerySubscriptions(terrain.imagerySubscriptions), rasterSourcesChanged(terrain.rasterSourcesChanged),
          parameters(terrain.parameters), device(terrain.device), updater(terrain.updater),
          normalUpdater(terrain.normalUpdater), geometryConstants(terrain.geometryConstants), clipmap(terrain.clipmap),
          metrics(terrain.metrics), redrawRequired(terrain.redrawRequired), initialized(terrain.initialized),
          nearestSample(terrain.nearestSample), queryHandler(terrain.queryHandler),
          queryHandlerStarted(terrain.queryHandlerStarted), debugOverlay(terrain.debugOverlay), context(terrain)
    {
    }

    /// The context's private steps a test drives one at a time.
    void handDeviceToSources() { context.handDeviceToSources(); }
    void updateGeometry() { context.updateGeometry(); }

    WorldOptions& worldOptions;
    UpdateOptions& updateOptions;
    RenderOptions& renderOptions;
    DebugOptions& debugOptions;
    bool& effectParametersChanged;
    FrameRecord& previousRecord;
    ClipmapRenderer& renderer;
    ClipmapDepthQuery& depthQuery;
    Ocean& ocean;
    bool& oceanEnabled;
    LevelStacks& levels;
    ClipmapGeometry& geometry;
    bool& geometryDirty;
    RasterSourceSubscription& heightSubscription;
    std::vector<RasterSourceSubscription>& imagerySubscriptions;
    bool& rasterSourcesChanged;
    ClipmapParameters& parameters;
    IGraphicsDevice*& device;
    ClipmapUpdater& updater;
    NormalUpdater& normalUpdater;
    GeometryConstants& geometryConstants;
    ClipmapManager& clipmap;
    TerrainMetrics& metrics;
    bool& redrawRequired;
    bool& initialized;
    float& nearestSample;
    ClipmapQueryHandler& queryHandler;
    bool& queryHandlerStarted;
    ClipmapDebugOverlay& debugOverlay;

private:
    Terrain& context;
};

/// The internals of `terrain`.
inline TerrainInternals internals(Terrain* terrain)
{
    return TerrainInternals(*terrain);
}
inline TerrainInternals internals(Terrain& terrain)
{
    return TerrainInternals(terrain);
}
/// The same for a terrain the caller holds as const; the caller only reads through it.
inline TerrainInternals internals(const Terrain& terrain)
{
    return TerrainInternals(const_cast<Terrain&>(terrain));
}
} // namespace Varn
