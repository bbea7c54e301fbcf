#pragma once

// The C interface of the terrain module: every record that crosses it and the 31 exported
// functions. Records are little-endian with natural alignment; the static_asserts below fix
// every offset. A record whose size is not a multiple of its alignment (RenderOptions,
// OceanOptions, RasterTileLoadData) is read only up to its documented size.
//
// Conventions of every record and export (README.md, "Conventions", says the same at length):
// - Geodetic: longitude and latitude in degrees (doubles); x runs west to east, y south to north.
//   Post and tile indices count from the south-west corner, levels from the coarsest (0).
// - World space: the host's absolute coordinates: x = longitude * WorldOptions::scaleX,
//   y = latitude * scaleY, z = height * heightScale ("world units"; a host that wants metres
//   chooses scales of metres per degree).
// - Render space: world space less the render offset, which is FrameRecord::cameraPosition minus
//   FrameRecord::renderCameraPosition; the host effects need the offset's z to be 0. The view,
//   projection and culling planes are in render space, and so are ray pick results.
// - Heights as the host delivers them ("source units", metres for a DEM) are what queries
//   answer; bounds, picks and the drawn surface carry heightScale.
// - Matrices: 4 x 4 floats, column by column; projections map depth to 0 (near) .. 1 (far), or
//   1 .. 0 with FrameRecord::reverseDepth; x right, y up in normalised device coordinates.
// - Rows: texel row 0 of a tile and of a level texture is the southern row.
// - Booleans passed in are bytes: 0 is false, anything else true. Exports that are handed an
//   invalid argument (a null pointer, a negative count, a refused value) log one error on the
//   "Terrain" log (or the log the text names) and do nothing; they never throw. The standard
//   library's own system errors (a mutex that cannot be locked) are the only exceptions that
//   may leave an export.
// - Callbacks are plain C function pointers without a user-data pointer: a host reaches its own
//   state through a process-wide object keyed by the source id (TileLoadClosure::sourceId) or
//   the query id (QueryResult::id), as examples/minimal-client does.
// - Process-wide: the raster source registry (source ids), the log sink (Log::setSink) and the
//   clock (Clock::setCurrent) are one for the whole process, shared by every terrain.

#include <Varn/Export.h>
#include <Varn/Rendering/GraphicsDevice.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace Varn
{
class Terrain;

/// How the world is scaled and how the clipmap centre is found (terrainSetWorldOptions, copied
/// whole; a change recomputes the normal maps of the levels updated next).
struct WorldOptions
{
    /// Drawn, culled, bounded and picked heights are the source's heights times this (1: as
    /// delivered). Queries answer the source's heights without it.
    float heightScale = 1.0f;
    uint8_t padding0[4] = {};
    double scaleX = 1.0;        ///< world units per degree of longitude (> 0); 1: world x is degrees
    double scaleY = 1.0;        ///< world units per degree of latitude (> 0); 1: world y is degrees
    double shadingScale0 = 1.0; ///< only copied into GlobalParameters::shadingScale.x for the host's effects
    double shadingScale1 = 1.0; ///< only copied into GlobalParameters::shadingScale.y
    uint8_t shadingFlag = 0;    ///< only copied into GlobalParameters::worldShadingFlag, as 0 or 1
    uint8_t padding1[3] = {};
    /// How each pre-render finds the clipmap centre and the distance that picks the finest active
    /// level. 2: the point below the camera of the previous frame's record, and its height above
    /// world z = 0; needs no read-back. 0: the ground nearest the camera among samples of the
    /// depth the previous frame's depth pass drew (ray pick id 0) and terrainPostRender read back;
    /// a view that shows no ground gets the coarsest level. Any other value: the centre stays.
    int32_t centerMode = 2;
};

/// How the clipmap follows the camera (terrainSetUpdateOptions).
struct UpdateOptions
{
    /// 0 freezes the clipmap: the centre is not recomputed, and the pre-render and passes cull with
    /// the culling camera and planes of the last record taken before the freeze (a debugging aid).
    uint8_t followCamera = 1;
    uint8_t reserved = 1; ///< stored, not read
    /// Non-zero: the next pre-render recomputes the whole normal maps of the levels it updates, as
    /// after terrainSetWorldOptions (copied into that flag; 0 clears a pending recomputation).
    uint8_t markWorldOptionsChanged = 0;
};

/// Shading and drawing switches (terrainSetRenderOptions, copied whole). 42 bytes are read. The
/// module gives the shading fields no meaning: it copies them into the host effects' blocks, and
/// Host/Effects/README.md says what the installed effects make of them.
struct RenderOptions
{
    uint8_t shadingFlag0 = 1; ///< RenderParameters::shadingEnabled, as 0 or 1 (host effects: Lambert shading on)
    uint8_t shadingFlag1 = 0; ///< RenderParameters::imageryHidden, as 0 or 1 (host effects: no imagery)
    /// LevelParameters::morphEnabled of clipmap levels, as 0 or 1: blend towards the coarser level.
    uint8_t levelFlag = 1;
    uint8_t levelColoring = 0; ///< draw each level in its debug colour instead of the terrain colour
    /// Copied bit for bit into RenderParameters::shadingValues; host effects: xyz the direction
    /// towards the sun in world axes, w the sunlight's share of the light (0..1).
    float shadingValues[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    float terrainColor[4] = {0.4f, 0.5f, 0.4f, 1.0f}; ///< linear RGBA under the imagery (LevelRenderParameters)
    /// Added to the computed finest active level before it is rounded down: +1 shows one level
    /// finer at the same distance, -1 one coarser.
    float levelBias = 0.0f;
    uint8_t imageryMipmaps = 0; ///< regenerate imagery mip levels before each colour or depth pass
    uint8_t blockCulling = 1;   ///< 1: draw only blocks inside the culling planes; 0: every block
};

/// Debug overlay switches (terrainSetDebugOptions). Overlays are drawn by terrainPostRender into
/// the record's colour target, in tiles from its top-left corner.
struct DebugOptions
{
    uint8_t showDepthTargets = 0;    ///< overlay of the depth targets and the depth query texture
    uint8_t showElevationLevels = 0; ///< overlay of the elevation level textures
    uint8_t showImageryLevels = 0;   ///< overlay of imagery layer 0's level textures
    uint8_t padding = 0;
    float tileWidth = 256.0f;  ///< overlay tile width in pixels (truncated)
    float tileHeight = 256.0f; ///< overlay tile height in pixels (truncated)
};

/// Clipmap size, imagery matching and normal maps (terrainSetParameters, copied whole; the next
/// terrainUpdate rebuilds the meshes and the levels).
struct ClipmapParameters
{
    static constexpr int MaxImageryLayers = 16; ///< room in the arrays; the terrain draws at most 4 layers

    /// Posts per side n of an elevation level: 4m - 1 for m from 2 to 256 (7, 11, ..., 1023); any
    /// other value refuses the whole record with an error and keeps the previous parameters.
    uint64_t clipmapSize = 255;
    /// Per imagery layer: imagery posts wanted per elevation post along each axis. Imagery level j
    /// is the coarsest imagery raster level whose spacing is at most elevation level j's spacing /
    /// this (the finest when none is). 1 for imagery of the elevation's own pyramid; 0, the
    /// default, matches every elevation level with the coarsest imagery level.
    double imageryResolution[MaxImageryLayers] = {};
    /// Per imagery layer: raster levels finer than the matched one (not for level 0; ignored when
    /// that level does not exist).
    int64_t imageryLevelOffset[MaxImageryLayers] = {};
    uint8_t normalMaps = 0; ///< non-zero: every elevation level gets a normal map (format 44), bound as normalTexture
    uint8_t padding[7] = {};
};

/// What the module binds into the host's terrain effects (terrainGetEffectParameters): build the
/// effects with IMAGERY_LAYERS = imageryLayers and NORMAL_MAPS = normalMaps.
struct EffectParameters
{
    /// 1: the two values below changed since the last call (sources set again, normal maps
    /// switched). A depth pass that takes up new effects clears it too, so compare the values
    /// with those your effects were built for instead of relying on it.
    uint8_t changed = 0;
    uint8_t padding0[3] = {};
    int32_t four = 4;          ///< always 4; the module gives it no meaning
    int32_t imageryLayers = 0; ///< imagery layers bound (0 to 4): the imagery sources of terrainSetRasterSources
    uint8_t normalMaps = 0;    ///< 1: normal maps are bound (ClipmapParameters::normalMaps)
    uint8_t padding1[3] = {};
};

/// Counters of a context (terrainGetTerrainMetrics).
struct TerrainMetrics
{
    static constexpr int MaxImagerySources = 7;

    uint64_t frames = 0;            ///< post-renders that found elevation levels
    uint64_t levelTextureBytes = 0; ///< bytes of all level textures now (width * height * bytes per texel)
    uint64_t reserved[8] = {};      ///< always 0
    /// Tile texture bytes the elevation source holds at the call (its cache, shared by every
    /// terrain that uses the source, within its memoryBudget); 0 without a source.
    uint64_t elevationSourceBytes = 0;
    uint64_t imagerySourceBytes[MaxImagerySources] = {}; ///< the same for imagery layers 0 to 3 (4 to 6 stay 0)
};

/// A callable that the passes call with the bound effect handle; 64 bytes of the frame record.
/// It is a std::function<void(EffectHandle)> followed by reserved bytes up to 64, so the host and
/// the module must be built with the same C++ standard library. Copying the record copies the
/// callable. The passes never call an empty one and never let an exception out of one: a pass
/// whose required callback is empty, or whose callback throws, logs one error naming the pass and
/// is skipped (see FrameRecord::terrainEffectCallback and oceanEffectCallback).
struct alignas(8) EffectCallback
{
    std::function<void(EffectHandle)> function;
    uint8_t reserved[64 - sizeof(std::function<void(EffectHandle)>)] = {};

    EffectCallback() = default;
    template <typename Callable>
    requires(!std::is_same_v<std::decay_t<Callable>, EffectCallback>) EffectCallback(Callable callable)
        : function(std::move(callable))
    {
    }

    void operator()(EffectHandle effect) const { function(effect); }
    explicit operator bool() const { return static_cast<bool>(function); }
};
static_assert(sizeof(EffectCallback) == 64);

/// The host's effects of one view (FrameRecord::viewEffects). They stay the host's: it releases
/// them, after new ones were taken up by a depth pass.
struct ViewEffects
{
    /// Terrain colour effect: a handle other than the one taken up makes the next depth pass take
    /// up this entry's colour and depth effects.
    EffectHandle colorEffect = InvalidHandle;
    EffectHandle depthEffect = InvalidHandle; ///< terrain depth effect
    EffectHandle oceanEffect = InvalidHandle; ///< ocean effect (InvalidHandle: no ocean), taken up by oceanRender
};

/// The host's per-frame, per-view record, passed to terrainPreRender, the three passes,
/// terrainPostRender and terrainReset. Each field says who fills it: "in" fields are the host's
/// and only read; "out" fields are written by the module (the host may read them) and some are
/// read back in later frames, so the host keeps one record per view alive across frames and
/// passes it again. terrainPostRender keeps a copy: the next pre-render finds the centre and,
/// with UpdateOptions::followCamera 0, the frozen culling from it, one frame behind.
struct FrameRecord
{
    IGraphicsDevice* device = nullptr;              ///< 0 in: the device the terrain is bound to
    IContext* context = nullptr;                    ///< 8 in: everything of the frame is drawn on it
    RenderTargetHandle colorTarget = InvalidHandle; ///< 16 in: bound again with depthStencilTarget after each pass
    DepthStencilTargetHandle depthStencilTarget = InvalidHandle; ///< 24 in: the colour pass tests and writes it
    /// 32 in: 0 normal; 1 a reduced pass (a reflection, say): the passes draw the active level
    /// minus 2 when it is above 2, the ocean draws nothing and the depth pass draws only ray picks.
    int32_t passKind = 0;
    /// 36 in: x, y, width, height in pixels of the colour pass; ray pick targets take its size.
    uint16_t viewport[4] = {0, 0, 0, 0};
    uint8_t wireframe = 0; ///< 44 in: draw triangle edges only
    uint8_t padding0[3] = {};
    /// 48 in: loaded-tile notices each source's subscription gives per pre-render (the tiles
    /// drawn into the level textures per frame and source); 0 takes none.
    uint64_t tileBudget = 2;
    double cameraPosition[3] = {0, 0, 0}; ///< 56 in: the camera in world space (x, y, z)
    /// 80 out: the clipmap centre in world units (x, y) found by this pre-render; z is 0.
    double clipmapCenter[3] = {0, 0, 0};
    /// 104 out: centre mode 0: the nearest ground sample, render space of the previous frame.
    float nearestHit[3] = {0, 0, 0};
    uint8_t padding1[4] = {};
    double readbackCamera[3] = {0, 0, 0};   ///< 120 out: centre mode 0: bookkeeping of the last read-back (world)
    double cameraAtReadback[3] = {0, 0, 0}; ///< 144 out: centre mode 0: bookkeeping of the last read-back (world)
    /// 168 out: distance in world units from the camera to the ground (mode 0) or to z = 0 (mode 2)
    /// that chose the finest active level.
    float cameraDistance = 0;
    uint8_t reserved = 0; ///< 172: not read
    uint8_t padding2[3] = {};
    /// 176 in: the camera in render space. Render space = world space - (cameraPosition -
    /// renderCameraPosition); keep z equal to cameraPosition's z (render offset z = 0), which the
    /// host effects and the culling boxes assume. (0, 0, camera z) keeps render coordinates small.
    double renderCameraPosition[3] = {0, 0, 0};
    /// 200 in: view matrix, render space to eye space, column by column; the module reads the
    /// camera's position from its inverse (centre mode 2).
    float viewMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    /// 264 in: projection, eye space to clip space, depth 0 (near) to 1 (far). The module reads
    /// element 5 (cot of half the vertical field of view) and element 15 (1: orthographic, whose
    /// view width is then the distances of culling planes 0 and 1 added).
    float projectionMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float hostMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; ///< 328: the host's own; not read
    /// 392 in: the camera in world space the culling planes were made for (normally
    /// cameraPosition); the culling boxes are placed relative to it.
    double cullingCameraPosition[3] = {0, 0, 0};
    /// 416 in: the six planes of the view frustum in render space, each (normal x, y, z, distance)
    /// with the normal pointing out of the frustum: a point p is inside when dot(normal, p) <=
    /// distance, and a block outside any plane is not drawn. The order is left, right, bottom, top,
    /// near, far (the order matters only to orthographic projections). The all-zero default culls
    /// nothing. Planes with inward normals (dot >= -distance) cull nearly everything, silently.
    float cullingPlanes[6][4] = {};
    /// 512 in: selects the view's effects and per-view bindings (views are independent; keep it small).
    uint64_t viewIndex = 0;
    uint8_t oceanStateFlag = 0; ///< 520 in: non-zero: the ocean pass leaves blend and depth states to the host
    uint8_t padding3[7] = {};
    /// 528 in, required: called right after each terrain pass binds the view's colour or depth
    /// effect, to set what no parameter block carries (the host effects: "viewProjection"). An
    /// empty one, or one that throws, skips the pass with one logged error naming it.
    EffectCallback terrainEffectCallback;
    uint8_t secondaryView = 0;  ///< 592 in: depth-biased colour and ocean passes; in the previous record, no depth-only
                                ///< pass and no centre search
    uint8_t oceanRequested = 0; ///< 593 in: the first pre-render that sees it set turns the ocean on for good
    uint8_t reverseDepth = 0;   ///< 594 in: depth runs 1 (near) to 0 (far): the module's states and clears follow
    uint8_t padding4[5] = {};
    /// 600 in, optional: called right after the ocean pass binds the ocean effect (the host
    /// effects need "viewProjection" and "cameraRenderPosition"). One that throws skips the pass
    /// with one logged error.
    EffectCallback oceanEffectCallback;
    /// 664 in: the depth pass's target. -1: the normal depth pass, which draws the 512 x 512 depth
    /// image of ray pick id 0 (the whole viewport; left to the colour pass with
    /// colorDepthAttachment) and the depth query; 1 to 15: a depth image of the viewport's size
    /// for that id, made at the first pass that names it.
    int32_t rayPickId = -1;
    /// 668 in: 0, the depth pass draws the 512 x 512 depth image of ray pick id 0 itself. 1 to 7:
    /// colour texture k of colorTarget (single-sample) holds the colour pass's window depth as
    /// the first of colorDepthFloats 32-bit floats per texel, the far value (1, or 0 with reverse
    /// depth) where no terrain is (Host/Effects/README.md: the colour effect's output 1). The
    /// depth pass then leaves that image undrawn, and terrainRender copies it from the
    /// viewport's rectangle of that texture as it ends, before the ocean or anything else draws
    /// there: the image of ray pick id 0, the centre search and the nearest sample's fallback at
    /// the viewport's size, in every frame with a colour pass. Not taken (the depth pass draws its
    /// own) in wireframe and secondary-view frames and while the debug overlay shows the depth
    /// targets; values above 7 (or colorDepthFloats above 4) are refused with an error.
    uint8_t colorDepthAttachment = 0;
    /// 669 in: 32-bit floats per texel of that texture, 1 to 4; 0 is taken as 1.
    uint8_t colorDepthFloats = 0;
    uint8_t padding5[2] = {};
    /// 672 in/out: per view index, the host's effects; the passes grow the list to viewIndex + 4
    /// entries when it is shorter (so both sides must use the same standard library).
    std::vector<ViewEffects> viewEffects;
};

/// A tile's data handed back by the host with tileLoaded. 36 bytes are read. The module copies
/// what it keeps (the texture, and the CPU copy of SourceKeepTileData) before tileLoaded
/// returns: the texels may be reused or freed then.
struct RasterTileLoadData
{
    /// The tile's texels, row 0 the southern row of posts (TileReverseRows: the northern), each
    /// row west to east. Null: the tile has no data (see TileLoadedFunction).
    const void* texels = nullptr;
    /// Texels per row: the tile's posts per row (longitudePostsPerTile), or, for the last tile of
    /// a level whose posts end inside it, exactly its posts up to the level's end. Other sizes are
    /// refused with an error.
    int32_t width = 0;
    int32_t height = 0;  ///< rows, likewise (latitudePostsPerTile)
    uint16_t format = 0; ///< Format code of the texels: the source's format, or one TileConvertToRgba converts
    uint8_t padding[2] = {};
    int32_t rowPitch = 0; ///< bytes from one row to the next; 0: packed rows (width * bytes per texel)
    uint32_t flags = 0;   ///< TileDataFlags
    float minimum = 0;    ///< elevation: the tile's smallest height in source units (TileHasRange)
    float maximum = 0;    ///< elevation: the tile's largest height (TileHasRange); ranges feed bounds and culling
};

/// Flags of RasterTileLoadData.
enum TileDataFlags : uint32_t
{
    TileHasRange = 1,        ///< minimum and maximum are valid
    TileConvertToRgba = 2,   ///< convert the texels (three-byte RGB, BGRA) to four-byte RGBA
    TileReverseRows = 4,     ///< the texels' row 0 is the northern row: stored in reverse order
    TileConvertToLinear = 8, ///< a converted tile takes format 4 (linear) instead of 78 (sRGB)
};

/// The module's record of one tile request, handed to the host's loadTile. The host reads the
/// source id (the key to its own state: callbacks carry no user data) and hands the closure back
/// to tileLoaded; the rest is the module's own. The closure is valid from loadTile until
/// tileLoaded returns; after that its address may come back with another request.
struct TileLoadClosure
{
    uint64_t sourceId = 0; ///< RasterSourceDescriptor::id of the requesting source
    void* source = nullptr;
    uint64_t epoch = 0;
    uint64_t code = 0;
    uint64_t level = 0;
    uint64_t generation = 0;
};

/// The module's completion: the host calls it exactly once per accepted request, from any thread
/// (several at once), never from inside a callback of the module. `level`, `x` and `y` are the
/// request's. `data` with null texels completes the request without data (the tile is stored
/// empty: nothing is drawn from it and it is not asked for again until invalidated); a null
/// `data` is refused with an error and leaves the tile requested.
using TileLoadedFunction = void (*)(void* closure, int32_t level, int32_t x, int32_t y, const RasterTileLoadData* data);
/// The host's loader, on the render thread with the source's cache lock held (inside
/// terrainUpdate, terrainPreRender or terrainProcessQueries): tile (level, x, y) covers posts
/// x * longitudePostsPerTile ... and y * latitudePostsPerTile ... of raster level `level`.
/// Return true to accept the request (tileLoaded follows later, from any thread) or false to
/// refuse it; a refused request, or a loader that throws (one logged error), leaves the tile
/// requested until terrainInvalidateTile or terrainInvalidateRasterSource marks it anew. Return
/// quickly: queue the request for a loader thread.
using LoadTileFunction = bool (*)(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x,
                                  int32_t y);
/// Informational: a CPU copy of `size` bytes is about to be made in the buffer object at `buffer`
/// (SourceKeepTileData). Any thread; `reserved` is null. What it throws is logged and ignored.
using DataAllocatedFunction = void (*)(void* reserved, uint64_t size, void* buffer);
/// Informational: a CPU copy of `byteCount` bytes at `bytes` is about to be freed. Any thread,
/// possibly with a cache lock held; `reserved` is null. What it throws is logged and ignored.
using DataReleasedFunction = void (*)(void* reserved, uint32_t byteCount, const void* bytes);

/// Flags of RasterSourceDescriptor.
enum RasterSourceFlags : uint32_t
{
    SourceKeepTileData = 1,  ///< keep a CPU copy of every tile: needed by queries of the source
    SourceCompressTiles = 2, ///< block-compress tile textures (BC3; formats 4 and 78; not with SourceKeepTileData)
};

/// A raster source as the host describes it (terrainSetRasterSources). Its raster levels follow
/// from it: level L (0 = coarsest, levelCount of them) has its post 0 on (west, south) and its
/// posts tileWidth / longitudePostsPerTile / 2^L degrees apart in longitude (tileHeight /
/// latitudePostsPerTile / 2^L in latitude), in tiles of longitudePostsPerTile x
/// latitudePostsPerTile posts covering ceil((east - west) / (tileWidth / 2^L)) tiles per row
/// (likewise per column). Post (i, j) of level L is at (west + i * spacing, south + j * spacing).
struct RasterSourceDescriptor
{
    const char* name = nullptr; ///< for messages; copied, may be null
    /// The process-wide registry key: every terrain naming this id shares one source, one cache
    /// and one budget. Describing a registered id differently is refused (dispose it first).
    uint64_t id = 0;
    /// Format code of the source's tiles and level textures: 45 (R32_FLOAT) for elevation (queries
    /// read only it); 78 (R8G8B8A8_UNORM_SRGB) or 4 (R8G8B8A8_UNORM) for imagery, whose tiles
    /// may also come as 3 (RGB) or 59/60 (BGRA) with TileConvertToRgba.
    uint16_t format = 0;
    uint8_t padding0[2] = {};
    /// Elevation: posts of this value (or NaN) have no data and are not drawn. Imagery: copied into
    /// the host effects' imageryNoData.
    float noData = 0;
    double west = 0;                   ///< degrees: longitude of every level's post 0
    double south = 0;                  ///< degrees: latitude of every level's post 0
    double east = 0;                   ///< degrees: the extent's eastern edge; the levels are rounded up to whole tiles
    double north = 0;                  ///< degrees: the extent's northern edge
    int32_t levelCount = 0;            ///< raster levels (>= 1); a terrain uses the 31 coarsest, one clipmap level each
    int32_t longitudePostsPerTile = 0; ///< posts per tile row (> 0), on every level
    int32_t latitudePostsPerTile = 0;  ///< posts per tile column (> 0), on every level
    uint8_t padding1[4] = {};
    double tileWidth = 0;      ///< degrees of longitude of one level-0 tile (> 0); halved per level
    double tileHeight = 0;     ///< degrees of latitude of one level-0 tile (> 0); halved per level
    uint32_t memoryBudget = 0; ///< tile texture bytes the source keeps before it evicts the least recently used
    uint32_t flags = 0;        ///< RasterSourceFlags
    LoadTileFunction loadTile = nullptr;             ///< required: a descriptor without it is refused
    DataAllocatedFunction onDataAllocated = nullptr; ///< may be null
    DataReleasedFunction onDataReleased = nullptr;   ///< may be null
};

/// A height or imagery query (terrainPostQuery). Each point is answered from the tile of the
/// wanted level that holds it, with the post at or south-west of the point (no interpolation); a
/// point within a millionth of the post spacing of a post is on that post.
struct TerrainQuery
{
    uint64_t id = 0; ///< the host's key, returned in every result (callbacks carry no user data)
    /// x, y pairs in world units (longitude * scaleX, latitude * scaleY), copied at posting.
    const double* positions = nullptr;
    int32_t valueCount = 0; ///< doubles in positions (2 per point; an odd last value is dropped; < 0 refused)
    int32_t layer = 0;      ///< 0: elevation; n: imagery layer n - 1 (a layer the terrain lacks is refused)
    /// Target clipmap level (0 = coarsest; one clipmap level per raster level of the elevation
    /// source): -1 or a level beyond the stack is its finest level; below -1 refused.
    int32_t level = -1;
    uint8_t padding[4] = {};
};

/// One progressive answer to a query. Answers come at levels 0, 1, 2, 4, 8, ... and last at the
/// target; there is no final flag: the query is done when `level` equals the target it asked
/// for (for -1: the terrain's clipmap level count - 1).
struct QueryResult
{
    uint64_t id = 0; ///< TerrainQuery::id
    /// Elevation: one double per point, the post's height in source units (without heightScale;
    /// a no-data post answers the no-data value). Imagery: R, G, B, A bytes per point (a
    /// three-byte texel answers alpha 255). A point outside the source answers 0 (one warning per
    /// query and point); one whose tile failed answers 0 too. Valid during the callback only.
    const void* results = nullptr;
    int32_t count = 0; ///< elevation: doubles (= points); imagery: bytes (= 4 x points)
    int32_t level = 0; ///< the clipmap level every point has been answered at now
};

/// Called on the render thread inside terrainProcessQueries, with no lock held; what it throws
/// is logged and the query goes on.
using QueryCallback = void (*)(const QueryResult* result);

/// Ocean colours, waves and shading (oceanSetOptions; taken up by the next terrainUpdate). 129
/// bytes are read. The module uses the wave fields (patch size, grid, peak period) to make the sea
/// and copies the rest into OceanParameters for the host's ocean effect; "host effects" says what
/// the installed effects make of them (Host/Effects/README.md).
struct OceanOptions
{
    float color0[4] = {0.15f, 0.28f, 0.35f, 0.9f};  ///< 0: OceanParameters 16; host effects: deep water, opacity
    float color1[4] = {0.1f, 0.2f, 0.3f, 0.95f};    ///< 16: OceanParameters 0; host effects: the sky reflected
    float color2[4] = {0.15f, 0.35f, 0.28f, 0.95f}; ///< 32: OceanParameters 32; host effects: shallow water, opacity
    float patchScale = 1.0f; ///< 48: tiling period P = patchSize * patchScale world units; 1: waves in true size
    /// 52: requested wave patch size, metres (> 0): the patch is the power-of-two multiple of the
    /// peak wavelength nearest it.
    float patchSize = 500.0f;
    /// 56: the wave grid is 2^gridExponent per side (1 to 12, at most the device's largest texture).
    int32_t gridExponent = 8;
    float patchScaleFactor = 2.0f; ///< 60: patchScale * this into OceanParameters 128
    float peakPeriod = 6.0f;       ///< 64: peak period of the wave spectrum, seconds (> 0)
    /// 68: OceanParameters 136; host effects: radians from +x towards +y that the waves run.
    float waveDirection = 0.0f;
    /// 72: OceanParameters 148; host effects: the water's height in source units (times heightScale).
    float seaLevel = 0.0f;
    float effectValue1 = 0.0f; ///< 76: OceanParameters 156 for the host's effect; the host effects do not read it
    float reserved = 9.13f;    ///< 80: not read
    /// 84: the peak wavelength times this into OceanParameters 140; host effects: the wave height factor.
    float waveLengthFactor = 0.1f;
    float choppiness = 2.0f;   ///< 88: OceanParameters 144; host effects: horizontal displacement per unit of height
    float effectValue0 = 0.0f; ///< 92: OceanParameters 152 for the host's effect; the host effects do not read it
    /// 96: OceanParameters 96; host effects: x the shore's fade-in depth (m), z the reflectance.
    float shading0[4] = {2.0f, 1.0f, 0.01f, 2.5f};
    /// 112: OceanParameters 112; host effects: x the depth of full deep colour (m), y the glint
    /// exponent, z the glint's strength, w the ambient share.
    float shading1[4] = {25.0f, 150.0f, 0.75f, 0.3f};
    /// 128: the ocean pass binds the imagery layers' textures (build the effect with OCEAN_IMAGERY to match).
    uint8_t bindImagery = 1;
};

/// Bytes of the records that are read from the host.
constexpr size_t WorldOptionsSize = 48;
constexpr size_t UpdateOptionsSize = 3;
constexpr size_t RenderOptionsSize = 42;
constexpr size_t DebugOptionsSize = 12;
constexpr size_t ClipmapParametersSize = 272;
constexpr size_t EffectParametersSize = 16;
constexpr size_t TerrainMetricsSize = 144;
constexpr size_t RasterSourceDescriptorSize = 120;
constexpr size_t RasterTileLoadDataSize = 36;
constexpr size_t TileLoadClosureSize = 48;
constexpr size_t TerrainQuerySize = 32;
constexpr size_t QueryResultSize = 24;
constexpr size_t OceanOptionsSize = 129;
constexpr size_t FrameRecordMinimumSize = 696;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(WorldOptions) == WorldOptionsSize);
static_assert(offsetof(WorldOptions, scaleX) == 8 && offsetof(WorldOptions, scaleY) == 16);
static_assert(offsetof(WorldOptions, shadingScale0) == 24 && offsetof(WorldOptions, shadingScale1) == 32);
static_assert(offsetof(WorldOptions, shadingFlag) == 40 && offsetof(WorldOptions, centerMode) == 44);

static_assert(sizeof(UpdateOptions) == UpdateOptionsSize);

static_assert(offsetof(RenderOptions, levelColoring) == 3 && offsetof(RenderOptions, shadingValues) == 4);
static_assert(offsetof(RenderOptions, terrainColor) == 20 && offsetof(RenderOptions, levelBias) == 36);
static_assert(offsetof(RenderOptions, imageryMipmaps) == 40 && offsetof(RenderOptions, blockCulling) == 41);
static_assert(sizeof(RenderOptions) >= RenderOptionsSize);

static_assert(sizeof(DebugOptions) == DebugOptionsSize);
static_assert(offsetof(DebugOptions, tileWidth) == 4 && offsetof(DebugOptions, tileHeight) == 8);

static_assert(sizeof(ClipmapParameters) == ClipmapParametersSize);
static_assert(offsetof(ClipmapParameters, imageryResolution) == 8);
static_assert(offsetof(ClipmapParameters, imageryLevelOffset) == 136);
static_assert(offsetof(ClipmapParameters, normalMaps) == 264);

static_assert(sizeof(EffectParameters) == EffectParametersSize);
static_assert(offsetof(EffectParameters, four) == 4 && offsetof(EffectParameters, imageryLayers) == 8);
static_assert(offsetof(EffectParameters, normalMaps) == 12);

static_assert(sizeof(TerrainMetrics) == TerrainMetricsSize);
static_assert(offsetof(TerrainMetrics, levelTextureBytes) == 8 && offsetof(TerrainMetrics, reserved) == 16);
static_assert(offsetof(TerrainMetrics, elevationSourceBytes) == 80);
static_assert(offsetof(TerrainMetrics, imagerySourceBytes) == 88);

static_assert(offsetof(FrameRecord, context) == 8 && offsetof(FrameRecord, colorTarget) == 16);
static_assert(offsetof(FrameRecord, depthStencilTarget) == 24 && offsetof(FrameRecord, passKind) == 32);
static_assert(offsetof(FrameRecord, viewport) == 36 && offsetof(FrameRecord, wireframe) == 44);
static_assert(offsetof(FrameRecord, tileBudget) == 48 && offsetof(FrameRecord, cameraPosition) == 56);
static_assert(offsetof(FrameRecord, clipmapCenter) == 80 && offsetof(FrameRecord, nearestHit) == 104);
static_assert(offsetof(FrameRecord, readbackCamera) == 120 && offsetof(FrameRecord, cameraAtReadback) == 144);
static_assert(offsetof(FrameRecord, cameraDistance) == 168 && offsetof(FrameRecord, reserved) == 172);
static_assert(offsetof(FrameRecord, renderCameraPosition) == 176 && offsetof(FrameRecord, viewMatrix) == 200);
static_assert(offsetof(FrameRecord, projectionMatrix) == 264 && offsetof(FrameRecord, hostMatrix) == 328);
static_assert(offsetof(FrameRecord, cullingCameraPosition) == 392 && offsetof(FrameRecord, cullingPlanes) == 416);
static_assert(offsetof(FrameRecord, viewIndex) == 512 && offsetof(FrameRecord, oceanStateFlag) == 520);
static_assert(offsetof(FrameRecord, terrainEffectCallback) == 528 && offsetof(FrameRecord, secondaryView) == 592);
static_assert(offsetof(FrameRecord, oceanRequested) == 593 && offsetof(FrameRecord, reverseDepth) == 594);
static_assert(offsetof(FrameRecord, oceanEffectCallback) == 600 && offsetof(FrameRecord, rayPickId) == 664);
static_assert(offsetof(FrameRecord, colorDepthAttachment) == 668 && offsetof(FrameRecord, colorDepthFloats) == 669);
static_assert(offsetof(FrameRecord, viewEffects) == 672 && sizeof(FrameRecord) >= FrameRecordMinimumSize);
static_assert(sizeof(ViewEffects) == 24);

static_assert(offsetof(RasterTileLoadData, width) == 8 && offsetof(RasterTileLoadData, height) == 12);
static_assert(offsetof(RasterTileLoadData, format) == 16 && offsetof(RasterTileLoadData, rowPitch) == 20);
static_assert(offsetof(RasterTileLoadData, flags) == 24 && offsetof(RasterTileLoadData, minimum) == 28);
static_assert(offsetof(RasterTileLoadData, maximum) == 32);

static_assert(sizeof(TileLoadClosure) == TileLoadClosureSize);
static_assert(offsetof(TileLoadClosure, source) == 8 && offsetof(TileLoadClosure, epoch) == 16);
static_assert(offsetof(TileLoadClosure, code) == 24 && offsetof(TileLoadClosure, level) == 32);
static_assert(offsetof(TileLoadClosure, generation) == 40);

static_assert(sizeof(RasterSourceDescriptor) == RasterSourceDescriptorSize);
static_assert(offsetof(RasterSourceDescriptor, id) == 8 && offsetof(RasterSourceDescriptor, format) == 16);
static_assert(offsetof(RasterSourceDescriptor, noData) == 20 && offsetof(RasterSourceDescriptor, west) == 24);
static_assert(offsetof(RasterSourceDescriptor, north) == 48 && offsetof(RasterSourceDescriptor, levelCount) == 56);
static_assert(offsetof(RasterSourceDescriptor, longitudePostsPerTile) == 60);
static_assert(offsetof(RasterSourceDescriptor, latitudePostsPerTile) == 64);
static_assert(offsetof(RasterSourceDescriptor, tileWidth) == 72 && offsetof(RasterSourceDescriptor, tileHeight) == 80);
static_assert(offsetof(RasterSourceDescriptor, memoryBudget) == 88 && offsetof(RasterSourceDescriptor, flags) == 92);
static_assert(offsetof(RasterSourceDescriptor, loadTile) == 96);
static_assert(offsetof(RasterSourceDescriptor, onDataAllocated) == 104);
static_assert(offsetof(RasterSourceDescriptor, onDataReleased) == 112);

static_assert(sizeof(TerrainQuery) == TerrainQuerySize);
static_assert(offsetof(TerrainQuery, positions) == 8 && offsetof(TerrainQuery, valueCount) == 16);
static_assert(offsetof(TerrainQuery, layer) == 20 && offsetof(TerrainQuery, level) == 24);
static_assert(sizeof(QueryResult) == QueryResultSize);
static_assert(offsetof(QueryResult, results) == 8 && offsetof(QueryResult, count) == 16);
static_assert(offsetof(QueryResult, level) == 20);

static_assert(offsetof(OceanOptions, color1) == 16 && offsetof(OceanOptions, color2) == 32);
static_assert(offsetof(OceanOptions, patchScale) == 48 && offsetof(OceanOptions, patchSize) == 52);
static_assert(offsetof(OceanOptions, gridExponent) == 56 && offsetof(OceanOptions, peakPeriod) == 64);
static_assert(offsetof(OceanOptions, reserved) == 80 && offsetof(OceanOptions, waveLengthFactor) == 84);
static_assert(offsetof(OceanOptions, effectValue0) == 92 && offsetof(OceanOptions, shading0) == 96);
static_assert(offsetof(OceanOptions, shading1) == 112 && offsetof(OceanOptions, bindImagery) == 128);
static_assert(sizeof(OceanOptions) >= OceanOptionsSize);
#pragma GCC diagnostic pop

// --- The host contract -------------------------------------------------------------------------
//
// Threads.
// - Render thread only, one call at a time: every export that takes a terrain, except
//   terrainPostQuery. The four exports of the raster source registry (terrainSetRasterSources,
//   terrainInvalidateTile, terrainInvalidateRasterSource, terrainDisposeRasterSource) act on one
//   process-wide table that has no lock: a host with several render threads calls them from one
//   thread at a time across all its terrains.
// - Any thread: terrainPostQuery (it takes only the query handler's lock), terrainInitialize, and
//   the module's tileLoaded, several at once.
//
// Inside callbacks. The module calls the host back from inside its own work; an export called
// from there either works or is refused with an error on the "Terrain" log, doing nothing and
// returning 0 or false. It never hangs.
// - loadTile runs on the render thread with the requesting source's cache lock held. Allowed
//   inside it: terrainInvalidateTile (of any source, applied at once), terrainDisposeRasterSource,
//   terrainPostQuery, terrainRequiresRedraw, terrainGetTerrainMetrics and terrainGetBounds.
//   Everything else is refused, and so is a tileLoaded for any request: complete requests after
//   loadTile returns.
// - A query's QueryCallback runs on the render thread inside terrainProcessQueries, without a lock
//   held: the same exports as inside loadTile are allowed, everything else is refused.
// - onDataAllocated and onDataReleased are informational and may run on any thread, with a cache
//   lock held: only terrainPostQuery works there, and, when the callback runs on the render thread,
//   terrainRequiresRedraw, terrainGetTerrainMetrics and terrainGetBounds; every other export and
//   tileLoaded are refused.
//
// Requests. A TileLoadClosure belongs to the module. The host may read its source id, and must
// call tileLoaded exactly once for every request its loadTile accepted, later, from any thread;
// the closure keeps its source alive until then. Once tileLoaded returns (or loadTile returned
// false) the closure is freed, and the module may hand out the same address for another request:
// a host keys nothing by a closure's address beyond that point. A tile whose request is refused
// (loadTile returns false) or whose completion is refused (texels not the size of the tile's
// posts, a bad format, pitch or size, no device to upload to, a completion from inside a
// callback) stays requested: the terrain does not ask for it again until terrainInvalidateTile or
// terrainInvalidateRasterSource marks it anew; queries ask regardless.
//
// Sources. The first terrainSetRasterSources naming an id creates its source; naming the id again
// with the same descriptor shares that source. A different descriptor under a registered id is
// refused with an error and the registered source is kept: dispose the id first to register it
// anew. A source's textures live on the device of the terrains that use it; a source serves the
// terrains of one device at a time. A descriptor is refused, with an error naming the field, when
// its extent is not finite, empty or inverted (west must lie west of east, south south of north),
// a tile size or post count per tile is not positive and finite, its level count is negative, or
// more than 32768 of its tiles would lie under one clipmap level: the coarsest level whole (the
// base level holds it), or a window of the clipmap size in posts of the terrain the descriptor is
// set on. A terrain whose clipmap grows beyond that later builds no levels from the source.
//
// Shutdown order. Destroy every terrain bound to a device before destroying the device. When the
// last terrain bound to a device is destroyed, every source whose textures live on that device
// releases them there (and its CPU copies through onDataReleased) and forgets the device; the
// module calls that device no more. Requests still out with the host may be completed after that,
// also after the device is gone, as long as the module is loaded: they store nothing. Sources may
// be disposed before or after their terrains are destroyed; a source is freed when the registry,
// every terrain and every outstanding request have let go of it.
//
// Memory. terrainGetTerrainMetrics reports, at the moment of the call and also while the terrain
// has no levels, the texture bytes held by each source the terrain uses (0 for a layer without a
// source): after terrainInvalidateRasterSource the source reads 0, and once the terrain uses
// other sources their slots show those. onDataReleased reports every CPU copy freed, so a host
// that counts onDataAllocated and onDataReleased sees them balance once its sources are gone.

// Frame order. Once: terrainCreate, terrainInitializeInstance, then the configuration calls in
// any order (terrainSetParameters, terrainSetRasterSources, the option setters; each may come
// again between frames). Per frame and view, on the render thread:
//   1. terrainUpdate: builds meshes and levels after a change of parameters or sources.
//   2. terrainPreRender: centre, finest active level, level placement, loaded tiles, requests.
//   3. The host binds its colour and depth targets and clears them (depth to 1, or 0 with
//      reverseDepth).
//   4. terrainDepthRender: takes the view's effects up; comes before the view's first
//      terrainRender.
//   5. terrainRender, then oceanRender when the ocean is wanted.
//   6. terrainPostRender: never skipped after a pre-render; reads the depth back and keeps the
//      record for the next frame's centre.
//   7. terrainProcessQueries, when queries are pending (after the first terrainPostRender).
//   8. Optionally terrainReset.
// Finally terrainDestroy, before the device is destroyed. Results of a frame that read back depth
// (terrainRayPick, terrainGetNearestSample, centre mode 0) see the depth of the last
// terrainPostRender.

extern "C" {
// Module.
/// Logs "Initialized terrain." (information), every time it is called; nothing else. Optional: the
/// module's state exists from the moment the library is loaded.
VARN_TERRAIN_API void terrainInitialize();

// Life of a context.
/// A new terrain with the records' defaults; null only when memory runs out.
VARN_TERRAIN_API Terrain* terrainCreate();
/// Releases the terrain's level textures and device objects (on the device it was bound to) and
/// frees it; its sources stay registered. Null does nothing but log.
VARN_TERRAIN_API void terrainDestroy(Terrain* terrain);
/// Binds the terrain to `device` for good and makes its fixed device objects (depth targets,
/// states, the ocean's and the updaters' effects: "Terrain/..." on the device's effect path).
/// Once per terrain, before its first frame; sources and parameters may come before or after.
VARN_TERRAIN_API void terrainInitializeInstance(Terrain* terrain, IGraphicsDevice* device);

// Configuration. Each copies its record whole; the next frame takes it up.
VARN_TERRAIN_API void terrainSetWorldOptions(Terrain* terrain, const WorldOptions* options);
VARN_TERRAIN_API void terrainSetUpdateOptions(Terrain* terrain, const UpdateOptions* options);
VARN_TERRAIN_API void terrainSetRenderOptions(Terrain* terrain, const RenderOptions* options);
VARN_TERRAIN_API void terrainSetDebugOptions(Terrain* terrain, const DebugOptions* options);
/// Copies the parameters (a clipmap size out of range refuses them); the next terrainUpdate
/// rebuilds meshes and levels.
VARN_TERRAIN_API void terrainSetParameters(Terrain* terrain, const ClipmapParameters* parameters);
/// `size` bytes (>= 0) for the host effects' "CustomParameters" block, uploaded by the next depth
/// pass; the module gives them no meaning.
VARN_TERRAIN_API void terrainSetCustomParameters(Terrain* terrain, const char* data, int size);
/// enabled[i] != 0 turns imagery layer i on, for i below `count` and the layer count; a layer off
/// gets no requests or updates and is rewritten whole when turned on. New layers start on.
VARN_TERRAIN_API void terrainSetImageryEnabled(Terrain* terrain, const char* enabled, int count);
/// Registers or looks up the elevation source and `imageryCount` (0 to 4) imagery sources by id
/// in the process-wide registry and makes them the terrain's (the previous ones are let go). The
/// descriptors are read during the call only. `reserved` is not read. The next terrainUpdate
/// rebuilds the levels; an imagery source counts as imagery layer i in the order given.
VARN_TERRAIN_API void terrainSetRasterSources(Terrain* terrain, const RasterSourceDescriptor* height,
                                              const void* reserved, const RasterSourceDescriptor* imagery,
                                              uint64_t imageryCount);
/// Marks tile (level, x, y) of source `id` stale for every terrain that uses it: its generation
/// advances, it is asked for again when a level needs it, and its old data shows until then.
/// flags bit 0: also the tiles containing it on every coarser level. An unregistered id logs
/// "Cannot invalidate tiles from unregistered raster source (unused or disposed).".
VARN_TERRAIN_API void terrainInvalidateTile(uint64_t id, int level, int x, int y, int flags);
/// Drops everything cached for source `id` (tiles, textures, CPU copies; completions already on
/// their way store nothing) and has this terrain rewrite every level of the source, cleared first
/// when `clear` is true; other terrains keep what they show and ask anew as they need.
VARN_TERRAIN_API void terrainInvalidateRasterSource(Terrain* terrain, uint64_t id, bool clear);
/// Removes `id` from the registry; the source lives on while a terrain or a request holds it. The
/// id may then be described anew.
VARN_TERRAIN_API void terrainDisposeRasterSource(uint64_t id);
/// Copies the ocean's options; refused wave values (grid exponent, patch size or peak period out
/// of range) are logged once and keep the previous sea.
VARN_TERRAIN_API void oceanSetOptions(Terrain* terrain, const OceanOptions* options);

// Per frame.
/// Clears the redraw flag, builds meshes and levels after a change of parameters or sources and
/// preloads the coarsest tiles; applies ocean option changes.
VARN_TERRAIN_API void terrainUpdate(Terrain* terrain);
/// Places the clipmap for the record's camera, draws up to tileBudget loaded tiles per source
/// into the level textures, requests the tiles the active levels lack and advances the ocean.
/// Returns the finest active elevation level (0 = coarsest, up to the level count - 1), 0 without
/// levels; the passes of the frame draw levels 0 to it.
VARN_TERRAIN_API uint64_t terrainPreRender(Terrain* terrain, FrameRecord* record);
/// The colour pass into the record's colour and depth-stencil targets and viewport, with the
/// view's colour effect (taken up by an earlier terrainDepthRender; otherwise one error and
/// nothing drawn). Skipped with one error when the terrain effect callback is empty or throws.
VARN_TERRAIN_API void terrainRender(Terrain* terrain, FrameRecord* record);
/// Takes up the view's effects when FrameRecord::viewEffects names a new colour effect, then
/// draws the depth of the record's rayPickId (or, for -1, the depth image of id 0 and the depth
/// query) into the module's own targets, and binds the record's targets and viewport again.
/// Skipped (after the take-up) with one error when the terrain effect callback is empty or throws.
VARN_TERRAIN_API void terrainDepthRender(Terrain* terrain, FrameRecord* record);
/// After terrainRender of the same view and frame: the ocean over the blocks that pass found
/// visible, once the record asked for the ocean. Skipped with one error when the ocean effect
/// callback throws.
VARN_TERRAIN_API void oceanRender(Terrain* terrain, FrameRecord* record);
/// Debug overlays, the read-back of this frame's depth renderings, the metrics, and a copy of the
/// record for the next frame. Also the first terrainPostRender starts the query processing.
VARN_TERRAIN_API void terrainPostRender(Terrain* terrain, FrameRecord* record);
/// Returns the record's context to the device defaults after the terrain's passes (effect,
/// textures and samplers of units 0 to 7, input layout, rasterizer state unless wireframe).
VARN_TERRAIN_API void terrainReset(Terrain* terrain, FrameRecord* record);
/// True when the last pre-render drew loaded tiles into the level textures, or the ocean drew, since
/// the last terrainUpdate: the picture changes without the camera moving. False after creation.
VARN_TERRAIN_API bool terrainRequiresRedraw(Terrain* terrain);

// Queries and results.
/// Copies the query (and its positions) into the terrain's pending queries; any thread. Invalid
/// queries (null query or callback, a layer the terrain lacks, a level below -1, a negative
/// count) are refused with one error. Answers come through `callback` from terrainProcessQueries.
VARN_TERRAIN_API void terrainPostQuery(Terrain* terrain, const TerrainQuery* query, QueryCallback callback);
/// Advances every pending query by one level step: points whose tile is loaded are read (a tile
/// not yet loaded is requested, and the query waits); each query whose points all settled at the
/// step's level is answered through its callback. Render thread, once per frame after
/// terrainPostRender; does nothing before the first terrainPostRender.
VARN_TERRAIN_API void terrainProcessQueries(Terrain* terrain);
/// Unprojects one position of the depth image of ray pick id `rayPickId` (-1 means 0) read back by
/// the last terrainPostRender. `position` is (x, y) in [0, 1), a fraction of the viewport from
/// its bottom-left corner; the nearest texel is read (id 0: 512 x 512 texels over the viewport,
/// or the viewport's pixels when the frame's colour pass gave it, FrameRecord::colorDepthAttachment;
/// ids 1 to 15: the viewport's pixels, drawn only by a frame whose rayPickId named the id).
/// `matrix` is the inverse of projection x view of that frame (render space). True on a hit, with
/// `result` the render-space point (x, y, z, 1); false, `result` untouched, when the texel shows no
/// ground, the id was not drawn and read back in that frame, or the position lies outside
/// (a warning) or the id is invalid (an error). The point is as exact as the depth image: one step
/// of a 32-bit depth value at distance r is about r^2 / near * 2^-24 along the view axis.
VARN_TERRAIN_API bool terrainRayPick(Terrain* terrain, const float position[2], const float matrix[16], float result[4],
                                     int rayPickId);
/// The distance along the view axis (world units, eye space) of the nearest ground in the depth
/// query read back by the last terrainPostRender, unprojected with the inverse of that frame's
/// projection; 0 when it shows no ground or before any read-back (before
/// terrainInitializeInstance: the last value returned).
VARN_TERRAIN_API float terrainGetNearestSample(Terrain* terrain);
/// Fills bounds with minimum x, minimum y, minimum height, maximum x, maximum y, maximum height in
/// world units: the coarsest level's raster extent times scaleX and scaleY, and the height range
/// of its loaded tiles (TileHasRange) times heightScale. Left untouched before the terrain has
/// a device, an elevation source and levels.
VARN_TERRAIN_API void terrainGetBounds(Terrain* terrain, double bounds[6]);
/// Copies the counters, the sources' texture bytes read at the call.
VARN_TERRAIN_API void terrainGetTerrainMetrics(Terrain* terrain, TerrainMetrics* metrics);
/// Fills the record and clears its changed flag.
VARN_TERRAIN_API void terrainGetEffectParameters(Terrain* terrain, EffectParameters* parameters);
}
} // namespace Varn
