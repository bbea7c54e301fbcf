#pragma once

#include "HostCamera.h"
#include "LevelSnapshot.h"
#include "Loading/ImageryDetail.h"
#include "Loading/LoaderPool.h"
#include "Loading/SourceSet.h"
#include "TerrainView.h"
#include "TileBudget.h"

#include <Varn/Rendering/GraphicsDevice.h>
#include <Varn/Terrain.h>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace Varn::Host
{
/// How a TerrainSession sets up its terrain and its view.
struct SessionSettings
{
    uint64_t clipmapSize = 255;    ///< posts per side of a level
    unsigned loaderThreads = 0;    ///< 0: one per processor
    CameraPosition camera;         ///< where the camera stands
    CameraOrientation orientation; ///< where it looks; straight down by default
    float heightScale = 1.0f;      ///< elevations are multiplied by it
    int viewportWidth = 1280;      ///< pixels of the host's frame targets
    int viewportHeight = 720;
    uint64_t tileBudget = 2; ///< loaded-tile notices the terrain takes per source and frame
    /// With a value above tileBudget: the budget follows the frame times (TileBudget), from
    /// tileBudget up to this many notices.
    uint64_t maximumTileBudget = 0;
    bool render = false;         ///< draw the terrain every frame (TerrainView) between pre- and post-render
    int samples = 1;             ///< with render: samples per pixel of the colour (multisampling above 1)
    double hazeVisibility = 0;   ///< with render: metres of visibility in the haze (Atmosphere); 0 no haze
    RenderOptions renderOptions; ///< given to the terrain when it renders
    bool wireframe = false;      ///< draw the terrain's triangles as lines
    bool ocean = false;          ///< with render: the ocean over ground below sea level, every frame
    OceanOptions oceanOptions;   ///< given to the terrain when it draws the ocean
    /// How the terrain finds its centre: 0 the ground nearest the camera in the depth read back
    /// (needs the depth pass: rendering sessions), 2 the point below the camera.
    int32_t centerMode = 2;
    /// Adopt the OpenGL context current on the creating thread (a window's) instead of making a
    /// headless one.
    bool adoptCurrentContext = false;
    /// Every this many frames (0: never) the session invalidates, as a host whose data changes
    /// does, the tile of each source under the camera on the active level, and every fourth
    /// time each source whole; the loaders then read the tiles again.
    int invalidateEvery = 0;
    /// The first frame waits (at most StartWait) for the coarsest tiles the terrain preloads, so
    /// that the first picture a user sees shows the coarsest levels rather than only sky.
    bool startWithCoarsestTiles = false;
    static constexpr std::chrono::milliseconds StartWait{10000};

    /// A tile budget that writes about as many texels per frame as two 256-post tiles, whatever
    /// the tile size. A fixed count of notices would let small tiles arrive far faster than the
    /// terrain takes their notices (2-post tiles: 16384 times more tiles for the same ground), so
    /// the notices would pile up and the frames never settle although every tile had arrived.
    static uint64_t tileBudgetFor(int tilePosts);

    /// The most a budget that follows the frame times grows to: as many texels as 64 tiles of 256
    /// posts, which fill a jump's view in a few frames while frames that apply them stay quick.
    static uint64_t maximumTileBudgetFor(int tilePosts) { return 32 * tileBudgetFor(tilePosts); }
};

/// One terrain driven by the host as an engine drives it: a headless OpenGL device, a terrain
/// context configured through the C interface, the sources registered with the host's registry
/// and read by a loader pool of its own, and frames of update, pre-render and post-render.
///
/// The thread that creates the session is the device's render thread: every member is called on
/// it. Destruction (or shutdown) stops the loaders, disposes of the sources, destroys the terrain
/// and then the device, in that order.
class TerrainSession
{
public:
    /// Creates the device and the terrain and registers the sources. Throws HostError when no
    /// OpenGL device can be had or the terrain cannot take the sources.
    TerrainSession(const SourceSet& sources, const SessionSettings& settings);
    ~TerrainSession();
    TerrainSession(const TerrainSession&) = delete;
    TerrainSession& operator=(const TerrainSession&) = delete;

    /// One frame: update, pre-render, the passes when rendering, and post-render. Returns the
    /// finest active elevation level.
    uint64_t runFrame();

    /// A frame without a view: update and post-render only. The levels are built and kept, tiles
    /// arrive, and nothing is placed or drawn: for commands that ask the terrain rather than look
    /// at it (queries).
    void runQuietFrame();

    /// The terrain, for commands that call the module between frames. Render thread.
    Terrain* getTerrain() const { return terrain; }

    /// True after a frame that applied no loaded tile and asked for none, when no request was out
    /// before it, and whose levels were placed for its own camera: every tile the active levels
    /// need has arrived and been written. The terrain finds a frame's centre from the record of
    /// the frame before (the camera below it, or the depth it drew), so the first frame after the
    /// camera moved is still placed around the last camera's centre and never counts; with the
    /// read-back centre the frame before must also have been quiet and drawn from this camera.
    /// The frame's centre and finest active level must be those of the frame before, so that
    /// the picture would not change in the next frame either.
    bool isSettled() const { return settled; }

    /// With `on`, rendering frames draw the picture only when they settle (isSettled after
    /// them) or after askForPicture; the others run the terrain's depth pass alone, which the
    /// centre search of the next frame reads. For a host that keeps the settled picture and no
    /// other: the frames before it cost a fraction of a picture's passes, and the settled one is
    /// drawn exactly as it would have been. Off by default: every frame draws the picture.
    void setPictureOnlySettled(bool on) { pictureOnlySettled = on; }
    /// The next frame draws the picture whether it settles or not (the last frame a host runs).
    void askForPicture() { pictureAsked = true; }
    /// Frames that drew the picture so far.
    int getPictureCount() const { return pictures; }

    /// After a frame that applied nothing while tiles are still being read, waits until a tile
    /// arrives or `timeout` passes, so that frames are not spent on nothing. Never after the
    /// first frame.
    void waitForTiles(std::chrono::milliseconds timeout);
    /// As waitForTiles, but after any frame while tiles are being read, and until every tile
    /// asked for has arrived or `timeout` passes: for a host that shows no frame before the
    /// settled one, so that one frame takes all that one round of requests brings.
    void waitForEveryTile(std::chrono::milliseconds timeout);

    /// Reads back every active elevation and imagery level and the base levels.
    std::vector<LevelSnapshot> readLevels();

    /// Frames run so far.
    int getFrameCount() const { return frames; }
    /// Finest active elevation level of the last frame, and the number of elevation levels.
    uint64_t getActiveLevel() const { return activeLevel; }
    uint64_t getLevelCount() const;
    /// The loaded-tile notices the next frame lets the terrain take per source.
    uint64_t getTileBudget() const { return record.tileBudget; }
    /// The terrain's metrics after the last frame.
    const TerrainMetrics& getMetrics() const { return metrics; }
    /// The clipmap parameters the session gave the terrain.
    const ClipmapParameters& getParameters() const { return parameters; }
    /// Gives the terrain new clipmap parameters (it rebuilds its levels at the next update).
    void setParameters(const ClipmapParameters& changed);
    /// What each imagery layer's detail is and why, in layer order.
    const std::vector<ImageryDetailChoice>& getImageryDetails() const { return imageryDetails; }
    /// The largest texture bytes each source held at a post-render: elevation, then imagery.
    const std::vector<uint64_t>& getPeakSourceBytes() const { return peakSourceBytes; }
    /// The loader threads' work so far.
    LoaderPool::Statistics getLoading() const { return pool->getStatistics(); }
    unsigned getLoaderThreadCount() const { return pool->getThreadCount(); }

    /// The world options the terrain was given: its world units per degree, for positions the
    /// host hands it (queries).
    const WorldOptions& getWorldOptions() const { return world; }
    /// The camera of the next frames; its viewport must keep the session's size.
    ///
    /// The terrain's world scale is the camera's (HostCamera::getWorldOptions: metres per degree
    /// of longitude at the camera's latitude): when the new camera's scale differs from the one
    /// the terrain has, the terrain is given world options again, so that a camera that changes
    /// latitude sees the ground where a camera placed there from the start sees it. Only normal
    /// maps are recomputed for it; the levels stay.
    void setCamera(const HostCamera& newCamera);
    const HostCamera& getCamera() const { return camera; }
    /// The picture when rendering, else null.
    TerrainView* getView() { return view.get(); }
    /// The device, for the host's own look at the terrain's textures.
    IGraphicsDevice* getDevice() { return device.get(); }
    const FrameRecord& getRecord() const { return record; }
    /// Draws the next frames' triangles as lines, or filled.
    void setWireframe(bool wireframe) { record.wireframe = wireframe ? 1 : 0; }
    /// The ray pick id of the next frames' depth pass: -1 the main view's depth (and the centre
    /// search's), 0 and up a target of the host's own at the viewport size.
    void setRayPickId(int32_t id) { record.rayPickId = id; }
    /// A tile whose read failed: the source's place (0 elevation, then the imagery layers from 1),
    /// the raster level and the tile.
    struct FailedTile
    {
        size_t source = 0;
        int32_t level = 0, x = 0, y = 0;
    };
    std::vector<FailedTile> getFailedTiles() const;

    /// Stops the loader threads, cancelling what is queued, then disposes of the sources,
    /// destroys the terrain and the device. Calling it again does nothing.
    void shutdown();

private:
    void createFrameTargets();
    /// The invalidations of SessionSettings::invalidateEvery due after this frame.
    void invalidateSources();

    HostCamera camera;
    WorldOptions
        world; ///< what the terrain was last given: the camera's scale, the settings' height scale and centre mode
    std::vector<std::shared_ptr<TileSource>> sources; // elevation, then imagery
    std::vector<uint64_t> sourceIds;
    std::unique_ptr<IGraphicsDevice> device;
    std::shared_ptr<LoaderPool> pool;
    Terrain* terrain = nullptr;
    FrameRecord record; // kept across frames: the terrain writes into it and reads it back
    TextureHandle colorTexture = InvalidHandle;
    std::unique_ptr<TerrainView> view;

    int frames = 0;
    uint64_t activeLevel = 0;
    bool settled = false;
    bool lastFrameApplied = false;
    bool previousFrameQuiet = false;     ///< the last frame applied no tile and asked for none
    bool pictureOnlySettled = false;     ///< setPictureOnlySettled
    bool pictureAsked = false;           ///< askForPicture, for the next frame
    bool pictureDrawn = false;           ///< the last frame drew the picture
    int pictures = 0;                    ///< frames that drew the picture
    int framesAtCamera = 0;              ///< frames run in a row with the camera of the last one
    std::array<double, 35> lastCamera{}; ///< the last frame's world position, view and projection
    int32_t centerMode = 2;              ///< the settings'
    int invalidateEvery = 0;             ///< the settings'
    bool startWithCoarsestTiles = false; ///< the settings'
    TileBudget tileBudget;               ///< the record's budget of the next frame
    bool adaptiveTileBudget = false;     ///< the settings ask the budget to follow the frame times
    uint64_t completedBeforeFrame = 0;
    TerrainMetrics metrics;
    std::vector<uint64_t> peakSourceBytes;
    std::vector<ImageryDetailChoice> imageryDetails;
    ClipmapParameters parameters;
};
} // namespace Varn::Host
