#pragma once

// The parameter blocks that carry the clipmap state into the host's terrain effects. Each block is
// a std140 uniform block of the same name in the host's shaders; the layouts below are that
// contract, member for member, and the static_asserts keep them there. Host/Effects/README.md
// shows the matching GLSL declarations.

#include <Varn/ClipmapLevel.h>
#include <Varn/Terrain.h>
#include <cstddef>
#include <cstdint>
#include <glm/vec3.hpp>

namespace Varn
{
struct GeometryConstants;

/// Imagery layers the blocks and the binding names hold.
constexpr size_t ShaderImageryLayers = 4;

/// "GlobalParameters": one per pass, from the coarsest clipmap level. Positions are in render
/// space (world minus the render offset).
struct GlobalParameters
{
    float rasterExtent[4];           ///< 0: west, south, east, north of the coarsest raster level
    float levelZeroExtent[4];        ///< 16: the coarsest clipmap level's current extent
    float postDelta[2];              ///< 32: degrees per post of the coarsest raster level
    float center[2];                 ///< 40: the finest level's post nearest the clipmap centre
    float transitionStart[2];        ///< 48: posts from a level's centre where the blend begins
    float inverseTransitionWidth[2]; ///< 56: 10 / n
    float worldScale[2];             ///< 64: world units per degree of longitude and latitude
    float shadingScale[2];           ///< 72: the world options' third and fourth scale factors
    float zero[2];                   ///< 80
    float cameraRenderZ;             ///< 88: the camera's height in render space
    float one;                       ///< 92
    float heightScale;               ///< 96: bit copy of the world options' height scale
    float noData;                    ///< 100: of the coarsest raster level
    int32_t shadingFlag;             ///< 104: the world options' shading flag, 0 or 1
};

/// "LevelParameters": one per render level.
struct LevelParameters
{
    float inverseLevelSize[2];    ///< 0: 1 / posts of the level's extent
    float inverseCoarseSize[2];   ///< 8: 1 / posts of the coarser level's extent
    float levelScale[2];          ///< 16: 2^-index
    float firstPostFromCenter[2]; ///< 24: written extent minimum minus the frame centre, in posts
    float coarseFirstPost[2];     ///< 32: the coarser level's texel under the first post, + 0.5
    float coarseRatio[2];         ///< 40: post spacing of the level over that of the coarser level
    float morphCenter[2];         ///< 48: the context centre from the first post, in posts
    float origin[2];              ///< 56: toroidal texture origin + 0.5
    int32_t levelFlag;            ///< 64: the render options' per-level flag; 0 on the base level
    int32_t isBase;               ///< 68: 1 on the base level
    int32_t levelIndex;           ///< 72: position in the stack; 2 on the base level
};

/// One 16-byte element of an ImageryParameters array.
struct ImageryElement
{
    float x;
    float y;
    float z;
    float w;
};

/// "ImageryParameters": one per render level; element k of every array belongs to imagery layer
/// k. Layers that are absent or disabled keep zero elements.
struct ImageryParameters
{
    ImageryElement coarseFirstPost[ShaderImageryLayers]; ///< 0: xy coarse imagery texel of the first post; zw the
                                                         ///< coarse texture's origin
    ImageryElement postRatio[ShaderImageryLayers];       ///< 64: elevation post spacing over imagery post spacing
    ImageryElement coarseRatio[ShaderImageryLayers];     ///< 128: imagery post spacing over coarse imagery post spacing
    ImageryElement
        firstPost[ShaderImageryLayers]; ///< 192: xy imagery texel of the first post; zw the imagery texture's origin
    ImageryElement inverseSize[ShaderImageryLayers];       ///< 256: 1 / posts of the imagery level's written extent
    ImageryElement inverseCoarseSize[ShaderImageryLayers]; ///< 320: the same of the coarse imagery level
    ImageryElement noData[ShaderImageryLayers];            ///< 384: x the imagery raster level's no-data value
};

/// "PatchParameters": rewritten before every block; the block's offset from its level's written
/// extent minimum, in posts.
struct PatchParameters
{
    float offset[2];
};

/// "RenderParameters": colour pass only, once per pass.
struct RenderParameters
{
    float shadingValues[4]; ///< 0: bit copies of the render options' shading values
    int32_t shadingFlag0;   ///< 16
    int32_t shadingFlag1;   ///< 20
    int32_t levelColoring;  ///< 24
};

/// "LevelRenderParameters": colour pass only, once per render level.
struct LevelRenderParameters
{
    float color[4];
};

static_assert(sizeof(GlobalParameters) == 108);
static_assert(offsetof(GlobalParameters, levelZeroExtent) == 16);
static_assert(offsetof(GlobalParameters, postDelta) == 32);
static_assert(offsetof(GlobalParameters, center) == 40);
static_assert(offsetof(GlobalParameters, transitionStart) == 48);
static_assert(offsetof(GlobalParameters, inverseTransitionWidth) == 56);
static_assert(offsetof(GlobalParameters, worldScale) == 64);
static_assert(offsetof(GlobalParameters, shadingScale) == 72);
static_assert(offsetof(GlobalParameters, zero) == 80);
static_assert(offsetof(GlobalParameters, cameraRenderZ) == 88);
static_assert(offsetof(GlobalParameters, one) == 92);
static_assert(offsetof(GlobalParameters, heightScale) == 96);
static_assert(offsetof(GlobalParameters, noData) == 100);
static_assert(offsetof(GlobalParameters, shadingFlag) == 104);

static_assert(sizeof(LevelParameters) == 76);
static_assert(offsetof(LevelParameters, inverseCoarseSize) == 8);
static_assert(offsetof(LevelParameters, levelScale) == 16);
static_assert(offsetof(LevelParameters, firstPostFromCenter) == 24);
static_assert(offsetof(LevelParameters, coarseFirstPost) == 32);
static_assert(offsetof(LevelParameters, coarseRatio) == 40);
static_assert(offsetof(LevelParameters, morphCenter) == 48);
static_assert(offsetof(LevelParameters, origin) == 56);
static_assert(offsetof(LevelParameters, levelFlag) == 64);
static_assert(offsetof(LevelParameters, isBase) == 68);
static_assert(offsetof(LevelParameters, levelIndex) == 72);

static_assert(sizeof(ImageryElement) == 16);
static_assert(sizeof(ImageryParameters) == 448);
static_assert(offsetof(ImageryParameters, postRatio) == 64);
static_assert(offsetof(ImageryParameters, coarseRatio) == 128);
static_assert(offsetof(ImageryParameters, firstPost) == 192);
static_assert(offsetof(ImageryParameters, inverseSize) == 256);
static_assert(offsetof(ImageryParameters, inverseCoarseSize) == 320);
static_assert(offsetof(ImageryParameters, noData) == 384);

static_assert(sizeof(PatchParameters) == 8);
static_assert(sizeof(RenderParameters) == 28);
static_assert(offsetof(RenderParameters, shadingFlag0) == 16);
static_assert(offsetof(RenderParameters, shadingFlag1) == 20);
static_assert(offsetof(RenderParameters, levelColoring) == 24);
static_assert(sizeof(LevelRenderParameters) == 16);

/// The block names in the order of a view's buffer set.
enum ParameterBlock : size_t
{
    GlobalBlock = 0,
    LevelBlock = 1,
    ImageryBlock = 2,
    PatchBlock = 3,
    RenderBlock = 4,
    LevelRenderBlock = 5,
    CustomBlock = 6,
    ParameterBlockCount = 7,
};

/// "GlobalParameters", ... "CustomParameters", by ParameterBlock.
extern const char* const ParameterBlockNames[ParameterBlockCount];
/// Bytes of each block but the custom one, by ParameterBlock.
extern const size_t ParameterBlockSizes[CustomBlock];

/// The frame's render offset (world minus render space) and its clipmap centre in degrees.
struct FramePlacement
{
    double offsetX = 0;
    double offsetY = 0;
    double centerLongitude = 0;
    double centerLatitude = 0;

    static FramePlacement of(const FrameRecord& record, const WorldOptions& world);

    /// The same placement with its centre moved onto the nearest post of `finest` (the finest
    /// level drawn). The shaders place every level's posts relative to this centre: on a post of
    /// the finest level, the centre lies on a multiple of 2^-k posts of the level k levels
    /// coarser, so that every level's first post from the centre is exact in single precision
    /// (while k plus the bits of the level's size stay within 24) and a post shared by two
    /// neighbouring levels gets bit-identical positions from both.
    FramePlacement onPostOf(const RasterLevel& finest) const;
};

/// Fills the pass's GlobalParameters from the coarsest clipmap level; the frame centre is
/// `placement`'s centre.
void fillGlobalParameters(GlobalParameters& global, const ClipmapLevel& coarsest, const FrameRecord& record,
                          const WorldOptions& world, const GeometryConstants& constants,
                          const FramePlacement& placement);

/// Fills a render level's LevelParameters from the level and its coarser level: the frame centre
/// for the first post, the context centre (degrees) for the morph centre.
void fillLevelParameters(LevelParameters& parameters, const ClipmapLevel& level, const ClipmapLevel& coarser,
                         const FramePlacement& placement, const glm::dvec3& contextCenter, int32_t levelFlag,
                         int32_t isBase, int32_t levelIndex);

/// Fills element `layer` of every ImageryParameters array from the imagery level beside
/// `level` and its coarser level.
void fillImageryLayer(ImageryParameters& parameters, size_t layer, const ClipmapLevel& level,
                      const ClipmapLevel& imagery);

/// RenderParameters from the render options.
void fillRenderParameters(RenderParameters& parameters, const RenderOptions& options);

/// LevelRenderParameters: the level's debug colour (alpha 0) when level colouring is on, else the
/// terrain colour unchanged.
void fillLevelRenderParameters(LevelRenderParameters& parameters, const RenderOptions& options, int32_t levelIndex);
} // namespace Varn
