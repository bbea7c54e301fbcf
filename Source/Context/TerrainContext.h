#pragma once

#include "Clipmap/ClipmapGeometry.h"
#include "Clipmap/GeometryConstants.h"
#include "Clipmap/LevelStacks.h"
#include "ClipmapManager.h"
#include "Ocean/Ocean.h"
#include "Query/ClipmapDepthQuery.h"
#include "Query/ClipmapQueryHandler.h"
#include "Raster/RasterSourceSubscription.h"
#include "Render/ClipmapDebugOverlay.h"
#include "Render/ClipmapRenderer.h"
#include "RenderPasses.h"
#include "Update/ClipmapUpdater.h"
#include "Update/NormalUpdater.h"

#include <Varn/ClipmapLevel.h>
#include <Varn/Terrain.h>
#include <cstdint>
#include <glm/vec3.hpp>
#include <memory>
#include <vector>

namespace Varn
{
class RasterSource;

/// One terrain the host draws: the context behind the opaque pointer of the C interface. It owns,
/// by value, everything of its terrain; raster sources are shared with the module-wide registry
/// and the graphics device is the host's. Every member but the query handler is used on the
/// host's render thread only, one call at a time.
///
/// The members are declared in their order of construction, which the module relies on
/// (destruction runs in reverse).
class Terrain
{
public:
    Terrain() = default;
    Terrain(const Terrain&) = delete;
    Terrain& operator=(const Terrain&) = delete;

    // --- Life of the context -----------------------------------------------------------------

    /// Binds the context to the device and creates every device resource that does not depend on
    /// the raster sources or the clipmap parameters.
    void initializeInstance(IGraphicsDevice& graphicsDevice);

    /// Releases what the context holds on the device and on the raster sources, before destruction.
    void release();

    /// The end of a frame: debug overlays, depth read-back, metrics, and the copy of the record
    /// that the next frame's centre search and frozen culling read.
    void postRender(FrameRecord& record);

    /// The texel format of an imagery layer's source; Unknown for a layer without one.
    Format imageryLayerFormat(size_t layer) const;

    /// Copies the memory charged to each subscribed source into the metrics; 0 for a layer
    /// without a source.
    void refreshSourceMetrics();

    /// The bounds in world units (min x, y, height, max x, y, height); false, and `bounds`
    /// untouched, while the terrain has no levels.
    bool getBounds(double bounds[6]) const;

    /// Fills the effect parameters record and clears effectParametersChanged.
    EffectParameters takeEffectParameters();

    // --- Levels, sources, frames -----------------------------------------------------------------

    /// Replaces the clipmap parameters; the next update rebuilds the meshes and the levels.
    void setParameters(const ClipmapParameters& newParameters);

    /// The terrain side of setting raster sources: drops the current subscriptions, subscribes to
    /// `height` and to one imagery source per layer, and sizes the imagery-enabled bits. A null
    /// source leaves its subscription without one.
    void setRasterSources(std::shared_ptr<RasterSource> height,
                          const std::vector<std::shared_ptr<RasterSource>>& imagery);

    /// Imagery layers a terrain takes: the renderer's binding names and the imagery parameter
    /// block hold four.
    static constexpr uint64_t MaxImageryLayers = 4;

    /// Bit i of imageryEnabled becomes enabled[i] != 0, for the existing layers below `count`.
    void setImageryEnabled(const char* enabled, int count);

    /// The work of terrainUpdate: rebuilds what configuration changes have invalidated.
    void update();

    /// Gives every subscribed source the terrain's device for its tile textures.
    void handDeviceToSources();

    /// Rebuilds the meshes for the current clipmap size and derives the geometry constants.
    void updateGeometry();

    /// The work of terrainPreRender; returns the finest active elevation level (0 without levels).
    uint64_t preRender(FrameRecord& record);

    /// What the render passes read of the context.
    PassInputs passInputs();

    /// The colour, depth and ocean passes, for the active level of the last pre-render.
    void render(FrameRecord& record);
    void renderDepth(FrameRecord& record);
    void renderOcean(FrameRecord& record);

    /// Replaces the record's culling camera and frustum by those of previousRecord when the
    /// clipmap does not follow the camera.
    void applyFrozenCulling(FrameRecord& record) const;

    /// The world-options-changed flag, kept in byte 2 of the update options.
    bool worldOptionsChanged() const { return updateOptions.markWorldOptionsChanged != 0; }
    void setWorldOptionsChanged(bool changed) { updateOptions.markWorldOptionsChanged = changed ? 1 : 0; }

    /// The frame's level work and its state.
    ClipmapManager& getClipmapManager() { return clipmap; }
    const ClipmapManager& getClipmapManager() const { return clipmap; }

    // --- Members, in order of construction --------------------------------------------------

    WorldOptions worldOptions;
    UpdateOptions updateOptions; ///< byte 2 is worldOptionsChanged
    RenderOptions renderOptions;
    DebugOptions debugOptions;
    bool effectParametersChanged = false;
    FrameRecord previousRecord; ///< copy of the host's record at the last post-render

    ClipmapRenderer renderer;     ///< GPU resources, view bindings and draw list of the passes
    ClipmapDepthQuery depthQuery; ///< read-back of the depth renderings: ray picks, nearest sample, centre
    Ocean ocean;                  ///< the host's ocean options and the wave spectrum they drive

    bool oceanEnabled = false;
    /// The elevation, imagery, normal map and base levels with the imagery-enabled bits; their
    /// textures are charged to the level-texture bytes of the metrics.
    LevelStacks levels{renderer, metrics.levelTextureBytes};

    ClipmapGeometry geometry; ///< the shared meshes, built by the first update and after every setParameters

    bool geometryDirty = true;
    RasterSourceSubscription heightSubscription;
    std::vector<RasterSourceSubscription> imagerySubscriptions; ///< one per imagery layer
    bool rasterSourcesChanged = false;
    ClipmapParameters parameters;
    IGraphicsDevice* device = nullptr; ///< the host's; not owned

    ClipmapUpdater updater;              ///< writes tiles into the level textures; owns the upsampler
    NormalUpdater normalUpdater;         ///< recomputes normal maps after heights changed
    GeometryConstants geometryConstants; ///< of the meshes' clipmap size; all 0 until the first update

    /// The frame's level work and its state: centre, active level, preload pins, base sweeps.
    ClipmapManager clipmap{{worldOptions, updateOptions, renderOptions, previousRecord, geometryConstants, levels,
                            updater, normalUpdater, depthQuery, heightSubscription, imagerySubscriptions}};
    TerrainMetrics metrics;
    bool requiresRedraw = false;
    bool initialized = false;
    float nearestSample = 0.0f; ///< last value of terrainGetNearestSample

    /// Answers the host's height and imagery queries; the one member used from any thread (posting).
    ClipmapQueryHandler queryHandler;

    bool queryHandlerStarted = false;

    ClipmapDebugOverlay debugOverlay; ///< the debug overlays' device objects, made on this terrain's device
};
} // namespace Varn
