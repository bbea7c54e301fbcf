#include "LevelStacks.h"

#include "LevelPlacement.h"
#include "LevelTextures.h"
#include "Raster/DescriptorCheck.h"
#include "Raster/RasterSource.h"
#include "Raster/RasterSourceSubscription.h"
#include "Support/Logs.h"
#include "Support/ProfileScope.h"

#include <algorithm>
#include <cmath>

namespace Varn
{
namespace
{
// Levels of a stack link to their neighbours; the coarsest is its own coarser level until a base
// level takes that place.
void linkInStack(std::vector<ClipmapLevel>& stack, size_t j)
{
    stack[j].coarser = j == 0 ? &stack[j] : &stack[j - 1];
    stack[j].finer = j + 1 < stack.size() ? &stack[j + 1] : nullptr;
}

// The side of an imagery level texture, rounded up. Spacings far apart (or a resolution of 0,
// which matches the coarsest imagery level) can ask for more texels than a texture side can
// have; such a side is held at the largest side every device of the kind supports, so that the
// conversion stays defined and the device is not asked for the impossible.
constexpr int MaxLevelTextureSide = 16384;
int imageryTextureSide(double texels)
{
    const double side = std::ceil(texels);
    if (side >= 1.0 && side <= double(MaxLevelTextureSide))
        return static_cast<int>(side);
    VARN_LOG(logClipmapManager, Log::Warning, "An imagery level texture of %g texels per side is held at %d texels.",
             side, MaxLevelTextureSide);
    return std::isnan(side) || side < 1.0 ? 1 : MaxLevelTextureSide;
}

// Half of p posts, at most 2048: the texels per side of a base elevation level; twice that, the
// post count rounded down to even and at most 4096, those of a base imagery level.
int halfPosts(int posts)
{
    return posts <= 4096 ? posts / 2 : 2048;
}

// A level of a single post still gets a texel rather than a texture the device cannot make.
int atLeastOne(int texels)
{
    return std::max(1, texels);
}

// A layer whose subscription has no source, or whose source has no levels, has nothing to show.
bool hasImageryLevels(const RasterSourceSubscription& subscription)
{
    return subscription.hasSource() && !subscription.rasterSource->getLevels().empty();
}

// The texels per side of an imagery level beside an elevation level, as imageryTextureSide makes
// them, without its message.
double imageryTextureReach(double texels)
{
    const double side = std::ceil(texels);
    return side >= 1.0 && side <= double(MaxLevelTextureSide) ? side : double(MaxLevelTextureSide);
}
} // namespace

bool LevelStacks::fitsPlacement(const RasterSource& elevationSource, size_t levelCount, uint64_t clipmapSize)
{
    const std::vector<RasterLevel>& levels = elevationSource.getLevels();
    for (size_t j = 0; j < levelCount; ++j) {
        const GeodeticExtent ground = LevelPlacement::placementGround(levels, levelCount, j, clipmapSize);
        if (!LevelPlacement::fitsPostIndices(levels[j], ground, double(clipmapSize))) {
            VARN_LOG(logClipmapManager, Log::Error,
                     "Elevation raster source \"%s\": the post indices of its raster level %zu do not fit the level "
                     "placement; the terrain has no levels.",
                     elevationSource.getName().c_str(), j);
            return false;
        }
        const int64_t tiles = DescriptorCheck::tilesUnderWindow(
            clipmapSize, clipmapSize, levels[j].getLongitudePostsPerTile(), levels[j].getLatitudePostsPerTile());
        if (tiles > DescriptorCheck::MaxTilesUnderLevel) {
            VARN_LOG(logClipmapManager, Log::Error,
                     "Elevation raster source \"%s\": %lld tiles of its raster level %zu lie under a clipmap level of "
                     "%llu posts, more than %lld; the terrain has no levels.",
                     elevationSource.getName().c_str(), static_cast<long long>(tiles), j,
                     static_cast<unsigned long long>(clipmapSize),
                     static_cast<long long>(DescriptorCheck::MaxTilesUnderLevel));
            return false;
        }
    }
    return true;
}

bool LevelStacks::fitsPlacement(const RasterSource& elevationSource, size_t levelCount,
                                const RasterSource& imagerySource, size_t layer, const ClipmapParameters& parameters)
{
    const std::vector<RasterLevel>& levels = elevationSource.getLevels();
    for (size_t j = 0; j < levelCount; ++j) {
        const RasterLevel& elevation = levels[j];
        const RasterLevel& chosen = LevelPlacement::chooseImageryLevel(imagerySource.getLevels(), elevation, j,
                                                                       parameters.imageryResolution[layer],
                                                                       parameters.imageryLevelOffset[layer]);
        const double n = double(parameters.clipmapSize);
        const double width =
            imageryTextureReach(elevation.getPostDeltaLongitude() * n / chosen.getPostDeltaLongitude());
        const double height = imageryTextureReach(elevation.getPostDeltaLatitude() * n / chosen.getPostDeltaLatitude());
        const double reach = std::max(width, height);
        const GeodeticExtent ground = LevelPlacement::placementGround(levels, levelCount, j, parameters.clipmapSize);
        if (!LevelPlacement::fitsPostIndices(chosen, ground, reach)) {
            VARN_LOG(logClipmapManager, Log::Error,
                     "Imagery raster source \"%s\": the post indices of its raster level %d do not fit the level "
                     "placement beside elevation level %zu; imagery layer %zu has no levels.",
                     imagerySource.getName().c_str(), chosen.getLevel(), j, layer);
            return false;
        }
        const int64_t tiles = DescriptorCheck::tilesUnderWindow(
            uint64_t(width), uint64_t(height), chosen.getLongitudePostsPerTile(), chosen.getLatitudePostsPerTile());
        if (tiles > DescriptorCheck::MaxTilesUnderLevel) {
            VARN_LOG(logClipmapManager, Log::Error,
                     "Imagery raster source \"%s\": %lld tiles of its raster level %d lie under the imagery level "
                     "beside elevation level %zu, more than %lld; imagery layer %zu has no levels.",
                     imagerySource.getName().c_str(), static_cast<long long>(tiles), chosen.getLevel(), j,
                     static_cast<long long>(DescriptorCheck::MaxTilesUnderLevel), layer);
            return false;
        }
    }
    return true;
}

void LevelStacks::initialize(const RasterSource& elevationSource, const std::vector<RasterSourceSubscription>& imagery,
                             const ClipmapParameters& parameters)
{
    ProfileScope scope(*device->getImmediateContext(), "Terrain::initializeLevels");
    const std::vector<RasterLevel>& elevationLevels = elevationSource.getLevels();
    release();
    if (elevationLevels.empty()) {
        VARN_LOG(logClipmapManager, Log::Error, "No valid terrain levels found in raster source.");
        return;
    }
    // The render passes hold MaxElevationLevels clipmap levels and the base level: a deeper
    // pyramid keeps its coarsest levels, which cover the whole terrain; the finer ones go unused.
    size_t levelCount = elevationLevels.size();
    if (levelCount > MaxElevationLevels) {
        VARN_LOG(logClipmapManager, Log::Warning,
                 "The elevation source has %zu raster levels; the terrain uses the %zu coarsest of them.", levelCount,
                 MaxElevationLevels);
        levelCount = MaxElevationLevels;
    }

    // Placement converts degrees to post indices of every level; a pyramid whose indices would not
    // fit 32 bits is refused here rather than placed from garbage.
    if (!fitsPlacement(elevationSource, levelCount, parameters.clipmapSize))
        return;

    // An imagery layer without levels keeps an empty stack; every walk over the layers passes it
    // by (forEachImageryStack, isImageryLayerActive).
    imageryLevels.resize(imagery.size());
    for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
        const bool shown = hasImageryLevels(imagery[layer]) &&
                           fitsPlacement(elevationSource, levelCount, *imagery[layer].rasterSource, layer, parameters);
        imageryLevels[layer].resize(shown ? levelCount : 0);
    }
    terrainLevels.resize(levelCount);
    const bool normalMaps = parameters.normalMaps != 0;
    if (normalMaps)
        normalLevels.resize(levelCount);

    const int n = static_cast<int>(parameters.clipmapSize);
    const float zero[4] = {0, 0, 0, 0};
    for (size_t j = 0; j < levelCount; ++j) {
        const RasterLevel& elevation = elevationLevels[j];
        ClipmapLevel& level = terrainLevels[j];
        level.index = static_cast<int64_t>(j);
        level.rasterLevel = &elevation;
        linkInStack(terrainLevels, j);
        createTexture(level, n, n, Format::R32_FLOAT, zero);
        if (normalMaps) {
            ClipmapLevel& normal = normalLevels[j];
            linkInStack(normalLevels, j);
            createTexture(normal, n, n, Format::R16G16B16A16_FLOAT, zero);
            level.normalLevel = &normal;
        }
        forEachImageryStack([&](size_t layer, std::vector<ClipmapLevel>& stack) {
            const RasterSource& source = *imagery[layer].rasterSource;
            const RasterLevel& chosen = LevelPlacement::chooseImageryLevel(source.getLevels(), elevation, j,
                                                                           parameters.imageryResolution[layer],
                                                                           parameters.imageryLevelOffset[layer]);
            ClipmapLevel& imageryLevel = stack[j];
            imageryLevel.index = static_cast<int64_t>(j);
            imageryLevel.rasterLevel = &chosen;
            linkInStack(stack, j);
            const int width =
                imageryTextureSide(elevation.getPostDeltaLongitude() * n / chosen.getPostDeltaLongitude());
            const int height = imageryTextureSide(elevation.getPostDeltaLatitude() * n / chosen.getPostDeltaLatitude());
            createTexture(imageryLevel, width, height, source.getFormat(), zero);
        });
    }
    initializeBaseLevels(elevationSource, imagery, normalMaps);
}

void LevelStacks::initializeBaseLevels(const RasterSource& elevationSource,
                                       const std::vector<RasterSourceSubscription>& imagery, bool normalMaps)
{
    // The base level holds the whole coarsest raster level at the sizes below, whatever the render
    // passes later make of it: when its patches would not fit in one render level, the renderer
    // grows its patch size rather than the set-up shrinking the texture.
    const RasterLevel& coarsest = elevationSource.getLevels().front();
    const float zero[4] = {0, 0, 0, 0};

    baseLevel = ClipmapLevel();
    baseLevel.wholeLevel = true;
    baseLevel.index = 0;
    baseLevel.rasterLevel = &coarsest;
    const float noData = coarsest.getNoData();
    const float noDataLanes[4] = {noData, noData, noData, noData};
    createTexture(baseLevel, atLeastOne(halfPosts(coarsest.getLongitudePosts())),
                  atLeastOne(halfPosts(coarsest.getLatitudePosts())), Format::R32_FLOAT,
                  std::isnan(noData) ? zero : noDataLanes);
    baseLevel.coarser = &baseLevel;
    baseLevel.finer = &terrainLevels[0];
    terrainLevels[0].coarser = &baseLevel;

    if (normalMaps) {
        baseNormalLevel = ClipmapLevel();
        baseNormalLevel.wholeLevel = true;
        baseNormalLevel.index = 0;
        createTexture(baseNormalLevel, baseLevel.texture.width, baseLevel.texture.height, Format::R16G16B16A16_FLOAT,
                      zero);
        baseNormalLevel.coarser = &baseNormalLevel;
        baseNormalLevel.finer = &normalLevels[0];
        baseLevel.normalLevel = &baseNormalLevel;
    }

    baseImageryLevels.clear();
    baseImageryLevels.resize(imageryLevels.size());
    forEachImageryStack([&](size_t layer, std::vector<ClipmapLevel>& stack) {
        ClipmapLevel& base = baseImageryLevels[layer];
        base.index = 0;
        base.wholeLevel = true;
        base.coarser = &base;
        base.finer = &stack[0];
        stack[0].coarser = &base;
        base.rasterLevel = stack[0].rasterLevel;
        createTexture(base, atLeastOne(2 * halfPosts(base.rasterLevel->getLongitudePosts())),
                      atLeastOne(2 * halfPosts(base.rasterLevel->getLatitudePosts())),
                      imagery[layer].rasterSource->getFormat(), zero);
    });
}

void LevelStacks::release()
{
    for (std::vector<ClipmapLevel>& stack : imageryLevels) {
        for (ClipmapLevel& level : stack)
            releaseTexture(level);
        stack.clear();
    }
    for (ClipmapLevel& level : terrainLevels)
        releaseTexture(level);
    terrainLevels.clear();
    for (ClipmapLevel& level : normalLevels)
        releaseTexture(level);
    normalLevels.clear();
    levelsReleased = true;

    // Every base level is released, also when the device could not make the elevation base
    // level's own texture: a level without textures releases nothing. The base levels then go back
    // to their defaults, so that none keeps pointing into the raster levels of a source that may be
    // gone (an invalidation before the next rebuild reads them) or into the emptied stacks. The
    // list itself keeps its length; the next initialize empties it.
    releaseTexture(baseLevel);
    releaseTexture(baseNormalLevel);
    baseLevel = ClipmapLevel();
    baseNormalLevel = ClipmapLevel();
    for (ClipmapLevel& level : baseImageryLevels) {
        releaseTexture(level);
        level = ClipmapLevel();
    }
}

void LevelStacks::reset(const RasterSource* source, bool clear)
{
    auto reset = [&](ClipmapLevel& level) {
        if (clear && level.rasterLevel && level.rasterLevel->getSource() == source) {
            LevelTextures::clear(level.texture, *device);
            if (level.normalLevel)
                LevelTextures::clear(level.normalLevel->texture, *device);
        }
        level.writtenExtent = NothingWritten;
    };
    for (ClipmapLevel& level : terrainLevels)
        reset(level);
    for (std::vector<ClipmapLevel>& stack : imageryLevels) {
        for (ClipmapLevel& level : stack)
            reset(level);
    }
    reset(baseLevel);
    for (ClipmapLevel& level : baseImageryLevels)
        reset(level);
    levelsReleased = true;
}

void LevelStacks::createTexture(ClipmapLevel& level, int width, int height, Format format, const float clearValue[4])
{
    LevelTextures::create(level.texture, *device, width, height, format, false, clearValue);
    textureBytes += level.texture.size;
}

void LevelStacks::releaseTexture(ClipmapLevel& level)
{
    textureBytes -= level.texture.size;
    if (device)
        LevelTextures::release(*device, level.texture);
}
} // namespace Varn
