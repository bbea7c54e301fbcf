/*
 * Turns clipmap, raster and option state into the plain structs that are uploaded as shader
 * uniform blocks. A FramePlacement is derived first from the frame record, can then be moved onto
 * a post, and is passed to the global and level fills so that both measure from the same centre.
 * Positions and indices are subtracted in double precision and narrowed to float last, because the
 * differences are small while the operands may be large. The fills only write to the struct they
 * are given and share no mutable state, so they can run in any order once the placement is
 * settled.
 */
#include "ShaderParameters.h"

#include "Clipmap/GeometryConstants.h"
#include "Support/ModuleState.h"

#include <cmath>
#include <cstring>

namespace Varn
{
// The order must follow ParameterBlock, since the enum values index this table; a swapped pair
// would still compile.
const char* const ParameterBlockNames[ParameterBlockCount] = {
    "GlobalParameters", "LevelParameters",       "ImageryParameters", "PatchParameters",
    "RenderParameters", "LevelRenderParameters", "CustomParameters",
};

// Has one entry fewer than the names: CustomBlock is the array's length, so it is not a valid
// index here. The sizes are those of the C++ structs, such as 108 bytes for the globals, not
// rounded up to a multiple of 16.
const size_t ParameterBlockSizes[CustomBlock] = {
    sizeof(GlobalParameters), sizeof(LevelParameters),  sizeof(ImageryParameters),
    sizeof(PatchParameters),  sizeof(RenderParameters), sizeof(LevelRenderParameters),
};

namespace
{
// 1 / posts of an extent's side. The post count is formed in 64 bits first: post indices far from
// the raster's origin (past 2^24) keep their exact difference, which a sum of narrowed indices
// would lose.
float inversePosts(int32_t minimum, int32_t maximum)
{
    // Both ends are posts of the extent, hence the + 1: indices 0 to 254 are 255 posts. The
    // maximum must not lie below the minimum, as an extent one short of a single post would divide
    // by zero.
    const int64_t posts = int64_t(maximum) - int64_t(minimum) + 1;
    return 1.0f / static_cast<float>(posts);
}

// The texel of `coarse`'s texture under the first written post of `fine`: the first post in
// coarse posts, from the coarse level's first written post, moved by its toroidal origin. The
// sum is formed in double precision from the exact indices and narrowed once.
double coarseTexelOfFirstPost(int32_t fineFirst, float ratio, int32_t coarseFirst, int32_t coarseOrigin)
{
    // With a first post of 100, a ratio of 0.5, a coarse first post of 40 and an origin of 3, the
    // texel is 50 - 40 + 3 = 13. The result is not wrapped to the texture's size.
    return double(fineFirst) * double(ratio) - double(coarseFirst) + double(coarseOrigin);
}
} // namespace

FramePlacement FramePlacement::of(const FrameRecord& record, const WorldOptions& world)
{
    FramePlacement placement;
    placement.offsetX = record.cameraPosition[0] - record.renderCameraPosition[0];
    placement.offsetY = record.cameraPosition[1] - record.renderCameraPosition[1];
    // The clipmap centre is in world units, and dividing by the scale gives degrees; both scales
    // must be non-zero.
    placement.centerLongitude = record.clipmapCenter[0] / world.scaleX;
    placement.centerLatitude = record.clipmapCenter[1] / world.scaleY;
    return placement;
}

FramePlacement FramePlacement::onPostOf(const RasterLevel& finest) const
{
    // Starts from a copy so that the render offset survives and only the centre moves.
    FramePlacement placement = *this;
    // Goes from degrees to a fractional index, to the nearest whole post and back to degrees:
    // index 12.4 becomes the longitude of post 12. Halves round away from zero.
    placement.centerLongitude = finest.indexToLongitude(int(std::lround(finest.longitudeToIndex(centerLongitude))));
    placement.centerLatitude = finest.indexToLatitude(int(std::lround(finest.latitudeToIndex(centerLatitude))));
    return placement;
}

void fillGlobalParameters(GlobalParameters& global, const ClipmapLevel& coarsest, const FrameRecord& record,
                          const WorldOptions& world, const GeometryConstants& constants,
                          const FramePlacement& placement)
{
    const RasterLevel& raster = *coarsest.rasterLevel;
    const double ox = placement.offsetX;
    const double oy = placement.offsetY;
    const double sx = world.scaleX;
    const double sy = world.scaleY;
    const GeodeticExtent& geo = raster.getGeoExtent();

    // Each edge is scaled to world units and moved by the render offset before narrowing. An edge
    // at 1050000 with an offset of 1049990 arrives as exactly 10, whereas narrowing both operands
    // first could lose the fraction.
    global.rasterExtent[0] = float(geo.getWest() * sx - ox);
    global.rasterExtent[1] = float(geo.getSouth() * sy - oy);
    global.rasterExtent[2] = float(geo.getEast() * sx - ox);
    global.rasterExtent[3] = float(geo.getNorth() * sy - oy);
    const Extent& extent = coarsest.extent;
    global.levelZeroExtent[0] = float(raster.indexToLongitude(extent.minX) * sx - ox);
    global.levelZeroExtent[1] = float(raster.indexToLatitude(extent.minY) * sy - oy);
    global.levelZeroExtent[2] = float(raster.indexToLongitude(extent.maxX) * sx - ox);
    global.levelZeroExtent[3] = float(raster.indexToLatitude(extent.maxY) * sy - oy);
    // Stays in degrees, unlike the extents around it; worldScale is what converts it.
    global.postDelta[0] = float(raster.getPostDeltaLongitude());
    global.postDelta[1] = float(raster.getPostDeltaLatitude());
    // The centre is used as given and not rounded to a post here, so a caller that needs it on a
    // post passes the result of onPostOf.
    global.center[0] = float(placement.centerLongitude * sx - ox);
    global.center[1] = float(placement.centerLatitude * sy - oy);
    global.transitionStart[0] = global.transitionStart[1] = constants.transitionStart;
    global.inverseTransitionWidth[0] = global.inverseTransitionWidth[1] = constants.transitionWidthFactor;
    global.worldScale[0] = float(sx);
    global.worldScale[1] = float(sy);
    global.shadingScale[0] = float(world.shadingScale0);
    global.shadingScale[1] = float(world.shadingScale1);
    global.zero[0] = global.zero[1] = 0.0f;
    global.cameraRenderZ = float(record.renderCameraPosition[2]);
    global.one = 1.0f;
    // Copies four bytes without conversion, so the source has to be a float as well.
    std::memcpy(&global.heightScale, &world.heightScale, sizeof(float));
    global.noData = raster.getNoData();
    global.shadingFlag = world.shadingFlag ? 1 : 0;
}

void fillLevelParameters(LevelParameters& parameters, const ClipmapLevel& level, const ClipmapLevel& coarser,
                         const FramePlacement& placement, const glm::dvec3& contextCenter, int32_t levelFlag,
                         int32_t isBase, int32_t levelIndex)
{
    const RasterLevel& raster = *level.rasterLevel;
    const RasterLevel& coarseRaster = *coarser.rasterLevel;
    const Extent& written = level.writtenExtent;
    const Extent& coarseWritten = coarser.writtenExtent;

    // The sizes come from the full extents, while the first posts below come from the written
    // extents, which may start elsewhere.
    parameters.inverseLevelSize[0] = inversePosts(level.extent.minX, level.extent.maxX);
    parameters.inverseLevelSize[1] = inversePosts(level.extent.minY, level.extent.maxY);
    parameters.inverseCoarseSize[0] = inversePosts(coarser.extent.minX, coarser.extent.maxX);
    parameters.inverseCoarseSize[1] = inversePosts(coarser.extent.minY, coarser.extent.maxY);
    // The index is cast before it is negated, so that an unsigned index could not wrap. Level 3
    // gives 0.125.
    const float scale = std::ldexp(1.0f, -int(level.index));
    parameters.levelScale[0] = parameters.levelScale[1] = scale;
    // Negative when the first post lies west or south of the centre in index order: a first post
    // of 873 and a centre at 1000 give -127, in this level's own posts.
    parameters.firstPostFromCenter[0] =
        float(double(written.minX) - raster.longitudeToIndex(placement.centerLongitude));
    parameters.firstPostFromCenter[1] = float(double(written.minY) - raster.latitudeToIndex(placement.centerLatitude));
    // Narrowed before use so that the first coarse texel is computed with the very ratio the
    // shader receives in coarseRatio. A coarser level with twice the spacing gives 0.5.
    const float rx = float(raster.getPostDeltaLongitude() / coarseRaster.getPostDeltaLongitude());
    const float ry = float(raster.getPostDeltaLatitude() / coarseRaster.getPostDeltaLatitude());
    // The half moves the coordinate from a texel's edge to its centre, so texel 13 becomes 13.5.
    parameters.coarseFirstPost[0] =
        float(coarseTexelOfFirstPost(written.minX, rx, coarseWritten.minX, coarser.origin.x) + 0.5);
    parameters.coarseFirstPost[1] =
        float(coarseTexelOfFirstPost(written.minY, ry, coarseWritten.minY, coarser.origin.y) + 0.5);
    parameters.coarseRatio[0] = rx;
    parameters.coarseRatio[1] = ry;
    // Measured the other way round from firstPostFromCenter, and from the context centre instead
    // of the placement's: a centre at 1000.25 and a first post of 873 give 127.25.
    parameters.morphCenter[0] = float(raster.longitudeToIndex(contextCenter.x) - double(written.minX));
    parameters.morphCenter[1] = float(raster.latitudeToIndex(contextCenter.y) - double(written.minY));
    parameters.origin[0] = float(double(level.origin.x) + 0.5);
    parameters.origin[1] = float(double(level.origin.y) + 0.5);
    parameters.levelFlag = levelFlag;
    parameters.isBase = isBase;
    parameters.levelIndex = levelIndex;
}

void fillImageryLayer(ImageryParameters& parameters, size_t layer, const ClipmapLevel& level,
                      const ClipmapLevel& imagery)
{
    // The imagery level must have a coarser level, as the pointer is dereferenced unconditionally.
    // `layer` must be below ShaderImageryLayers; elements of other layers are left as they were.
    const ClipmapLevel& coarse = *imagery.coarser;
    const RasterLevel& raster = *level.rasterLevel;
    const RasterLevel& imageryRaster = *imagery.rasterLevel;
    const RasterLevel& coarseRaster = *coarse.rasterLevel;
    const Extent& written = imagery.writtenExtent;
    const Extent& coarseWritten = coarse.writtenExtent;

    const float rx = float(imageryRaster.getPostDeltaLongitude() / coarseRaster.getPostDeltaLongitude());
    const float ry = float(imageryRaster.getPostDeltaLatitude() / coarseRaster.getPostDeltaLatitude());
    // z and w carry the toroidal origins, so that a shader can take the imagery texel apart into
    // post and origin and form the coarse imagery texel of any post exactly.
    parameters.coarseFirstPost[layer] = {
        float(coarseTexelOfFirstPost(written.minX, rx, coarseWritten.minX, coarse.origin.x)),
        float(coarseTexelOfFirstPost(written.minY, ry, coarseWritten.minY, coarse.origin.y)), float(coarse.origin.x),
        float(coarse.origin.y)};
    // Imagery posts per elevation post: spacings of 0.01 and 0.0025 degrees give 4.
    parameters.postRatio[layer] = {float(raster.getPostDeltaLongitude() / imageryRaster.getPostDeltaLongitude()),
                                   float(raster.getPostDeltaLatitude() / imageryRaster.getPostDeltaLatitude()), 0.0f,
                                   0.0f};
    parameters.coarseRatio[layer] = {rx, ry, 0.0f, 0.0f};
    // The elevation and imagery rasters number their posts independently, so the first elevation
    // post is converted through degrees. If it falls on imagery index 4000 and the written imagery
    // starts at 3900, the result is 100; it can be fractional.
    const double firstX =
        imageryRaster.longitudeToIndex(raster.indexToLongitude(level.writtenExtent.minX)) - double(written.minX);
    const double firstY =
        imageryRaster.latitudeToIndex(raster.indexToLatitude(level.writtenExtent.minY)) - double(written.minY);
    // An offset of 100 and an origin of 7 store 107 in x and 7 in z. No half texel is added here,
    // unlike in the level parameters.
    parameters.firstPost[layer] = {float(firstX + double(imagery.origin.x)), float(firstY + double(imagery.origin.y)),
                                   float(imagery.origin.x), float(imagery.origin.y)};
    // Taken over the written extents, where the level parameters use the full ones.
    parameters.inverseSize[layer] = {inversePosts(written.minX, written.maxX), inversePosts(written.minY, written.maxY),
                                     0.0f, 0.0f};
    parameters.inverseCoarseSize[layer] = {inversePosts(coarseWritten.minX, coarseWritten.maxX),
                                           inversePosts(coarseWritten.minY, coarseWritten.maxY), 0.0f, 0.0f};
    parameters.noData[layer] = {imageryRaster.getNoData(), 0.0f, 0.0f, 0.0f};
}

void fillRenderParameters(RenderParameters& parameters, const RenderOptions& options)
{
    // The size is that of the destination, 16 bytes, which the options' array must at least hold.
    std::memcpy(parameters.shadingValues, options.shadingValues, sizeof(parameters.shadingValues));
    parameters.shadingFlag0 = options.shadingFlag0 ? 1 : 0;
    parameters.shadingFlag1 = options.shadingFlag1 ? 1 : 0;
    parameters.levelColoring = options.levelColoring ? 1 : 0;
}

void fillLevelRenderParameters(LevelRenderParameters& parameters, const RenderOptions& options, int32_t levelIndex)
{
    if (options.levelColoring) {
        // The modulo reuses colours once the levels outnumber them, keeping the index inside the
        // table: with 8 colours, level 9 would take colour 1.
        const float* color = debugColors[size_t(levelIndex) % DebugColorCount];
        parameters.color[0] = color[0];
        parameters.color[1] = color[1];
        parameters.color[2] = color[2];
        parameters.color[3] = 0.0f;
    } else {
        std::memcpy(parameters.color, options.terrainColor, sizeof(parameters.color));
    }
}
} // namespace Varn
