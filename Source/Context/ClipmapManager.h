#pragma once

#include "Clipmap/BaseLevelSweep.h"
#include "Clipmap/CoarsestPreload.h"

#include <Varn/ClipmapLevel.h>
#include <Varn/RasterLevel.h>
#include <array>
#include <cstdint>
#include <glm/vec3.hpp>
#include <vector>

namespace Varn
{
class ClipmapDepthQuery;
class ClipmapRenderer;
class ClipmapUpdater;
class LevelStacks;
class NormalUpdater;
class RasterSource;
class RasterSourceSubscription;
struct ClipmapParameters;
struct FrameRecord;
struct GeometryConstants;
struct RenderOptions;
struct UpdateOptions;
struct WorldOptions;

/// The frame's level work of one terrain: it finds the clipmap centre and the finest active
/// elevation level (with hysteresis against the last frame's), places the levels around the
/// centre, preloads the coarsest tiles, requests the tiles of the active levels and writes the
/// strips their movement exposed, and keeps the base levels written while they are incomplete. It
/// owns the state all of this carries from frame to frame; the level stacks, the updaters and the
/// options are the terrain context's, which holds one manager. Render thread only.
class ClipmapManager
{
public:
    /// The context's parts the level work reads and writes; every one outlives the manager.
    struct Parts
    {
        const WorldOptions& world;
        const UpdateOptions& updateOptions; ///< follow-camera flag and the world-options-changed byte
        const RenderOptions& renderOptions; ///< the level bias of the active level
        const FrameRecord& previousRecord;  ///< the host's record at the last post-render
        const GeometryConstants& constants; ///< of the meshes' clipmap size
        LevelStacks& levels;
        ClipmapUpdater& updater;
        NormalUpdater& normalUpdater;
        const ClipmapRenderer& renderer; ///< whose depth target 0 the read-back centre search reads
        ClipmapDepthQuery& depthQuery;   ///< the read-back centre search (centre mode 0)
        RasterSourceSubscription& heightSubscription;
        std::vector<RasterSourceSubscription>& imagerySubscriptions; ///< one per imagery layer
    };

    explicit ClipmapManager(const Parts& contextParts) : parts(contextParts) {}
    ClipmapManager(const ClipmapManager&) = delete;
    ClipmapManager& operator=(const ClipmapManager&) = delete;

    // --- Level stacks -------------------------------------------------------------------------

    /// Builds every level stack and its textures from the subscriptions and `parameters`
    /// (LevelStacks::initialize), after giving back the pins taken for the old levels.
    void initializeLevels(const ClipmapParameters& parameters);

    /// Releases every level texture and empties the stacks (LevelStacks::release), and gives back
    /// the pins of the coarsest-tile preload.
    void releaseLevels();

    /// Gives back the pins of the coarsest-tile preload only.
    void releasePreload() { coarsestPreload.releaseAll(); }

    /// Marks every level for a complete rewrite after `source` was invalidated; with `clear`, the
    /// textures of that source's levels (and their normal maps) are cleared first. Called under
    /// the source's cache lock.
    void resetLevels(const RasterSource* source, bool clear);

    /// Pins and requests the tiles of the coarsest elevation raster level and of the imagery under
    /// the same ground, within the preload's bounds (CoarsestPreload::bound).
    void preloadCoarsestTiles();

    // --- The frame ----------------------------------------------------------------------------

    /// The level work of a pre-render on levels that exist: the updater's frame states, the centre
    /// and active level, the placement, the loaded tiles, the requests and the level and base
    /// level writes. True when loaded tiles were written (the host should draw again).
    bool updateFrame(FrameRecord& record);

    /// Finds the clipmap centre and the finest active elevation level of the frame (with
    /// hysteresis against the last frame's, which it replaces) and writes the centre and distance
    /// into `record`. Returns the active level; 0, and nothing changed, without levels.
    uint64_t calculateCenterAndActiveLevel(FrameRecord& record);

    /// Gives every level its current extent around the centre, its trim flags and its texture
    /// origin; the inactive finer levels included (LevelPlacement::placeLevels).
    void placeLevels();

    /// Requests the tiles of the active levels and of the base levels.
    void requestActiveTiles();

    /// Writes the strips the active levels' movement exposed; inactive levels and disabled layers
    /// are marked for a full rewrite.
    void updateLevels(FrameRecord& record);

    /// Writes the base levels while they are incomplete or after a rebuild: whole while they
    /// have at most BaseLevelSweep::MaxTiles tiles, otherwise one band of them per frame.
    void updateBaseLevels(FrameRecord& record);

    // --- State --------------------------------------------------------------------------------

    /// The finest active elevation level of the last pre-render with levels: what the passes draw
    /// to and what the next frame's hysteresis starts from.
    uint64_t getActiveLevel() const { return activeLevel; }
    /// The clipmap centre: longitude and latitude in degrees, and a third value.
    const glm::dvec3& getCenter() const { return center; }
    /// True until the first centre search, which starts at the origin and the farthest distance.
    bool isFirstFrame() const { return firstFrame; }
    /// Tile regions of the base level without data at its last write.
    uint64_t getBaseLevelIncomplete() const { return baseLevelIncomplete; }
    /// The same per imagery layer, grown with 1.
    const std::vector<uint64_t>& getBaseImageryLevelIncomplete() const { return baseImageryLevelIncomplete; }
    /// The pins of the coarsest tiles.
    const CoarsestPreload& getCoarsestPreload() const { return coarsestPreload; }

    /// Start a frame from a given state, as if earlier frames had left it: the level the
    /// hysteresis starts from, the centre in degrees, and whether the first frame is still to come.
    void setActiveLevel(uint64_t level) { activeLevel = level; }
    void setCenter(const glm::dvec3& degrees) { center = degrees; }
    void setFirstFrame(bool first) { firstFrame = first; }
    /// The world scale the previous frame's record was given in.
    void setPreviousWorldScale(double scaleX, double scaleY)
    {
        previousScaleX = scaleX;
        previousScaleY = scaleY;
    }

private:
    /// The band a base level's write took this frame and its tile regions without data.
    struct BaseBandWrite
    {
        Extent extent;
        uint64_t missing = 0;
    };

    /// Requests and pins the tiles of a level's raster level under `extent`, at most the bounded
    /// part of it, with a warning when the bound cuts it.
    void preloadBounded(ClipmapLevel& level, const Extent& extent);

    /// Writes the strips one level's movement exposed (all of it after a rebuild or a jump) and,
    /// with `withNormals`, their normals.
    void updateLevel(FrameRecord& record, ClipmapLevel& level, bool withNormals);

    /// The sweep of imagery layer `layer`'s base level, grown on demand.
    BaseLevelSweep& baseImageryLevelSweep(size_t layer);

    /// Writes this frame's band of a base level (the first band after a rebuild or a reset), with
    /// `requestBand` asking for its tiles first and with the normals of `normalLevel` when given,
    /// and moves `sweep` on; `incomplete` becomes the level's count of regions still to write.
    BaseBandWrite writeBaseBand(FrameRecord& record, ClipmapLevel& base, BaseLevelSweep& sweep, uint64_t& incomplete,
                                bool requestBand, ClipmapLevel* normalLevel);

    /// The centre from the depth read back after the previous frame (centre mode 0).
    void centerFromReadback(FrameRecord& record);

    /// Moves the centre onto the nearest post of `level` (a still camera's read-back centre).
    void snapCenterToPosts(FrameRecord& record, const RasterLevel& level);

    /// The centre below the camera of the previous frame's view (centre mode 2), and the camera's
    /// height above the zero height as the distance.
    void centerBelowCamera(FrameRecord& record);

    /// True when the camera stands where it stood in the previous frame and looks the same way.
    bool cameraStill(const FrameRecord& record) const;

    /// True when the camera moved since the previous frame farther than the distance of the
    /// ground that frame found nearest: what the previous frame saw says nothing of this view.
    bool cameraJumped(const FrameRecord& record) const;

    /// The centre of a jump: the previous centre moved by the camera's displacement.
    void centerAfterJump(FrameRecord& record);

    /// This frame's camera in the world units of the previous frame's world scale.
    std::array<double, 2> cameraInPreviousScale(const FrameRecord& record) const;

    /// Stores a centre in world units: into the record, and in degrees into `center`. `x` and `y`
    /// come from the previous frame's record, in the world units of that frame's world scale:
    /// they are carried into this frame's scale first, so that a host whose world scale follows
    /// its camera (metres per degree of longitude at the camera's latitude) keeps the centre on
    /// the same ground when the scale changes between frames.
    void storeCenter(FrameRecord& record, double x, double y);

    Parts parts;

    glm::dvec3 center{0.0, 0.0, 0.0}; ///< longitude and latitude in degrees, and a third value
    uint64_t activeLevel = 0;         ///< finest active elevation level of the last pre-render with levels
    bool firstFrame = true;
    /// The last centre of centre mode 0 came from a read-back (not carried along, not another
    /// mode's): the next may be bounded by it.
    bool lastCenterReadBack = false;
    /// The world scale of the last frame, in which previousRecord's world positions are given;
    /// 0 before the first.
    double previousScaleX = 0.0, previousScaleY = 0.0;

    uint64_t baseLevelIncomplete = 1;                 ///< tile regions of baseLevel without data at its last write
    std::vector<uint64_t> baseImageryLevelIncomplete; ///< the same per imagery layer, grown with 1

    CoarsestPreload coarsestPreload;                    ///< the pins of the coarsest tiles, given back with the levels
    BaseLevelSweep baseLevelSweep;                      ///< the bands of baseLevel written while it is incomplete
    std::vector<BaseLevelSweep> baseImageryLevelSweeps; ///< the same per imagery layer, grown on demand
};
} // namespace Varn
