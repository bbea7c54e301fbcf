#pragma once

#include "Clipmap/BaseLevelSweep.h"
#include "Clipmap/ClipmapGeometry.h"
#include "Clipmap/CoarsestPreload.h"
#include "Clipmap/GeometryConstants.h"
#include "Clipmap/LevelRegion.h"
#include "Clipmap/LevelStacks.h"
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

    // --- Life of the context (Terrain.cpp) --------------------------------------------------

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

    // --- Levels, sources, frames (ClipmapManager.cpp) ---------------------------------------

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

    /// Builds every level stack and its textures from the current subscriptions and parameters
    /// (LevelStacks::initialize).
    void initializeLevels();

    /// Releases every level texture and empties the stacks (LevelStacks::release), and gives back
    /// the pins of the coarsest-tile preload.
    void releaseLevels();

    /// Marks every level for a complete rewrite after `source` was invalidated; with `clear`, the
    /// textures of that source's levels (and their normal maps) are cleared first. Called under
    /// the source's cache lock.
    void resetLevels(const RasterSource* source, bool clear);

    /// The work of terrainUpdate: rebuilds what configuration changes have invalidated.
    void update();

    /// Gives every subscribed source the terrain's device for its tile textures.
    void handDeviceToSources();

    /// Rebuilds the meshes for the current clipmap size and derives the geometry constants.
    void updateGeometry();

    /// The work of terrainPreRender; returns the finest active elevation level.
    uint64_t preRender(FrameRecord& record);

    /// Finds the clipmap centre and the finest active elevation level of the frame (with
    /// hysteresis against the last frame's) and writes the centre and distance into `record`.
    uint64_t calculateCenterAndMaxLevel(FrameRecord& record);

    /// Gives every level its current extent around the centre, its trim flags and its texture
    /// origin; the inactive finer levels included (LevelPlacement::placeLevels).
    void placeLevels();

    /// Pins and requests the tiles of the coarsest elevation raster level and of the imagery under
    /// the same ground, within the preload's bounds (CoarsestPreload::bound).
    void preloadCoarsestTiles();

    /// Requests and pins the tiles of a level's raster level under `extent`, at most the bounded
    /// part of it, with a warning when the bound cuts it.
    void preloadBounded(ClipmapLevel& level, const Extent& extent);

    /// Requests the tiles of the active levels and of the base levels.
    void requestActiveTiles(FrameRecord& record, uint64_t maxLevel);

    /// Writes the strips the active levels' movement exposed; inactive levels and disabled layers
    /// are marked for a full rewrite.
    void updateLevels(FrameRecord& record, uint64_t activeLevel);

    /// Writes the strips one level's movement exposed (all of it after a rebuild or a jump) and,
    /// with `withNormals`, their normals.
    void updateLevel(FrameRecord& record, ClipmapLevel& level, bool withNormals);

    /// Writes the base levels while they are incomplete or after a rebuild: whole while they
    /// have at most BaseLevelSweep::MaxTiles tiles, otherwise one band of them per frame.
    void updateBaseLevels(FrameRecord& record);

    /// The sweep of imagery layer `layer`'s base level, grown on demand.
    BaseLevelSweep& baseImageryLevelSweep(size_t layer);

    /// The band a base level's write took this frame and its tile regions without data.
    struct BaseBandWrite
    {
        Extent extent;
        uint64_t missing = 0;
    };

    /// Writes this frame's band of a base level (the first band after a rebuild or a reset), with
    /// `requestBand` asking for its tiles first and with the normals of `normalLevel` when given,
    /// and moves `sweep` on; `incomplete` becomes the level's count of regions still to write.
    BaseBandWrite writeBaseBand(FrameRecord& record, ClipmapLevel& base, BaseLevelSweep& sweep, uint64_t& incomplete,
                                bool requestBand, ClipmapLevel* normalLevel);

    /// The centre from the depth read back after the previous frame (centre mode 0).
    void centerFromReadback(FrameRecord& record);

    /// The centre below the camera of the previous frame's view (centre mode 2), and the camera's
    /// height above the zero height as the distance.
    void centerBelowCamera(FrameRecord& record);

    /// Stores a centre in world units: into the record, and in degrees into `center`. `x` and `y`
    /// come from the previous frame's record, in the world units of that frame's world scale:
    /// they are carried into this frame's scale first, so that a host whose world scale follows
    /// its camera (metres per degree of longitude at the camera's latitude) keeps the centre on
    /// the same ground when the scale changes between frames.
    void setCenter(FrameRecord& record, double x, double y);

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

    glm::dvec3 center{0.0, 0.0, 0.0}; ///< longitude and latitude in degrees, and a third value
    TerrainMetrics metrics;
    uint64_t baseLevelIncomplete = 1;                 ///< tile regions of baseLevel without data at its last write
    std::vector<uint64_t> baseImageryLevelIncomplete; ///< the same per imagery layer, grown with 1
    uint64_t maxLevel = 0;                            ///< finest active elevation level of the last pre-render
    bool requiresRedraw = false;
    bool initialized = false;
    float nearestSample = 0.0f; ///< last value of terrainGetNearestSample
    bool firstFrame = true;
    /// The last centre of centre mode 0 came from a read-back (not carried along, not another
    /// mode's): the next may be bounded by it.
    bool lastCenterReadBack = false;
    /// The world scale of the last pre-render, in which previousRecord's world positions are
    /// given; 0 before the first.
    double previousScaleX = 0.0, previousScaleY = 0.0;

    /// Answers the host's height and imagery queries; the one member used from any thread (posting).
    ClipmapQueryHandler queryHandler;

    uint64_t activeLevel = 0; ///< the result of the last pre-render, for the passes
    bool queryHandlerStarted = false;

    CoarsestPreload coarsestPreload;                    ///< the pins of the coarsest tiles, given back with the levels
    BaseLevelSweep baseLevelSweep;                      ///< the bands of baseLevel written while it is incomplete
    std::vector<BaseLevelSweep> baseImageryLevelSweeps; ///< the same per imagery layer, grown on demand

    ClipmapDebugOverlay debugOverlay; ///< the debug overlays' device objects, made on this terrain's device
};
} // namespace Varn
