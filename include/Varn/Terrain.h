#pragma once

// The C interface of the terrain module: every record that crosses it and the 31 exported
// functions. Records are little-endian with natural alignment; the static_asserts below fix
// every offset. A record whose size is not a multiple of its alignment (RenderOptions,
// OceanOptions, RasterTileLoadData) is read only up to its documented size.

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

/// How the world is scaled and how the clipmap centre is found (terrainSetWorldOptions).
struct WorldOptions
{
    float heightScale = 1.0f; ///< elevations are multiplied by it
    uint8_t padding0[4] = {};
    double scaleX = 1.0;        ///< world units per degree of longitude
    double scaleY = 1.0;        ///< world units per degree of latitude
    double shadingScale0 = 1.0; ///< passed to the shading parameters only
    double shadingScale1 = 1.0; ///< passed to the shading parameters only
    uint8_t shadingFlag = 0;    ///< passed to the shading parameters as 0 or 1
    uint8_t padding1[3] = {};
    int32_t centerMode = 2; ///< 0: from the depth read-back; 2: below the camera; other: not recomputed
};

/// How the clipmap follows the camera (terrainSetUpdateOptions).
struct UpdateOptions
{
    uint8_t followCamera = 1;            ///< 0 freezes the centre and the culling
    uint8_t reserved = 1;                ///< stored, not read
    uint8_t markWorldOptionsChanged = 0; ///< copied into the context's world-options-changed flag
};

/// Shading and drawing switches (terrainSetRenderOptions). 42 bytes are read.
struct RenderOptions
{
    uint8_t shadingFlag0 = 1;                          ///< RenderParameters, as 0 or 1
    uint8_t shadingFlag1 = 0;                          ///< RenderParameters, as 0 or 1
    uint8_t levelFlag = 1;                             ///< LevelParameters of clipmap levels, as 0 or 1
    uint8_t levelColoring = 0;                         ///< tint each level with its debug colour
    float shadingValues[4] = {0.0f, 0.0f, 1.0f, 1.0f}; ///< copied bit for bit into RenderParameters
    float terrainColor[4] = {0.4f, 0.5f, 0.4f, 1.0f};  ///< LevelRenderParameters when not level colouring
    float levelBias = 0.0f;                            ///< added to the computed active level before rounding down
    uint8_t imageryMipmaps = 0; ///< regenerate imagery mip levels before each colour or depth pass
    uint8_t blockCulling = 1;   ///< 1: draw only blocks that pass the frustum test
};

/// Debug overlay switches (terrainSetDebugOptions).
struct DebugOptions
{
    uint8_t showDepthTargets = 0;    ///< overlay of the depth targets and the depth query texture
    uint8_t showElevationLevels = 0; ///< overlay of the elevation level textures
    uint8_t showImageryLevels = 0;   ///< overlay of imagery layer 0's level textures
    uint8_t padding = 0;
    float tileWidth = 256.0f; ///< overlay tile size in pixels (truncated)
    float tileHeight = 256.0f;
};

/// Clipmap size, imagery matching and normal maps (terrainSetParameters).
struct ClipmapParameters
{
    static constexpr int MaxImageryLayers = 16;

    uint64_t clipmapSize = 255;                        ///< posts per side of an elevation level
    double imageryResolution[MaxImageryLayers] = {};   ///< imagery posts per elevation post, per layer
    int64_t imageryLevelOffset[MaxImageryLayers] = {}; ///< extra raster levels of fineness, per layer
    uint8_t normalMaps = 0;                            ///< every elevation level gets a normal map
    uint8_t padding[7] = {};
};

/// What the module binds into the host's terrain effects (terrainGetEffectParameters).
struct EffectParameters
{
    uint8_t changed = 0; ///< the effect parameters changed since the last call
    uint8_t padding0[3] = {};
    int32_t four = 4;          ///< always 4
    int32_t imageryLayers = 0; ///< imagery layers bound
    uint8_t normalMaps = 0;    ///< normal maps bound
    uint8_t padding1[3] = {};
};

/// Counters of a context (terrainGetTerrainMetrics).
struct TerrainMetrics
{
    static constexpr int MaxImagerySources = 7;

    uint64_t frames = 0;            ///< post-renders that found elevation levels
    uint64_t levelTextureBytes = 0; ///< bytes of all level textures
    uint64_t reserved[8] = {};
    uint64_t elevationSourceBytes = 0;                   ///< texture bytes charged to the elevation source
    uint64_t imagerySourceBytes[MaxImagerySources] = {}; ///< the same for imagery layers 0 to 6
};

/// A callable that the passes call with the bound effect handle; 64 bytes of the frame record.
/// It is a std::function<void(EffectHandle)> followed by reserved bytes up to 64, so the host and
/// the module must be built with the same C++ standard library. Calling an empty one raises
/// std::bad_function_call. Copying the record copies the callable.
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

/// The host's effects of one view.
struct ViewEffects
{
    EffectHandle colorEffect = InvalidHandle; ///< terrain colour effect
    EffectHandle depthEffect = InvalidHandle; ///< terrain depth effect
    EffectHandle oceanEffect = InvalidHandle; ///< ocean effect
};

/// The host's per-frame, per-view record. The module reads it and writes the fields marked
/// "written"; the host keeps one per view alive across frames.
struct FrameRecord
{
    IGraphicsDevice* device = nullptr;                           ///< 0: the frame's device
    IContext* context = nullptr;                                 ///< 8: everything of the frame is drawn on it
    RenderTargetHandle colorTarget = InvalidHandle;              ///< 16: restored after the passes
    DepthStencilTargetHandle depthStencilTarget = InvalidHandle; ///< 24
    int32_t passKind = 0;                                        ///< 32: 1 drops the two finest levels and the ocean
    uint16_t viewport[4] = {0, 0, 0, 0};                         ///< 36: x, y, width, height in pixels
    uint8_t wireframe = 0;                                       ///< 44
    uint8_t padding0[3] = {};
    uint64_t tileBudget = 2;              ///< 48: loaded-tile notices taken per subscription per pre-render
    double cameraPosition[3] = {0, 0, 0}; ///< 56: world
    double clipmapCenter[3] = {0, 0, 0};  ///< 80: written; world units, third value 0 when computed
    float nearestHit[3] = {0, 0, 0};      ///< 104: written; render space
    uint8_t padding1[4] = {};
    double readbackCamera[3] = {0, 0, 0};   ///< 120: written; world camera at the last read-back
    double cameraAtReadback[3] = {0, 0, 0}; ///< 144: written
    float cameraDistance = 0;               ///< 168: written; distance used for the active level
    uint8_t unused = 0;                     ///< 172: not read
    uint8_t padding2[3] = {};
    double renderCameraPosition[3] = {0, 0, 0}; ///< 176: render space; world - render = render offset
    float viewMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};       ///< 200: column by column
    float projectionMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; ///< 264
    float thirdMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};      ///< 328: not read
    double cullingCameraPosition[3] = {0, 0, 0};                                   ///< 392: world
    float cullingPlanes[6][4] = {}; ///< 416: (normal x, y, z, distance), render space
    uint64_t viewIndex = 0;         ///< 512
    uint8_t oceanStateFlag = 0;     ///< 520: set: the ocean leaves blend and depth states to the host
    uint8_t padding3[7] = {};
    EffectCallback terrainEffectCallback; ///< 528
    uint8_t secondaryView = 0;            ///< 592
    uint8_t oceanRequested = 0;           ///< 593
    uint8_t reverseDepth = 0;             ///< 594
    uint8_t padding4[5] = {};
    EffectCallback oceanEffectCallback; ///< 600
    int32_t rayPickId = -1;             ///< 664: -1 = normal depth pass
    uint8_t padding5[4] = {};
    std::vector<ViewEffects>
        viewEffects; ///< 672: per view index; the passes grow it (same standard library on both sides)
};

/// A tile's data handed back by the host with tileLoaded. 36 bytes are read.
struct RasterTileLoadData
{
    const void* texels = nullptr; ///< null: the tile has no data
    int32_t width = 0;            ///< texels per row
    int32_t height = 0;           ///< rows
    uint16_t format = 0;          ///< Format code of the texels
    uint8_t padding[2] = {};
    int32_t rowPitch = 0; ///< bytes between rows when converting; 0: packed
    uint32_t flags = 0;   ///< TileDataFlags
    float minimum = 0;    ///< smallest value (flag TileHasRange)
    float maximum = 0;    ///< largest value (flag TileHasRange)
};

/// Flags of RasterTileLoadData.
enum TileDataFlags : uint32_t
{
    TileHasRange = 1,        ///< minimum and maximum are valid
    TileConvertToRgba = 2,   ///< convert the texels to four-byte RGBA
    TileReverseRows = 4,     ///< store the rows in reverse order
    TileConvertToLinear = 8, ///< a converted tile takes format 4 instead of 78
};

/// The module's record of one tile request, handed to the host's loadTile. The host may read
/// the source id; the rest is the module's own.
struct TileLoadClosure
{
    uint64_t sourceId = 0;
    void* source = nullptr;
    uint64_t epoch = 0;
    uint64_t code = 0;
    uint64_t level = 0;
    uint64_t generation = 0;
};

/// The module's completion: the host calls it exactly once per accepted request, from any thread.
using TileLoadedFunction = void (*)(void* closure, int32_t level, int32_t x, int32_t y, const RasterTileLoadData* data);
/// The host's loader: true accepts the request (tileLoaded follows later, never from inside).
using LoadTileFunction = bool (*)(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x,
                                  int32_t y);
/// Informational: a CPU copy of `size` bytes is about to be made in the buffer object at `buffer`.
using DataAllocatedFunction = void (*)(void* reserved, uint64_t size, void* buffer);
/// Informational: a CPU copy of `byteCount` bytes at `bytes` is about to be freed.
using DataReleasedFunction = void (*)(void* reserved, uint32_t byteCount, const void* bytes);

/// Flags of RasterSourceDescriptor.
enum RasterSourceFlags : uint32_t
{
    SourceKeepTileData = 1,  ///< keep a CPU copy of every tile for queries
    SourceCompressTiles = 2, ///< block-compress tile textures
};

/// A raster source as the host describes it (terrainSetRasterSources).
struct RasterSourceDescriptor
{
    const char* name = nullptr;
    uint64_t id = 0;     ///< registry key
    uint16_t format = 0; ///< Format code of the source's samples and level textures
    uint8_t padding0[2] = {};
    float noData = 0;                                ///< no-data value of every level
    double west = 0, south = 0, east = 0, north = 0; ///< degrees
    int32_t levelCount = 0;
    int32_t longitudePostsPerTile = 0;
    int32_t latitudePostsPerTile = 0;
    uint8_t padding1[4] = {};
    double tileWidth = 0;                            ///< degrees of longitude of one level-0 tile
    double tileHeight = 0;                           ///< degrees of latitude of one level-0 tile
    uint32_t memoryBudget = 0;                       ///< texture bytes before eviction
    uint32_t flags = 0;                              ///< RasterSourceFlags
    LoadTileFunction loadTile = nullptr;             ///< required
    DataAllocatedFunction onDataAllocated = nullptr; ///< may be null
    DataReleasedFunction onDataReleased = nullptr;   ///< may be null
};

/// A height or imagery query (terrainPostQuery).
struct TerrainQuery
{
    uint64_t id = 0;                   ///< returned in every result
    const double* positions = nullptr; ///< x, y pairs in world units
    int32_t valueCount = 0;            ///< doubles in positions
    int32_t layer = 0;                 ///< 0: elevation; n: imagery layer n - 1
    int32_t level = -1;                ///< target clipmap level; -1: the finest
    uint8_t padding[4] = {};
};

/// One progressive answer to a query.
struct QueryResult
{
    uint64_t id = 0;
    const void* results = nullptr; ///< elevation: doubles; imagery: RGBA bytes; valid during the call
    int32_t count = 0;             ///< doubles, or bytes
    int32_t level = 0;             ///< level every point has been answered at
};

using QueryCallback = void (*)(const QueryResult* result);

/// Ocean colours, waves and shading (oceanSetOptions). 129 bytes are read.
struct OceanOptions
{
    float color0[4] = {0.15f, 0.28f, 0.35f, 0.9f};    ///< 0: OceanParameters 16
    float color1[4] = {0.1f, 0.2f, 0.3f, 0.95f};      ///< 16: OceanParameters 0
    float color2[4] = {0.15f, 0.35f, 0.28f, 0.95f};   ///< 32: OceanParameters 32
    float patchScale = 1.0f;                          ///< 48: tiling period P = patchSize * patchScale
    float patchSize = 500.0f;                         ///< 52: requested wave patch size, metres
    int32_t gridExponent = 8;                         ///< 56: the wave grid is 2^gridExponent per side
    float patchScaleFactor = 2.0f;                    ///< 60: patchScale * this into OceanParameters 128
    float peakPeriod = 6.0f;                          ///< 64: peak period of the wave spectrum, seconds
    float value68 = 0.0f;                             ///< 68: OceanParameters 136
    float value72 = 0.0f;                             ///< 72: OceanParameters 148
    float value76 = 0.0f;                             ///< 76: OceanParameters 156
    float unused80 = 9.13f;                           ///< 80: not read
    float waveLengthFactor = 0.1f;                    ///< 84: scales the peak wavelength into OceanParameters 140
    float value88 = 2.0f;                             ///< 88: OceanParameters 144
    float value92 = 0.0f;                             ///< 92: OceanParameters 152
    float shading0[4] = {2.0f, 1.0f, 0.01f, 2.5f};    ///< 96: OceanParameters 96
    float shading1[4] = {25.0f, 150.0f, 0.75f, 0.3f}; ///< 112: OceanParameters 112
    uint8_t bindImagery = 1;                          ///< 128: the ocean pass binds the imagery layers' textures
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
static_assert(offsetof(FrameRecord, cameraDistance) == 168 && offsetof(FrameRecord, unused) == 172);
static_assert(offsetof(FrameRecord, renderCameraPosition) == 176 && offsetof(FrameRecord, viewMatrix) == 200);
static_assert(offsetof(FrameRecord, projectionMatrix) == 264 && offsetof(FrameRecord, thirdMatrix) == 328);
static_assert(offsetof(FrameRecord, cullingCameraPosition) == 392 && offsetof(FrameRecord, cullingPlanes) == 416);
static_assert(offsetof(FrameRecord, viewIndex) == 512 && offsetof(FrameRecord, oceanStateFlag) == 520);
static_assert(offsetof(FrameRecord, terrainEffectCallback) == 528 && offsetof(FrameRecord, secondaryView) == 592);
static_assert(offsetof(FrameRecord, oceanRequested) == 593 && offsetof(FrameRecord, reverseDepth) == 594);
static_assert(offsetof(FrameRecord, oceanEffectCallback) == 600 && offsetof(FrameRecord, rayPickId) == 664);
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
static_assert(offsetof(OceanOptions, unused80) == 80 && offsetof(OceanOptions, waveLengthFactor) == 84);
static_assert(offsetof(OceanOptions, value92) == 92 && offsetof(OceanOptions, shading0) == 96);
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

extern "C" {
// Module.
VARN_TERRAIN_API void terrainInitialize();

// Life of a context.
VARN_TERRAIN_API Terrain* terrainCreate();
VARN_TERRAIN_API void terrainDestroy(Terrain* terrain);
VARN_TERRAIN_API void terrainInitializeInstance(Terrain* terrain, IGraphicsDevice* device);

// Configuration.
VARN_TERRAIN_API void terrainSetWorldOptions(Terrain* terrain, const WorldOptions* options);
VARN_TERRAIN_API void terrainSetUpdateOptions(Terrain* terrain, const UpdateOptions* options);
VARN_TERRAIN_API void terrainSetRenderOptions(Terrain* terrain, const RenderOptions* options);
VARN_TERRAIN_API void terrainSetDebugOptions(Terrain* terrain, const DebugOptions* options);
VARN_TERRAIN_API void terrainSetParameters(Terrain* terrain, const ClipmapParameters* parameters);
VARN_TERRAIN_API void terrainSetCustomParameters(Terrain* terrain, const char* data, int size);
VARN_TERRAIN_API void terrainSetImageryEnabled(Terrain* terrain, const char* enabled, int count);
VARN_TERRAIN_API void terrainSetRasterSources(Terrain* terrain, const RasterSourceDescriptor* height,
                                              const void* reserved, const RasterSourceDescriptor* imagery,
                                              uint64_t imageryCount);
VARN_TERRAIN_API void terrainInvalidateTile(uint64_t id, int level, int x, int y, int flags);
VARN_TERRAIN_API void terrainInvalidateRasterSource(Terrain* terrain, uint64_t id, bool clear);
VARN_TERRAIN_API void terrainDisposeRasterSource(uint64_t id);
VARN_TERRAIN_API void oceanSetOptions(Terrain* terrain, const OceanOptions* options);

// Per frame.
VARN_TERRAIN_API void terrainUpdate(Terrain* terrain);
VARN_TERRAIN_API uint64_t terrainPreRender(Terrain* terrain, FrameRecord* record);
VARN_TERRAIN_API void terrainRender(Terrain* terrain, FrameRecord* record);
VARN_TERRAIN_API void terrainDepthRender(Terrain* terrain, FrameRecord* record);
VARN_TERRAIN_API void oceanRender(Terrain* terrain, FrameRecord* record);
VARN_TERRAIN_API void terrainPostRender(Terrain* terrain, FrameRecord* record);
VARN_TERRAIN_API void terrainReset(Terrain* terrain, FrameRecord* record);
VARN_TERRAIN_API bool terrainRequiresRedraw(Terrain* terrain);

// Queries and results.
VARN_TERRAIN_API void terrainPostQuery(Terrain* terrain, const TerrainQuery* query, QueryCallback callback);
VARN_TERRAIN_API void terrainProcessQueries(Terrain* terrain);
VARN_TERRAIN_API bool terrainRayPick(Terrain* terrain, const float position[2], const float matrix[16], float result[4],
                                     int rayPickId);
VARN_TERRAIN_API float terrainGetNearestSample(Terrain* terrain);
VARN_TERRAIN_API void terrainGetBounds(Terrain* terrain, double bounds[6]);
VARN_TERRAIN_API void terrainGetTerrainMetrics(Terrain* terrain, TerrainMetrics* metrics);
VARN_TERRAIN_API void terrainGetEffectParameters(Terrain* terrain, EffectParameters* parameters);
}
} // namespace Varn
