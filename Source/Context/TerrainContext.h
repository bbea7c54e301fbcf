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

    /// Imagery layers a terrain takes: the renderer's binding names and the imagery parameter
    /// block hold four.
    static constexpr uint64_t MaxImageryLayers = 4;

    // --- Life of the context -----------------------------------------------------------------

    /// Binds the context to the device and creates every device resource that does not depend on
    /// the raster sources or the clipmap parameters.
    void initializeInstance(IGraphicsDevice& graphicsDevice);

    /// True once initializeInstance has bound the context to a device.
    bool isInitialized() const { return initialized; }

    /// The host's device the context is bound to; null before initializeInstance.
    IGraphicsDevice* getDevice() const { return device; }

    /// Releases what the context holds on the device and on the raster sources, before destruction.
    void release();

    // --- Options, parameters and sources -----------------------------------------------------

    /// Takes the host's world options (the record's fields one by one) and marks them changed.
    void setWorldOptions(const WorldOptions& options);

    /// Takes the host's update options; their third byte sets the world-options-changed flag.
    void setUpdateOptions(const UpdateOptions& options);

    /// Takes the host's render and debug options, their recorded bytes only (not the struct's
    /// tail padding).
    void setRenderOptions(const RenderOptions& options);
    void setDebugOptions(const DebugOptions& options);

    /// Replaces the clipmap parameters; the next update rebuilds the meshes and the levels.
    void setParameters(const ClipmapParameters& newParameters);
    /// Posts per side of an elevation level, from the clipmap parameters.
    uint64_t getClipmapSize() const { return parameters.clipmapSize; }

    /// Keeps `size` bytes for the "CustomParameters" buffer of the next depth pass.
    void setCustomParameters(const char* data, size_t size) { renderer.setCustomParameters(data, size); }

    /// The terrain side of setting raster sources: drops the current subscriptions, subscribes to
    /// `height` and to one imagery source per layer, and sizes the imagery-enabled bits. A null
    /// source leaves its subscription without one.
    void setRasterSources(std::shared_ptr<RasterSource> height,
                          const std::vector<std::shared_ptr<RasterSource>>& imagery);

    /// Bit i of imageryEnabled becomes enabled[i] != 0, for the existing layers below `count`.
    void setImageryEnabled(const char* enabled, int count);

    /// Marks every level for a complete rewrite after `source` was invalidated; with `clear`, the
    /// textures of that source's levels are cleared first. Called under the source's cache lock.
    void resetLevels(const RasterSource* source, bool clear) { clipmap.resetLevels(source, clear); }

    /// Takes the host's ocean options.
    void setOceanOptions(const OceanOptions& options) { ocean.setOptions(options); }

    /// The world-options-changed flag, kept in byte 2 of the update options.
    bool worldOptionsChanged() const { return updateOptions.markWorldOptionsChanged != 0; }
    void setWorldOptionsChanged(bool changed) { updateOptions.markWorldOptionsChanged = changed ? 1 : 0; }

    // --- The frame ---------------------------------------------------------------------------

    /// The work of terrainUpdate: rebuilds what configuration changes have invalidated.
    void update();

    /// The work of terrainPreRender; returns the finest active elevation level (0 without levels).
    uint64_t preRender(FrameRecord& record);

    /// The colour, depth and ocean passes, for the active level of the last pre-render.
    void render(FrameRecord& record);
    void renderDepth(FrameRecord& record);
    void renderOcean(FrameRecord& record);

    /// The end of a frame: debug overlays, depth read-back, metrics, and the copy of the record
    /// that the next frame's centre search and frozen culling read.
    void postRender(FrameRecord& record);

    /// True when the last pre-render or ocean pass found something that changes the picture.
    bool requiresRedraw() const { return redrawRequired; }

    // --- Queries and read-outs ---------------------------------------------------------------

    /// Posts a height or imagery query (any thread); answered by processQueries.
    void postQuery(const TerrainQuery& query, QueryCallback callback) { queryHandler.post(query, callback); }

    /// Answers the posted queries whose tiles are loaded (render thread).
    void processQueries() { queryHandler.processQueries(); }

    /// The terrain point under `position` of depth target `rayPickId` (-1 the context's own);
    /// false without a hit.
    bool rayPick(const float position[2], const float matrix[16], float result[4], int rayPickId);

    /// The distance to the nearest terrain sample of the depth query, with the last post-render's
    /// projection; the stored value before the instance is bound.
    float getNearestSample();

    /// The bounds in world units (min x, y, height, max x, y, height); false, and `bounds`
    /// untouched, while the terrain has no levels.
    bool getBounds(double bounds[6]) const;

    /// The metrics with the sources' bytes as they are now.
    const TerrainMetrics& getMetrics();

    /// Fills the effect parameters record and clears effectParametersChanged.
    EffectParameters takeEffectParameters();

    /// The level stacks, for the inspection's read-only view.
    const LevelStacks& getLevels() const { return levels; }
    /// The ocean's options and wave spectrum.
    const Ocean& getOcean() const { return ocean; }

private:
    /// The module's tests and benchmarks reach the context's parts through this view.
    friend struct TerrainInternals;

    /// Gives every subscribed source the terrain's device for its tile textures.
    void handDeviceToSources();

    /// Rebuilds the meshes for the current clipmap size and derives the geometry constants.
    void updateGeometry();

    /// What the render passes read of the context.
    PassInputs passInputs();

    /// Replaces the record's culling camera and frustum by those of previousRecord when the
    /// clipmap does not follow the camera.
    void applyFrozenCulling(FrameRecord& record) const;

    /// The texel format of an imagery layer's source; Unknown for a layer without one.
    Format imageryLayerFormat(size_t layer) const;

    /// Copies the memory charged to each subscribed source into the metrics; 0 for a layer
    /// without a source.
    void refreshSourceMetrics();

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
    LevelStacks levels{metrics.levelTextureBytes};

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
                            updater, normalUpdater, renderer, depthQuery, heightSubscription, imagerySubscriptions}};
    TerrainMetrics metrics;
    bool redrawRequired = false; ///< what terrainRequiresRedraw answers
    bool initialized = false;
    float nearestSample = 0.0f; ///< last value of terrainGetNearestSample

    /// Answers the host's height and imagery queries; the one member used from any thread (posting).
    ClipmapQueryHandler queryHandler;

    bool queryHandlerStarted = false;

    ClipmapDebugOverlay debugOverlay; ///< the debug overlays' device objects, made on this terrain's device
};
} // namespace Varn
