// The context's level, centre, update and pass methods.
#include "Logs.h"
#include "ProfileScope.h"
#include "Raster/RasterSource.h"
#include "Terrain.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <limits>
#include <utility>

namespace Varn
{
namespace
{
// The passes and the pre-render stop here while the terrain has no levels.
bool hasLevels(const Terrain& terrain, const char* message)
{
    if (!terrain.terrainLevels.empty())
        return true;
    VARN_LOG(logClipmapManager, Log::Error, "%s", message);
    return false;
}

constexpr const char* NoLevelsForPreRender = "No terrain levels set. Pre render not possible.";
constexpr const char* NoLevelsForRender = "No terrain levels set. Render not possible.";

// The written extent of a level whose texture holds nothing: written in full at its next update.
constexpr Extent NothingWritten{1, 1, 0, 0};

bool isNothingWritten(const Extent& extent)
{
    return extent.minX == 1 && extent.maxX == 0;
}

// Levels of a stack link to their neighbours; the coarsest is its own coarser level until a base
// level takes that place.
void linkInStack(std::vector<ClipmapLevel>& stack, size_t j)
{
    stack[j].coarser = j == 0 ? &stack[j] : &stack[j - 1];
    stack[j].finer = j + 1 < stack.size() ? &stack[j + 1] : nullptr;
}

// The raster level of an imagery source that imagery level j uses beside elevation level j: the
// coarsest at least `resolution` times finer than the elevation level on both axes, moved
// `offset` levels finer when that level exists (never for the coarsest level); the finest when
// none is fine enough.
const RasterLevel& chooseImageryLevel(const std::vector<RasterLevel>& levels, const RasterLevel& elevation, size_t j,
                                      double resolution, int64_t offset)
{
    const double wantedLongitude = elevation.getPostDeltaLongitude() / resolution;
    const double wantedLatitude = elevation.getPostDeltaLatitude() / resolution;
    const int64_t count = static_cast<int64_t>(levels.size());
    for (int64_t l = 0; l < count; ++l) {
        const RasterLevel& candidate = levels[size_t(l)];
        if (candidate.getPostDeltaLongitude() <= wantedLongitude &&
            candidate.getPostDeltaLatitude() <= wantedLatitude) {
            // l + offset is a level index when -l <= offset < count - l; tested this way round, an
            // offset near the limits of its type cannot overflow the sum.
            if (j != 0 && offset >= -l && offset < count - l)
                return levels[size_t(l + offset)];
            return candidate;
        }
    }
    return levels.back();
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

// The posts of raster level `to` under the ground from post (0, 0) to post (lastX, lastY) of
// raster level `from`.
Extent groundOf(const RasterLevel& from, const RasterLevel& to, int32_t lastX, int32_t lastY)
{
    return Extent{static_cast<int32_t>(std::trunc(to.longitudeToIndex(from.indexToLongitude(0)))),
                  static_cast<int32_t>(std::trunc(to.latitudeToIndex(from.indexToLatitude(0)))),
                  static_cast<int32_t>(std::trunc(to.longitudeToIndex(from.indexToLongitude(lastX)))),
                  static_cast<int32_t>(std::trunc(to.latitudeToIndex(from.indexToLatitude(lastY))))};
}

// Gives the host its targets, viewport and depth-stencil state back after the level updates drew.
void restoreHostState(const FrameRecord& record)
{
    IContext& context = *record.context;
    context.setRenderTargets(record.colorTarget, record.depthStencilTarget);
    context.setViewport(record.viewport[0], record.viewport[1], record.viewport[2], record.viewport[3]);
    context.setDepthStencilState(NoHandle);
}
} // namespace

void Terrain::setParameters(const ClipmapParameters& newParameters)
{
    VARN_LOG(logClipmapManager, Log::Information, "Setting clipmap parameters...");
    // Only sizes whose meshes can be built are taken; otherwise the whole record is refused and
    // nothing changes.
    if (!ClipmapGeometry::isClipmapSizeSupported(newParameters.clipmapSize)) {
        VARN_LOG(logClipmapManager, Log::Error,
                 "Clipmap size %llu not supported: it must be 4m - 1 posts for m from 2 to 256 (7, 11, ..., 1023). "
                 "Parameters not changed.",
                 static_cast<unsigned long long>(newParameters.clipmapSize));
        return;
    }
    // Compared as flags: any non-zero byte means normal maps on.
    if ((newParameters.normalMaps != 0) != (parameters.normalMaps != 0))
        effectParametersChanged = true;
    std::memcpy(&parameters, &newParameters, ClipmapParametersSize);
    rasterSourcesChanged = true;
    geometryDirty = true;
}

void Terrain::setRasterSources(std::shared_ptr<RasterSource> height,
                               const std::vector<std::shared_ptr<RasterSource>>& imagery)
{
    VARN_LOG(logClipmapManager, Log::Information, "Setting raster sources...");
    // The levels point into the raster levels of the sources held now, which may go with their
    // subscriptions below; the next update builds the levels of the new sources anyway.
    if (!terrainLevels.empty())
        releaseLevels();
    // Every subscription that holds a source lets go of it, not only while an elevation source is
    // set: an imagery subscription left holding a source would be set up twice below. Resetting
    // discards their queued notices, which point at tiles of the old sources.
    heightSubscription.reset();
    for (RasterSourceSubscription& subscription : imagerySubscriptions)
        subscription.reset();
    heightSubscription.setup(std::move(height));
    imagerySubscriptions.resize(imagery.size());
    imageryEnabled.resize(imagery.size(), true);
    for (size_t i = 0; i < imagery.size(); ++i)
        imagerySubscriptions[i].setup(imagery[i]);
    effectParametersChanged = true;
    rasterSourcesChanged = true;
}

void Terrain::setImageryEnabled(const char* enabled, int count)
{
    size_t layers = std::min(static_cast<size_t>(std::max(count, 0)), imageryEnabled.size());
    for (size_t i = 0; i < layers; ++i)
        imageryEnabled[i] = enabled[i] != 0;
}

// --- Level stacks ------------------------------------------------------------------------------

void Terrain::initializeLevels()
{
    ProfileScope scope(*device->getImmediateContext(), "Terrain::initializeLevels");
    const std::vector<RasterLevel>& elevationLevels = heightSubscription.rasterSource->getLevels();
    releaseLevels();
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

    // An imagery layer whose subscription has no source, or whose source has no levels, keeps an
    // empty stack; every loop over the layers treats it as disabled (isImageryLayerActive).
    imageryLevels.resize(imagerySubscriptions.size());
    for (size_t layer = 0; layer < imageryLevels.size(); ++layer)
        imageryLevels[layer].resize(imageryLevelsOf(layer) ? levelCount : 0);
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
        for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
            std::vector<ClipmapLevel>& stack = imageryLevels[layer];
            if (stack.empty())
                continue;
            const RasterSource& source = *imagerySubscriptions[layer].rasterSource;
            const RasterLevel& imagery =
                chooseImageryLevel(source.getLevels(), elevation, j, parameters.imageryResolution[layer],
                                   parameters.imageryLevelOffset[layer]);
            ClipmapLevel& imageryLevel = stack[j];
            imageryLevel.index = static_cast<int64_t>(j);
            imageryLevel.rasterLevel = &imagery;
            linkInStack(stack, j);
            const int width =
                imageryTextureSide(elevation.getPostDeltaLongitude() * n / imagery.getPostDeltaLongitude());
            const int height =
                imageryTextureSide(elevation.getPostDeltaLatitude() * n / imagery.getPostDeltaLatitude());
            createTexture(imageryLevel, width, height, source.getFormat(), zero);
        }
    }
    initializeBaseLevels();
}

void Terrain::initializeBaseLevels()
{
    // The base level holds the whole coarsest raster level at the sizes below, whatever the render
    // passes later make of it: when its patches would not fit in one render level, the renderer
    // grows its patch size rather than the set-up shrinking the texture.
    const RasterLevel& coarsest = heightSubscription.rasterSource->getLevels().front();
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

    if (parameters.normalMaps) {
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
    for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
        std::vector<ClipmapLevel>& stack = imageryLevels[layer];
        if (stack.empty())
            continue;
        ClipmapLevel& base = baseImageryLevels[layer];
        base.index = 0;
        base.wholeLevel = true;
        base.coarser = &base;
        base.finer = &stack[0];
        stack[0].coarser = &base;
        base.rasterLevel = stack[0].rasterLevel;
        createTexture(base, atLeastOne(2 * halfPosts(base.rasterLevel->getLongitudePosts())),
                      atLeastOne(2 * halfPosts(base.rasterLevel->getLatitudePosts())),
                      imagerySubscriptions[layer].rasterSource->getFormat(), zero);
    }
}

void Terrain::releaseLevels()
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
    // list itself keeps its length; the next initializeBaseLevels empties it.
    releaseTexture(baseLevel);
    releaseTexture(baseNormalLevel);
    baseLevel = ClipmapLevel();
    baseNormalLevel = ClipmapLevel();
    for (ClipmapLevel& level : baseImageryLevels) {
        releaseTexture(level);
        level = ClipmapLevel();
    }
}

void Terrain::resetLevels(const RasterSource* source, bool clear)
{
    auto reset = [&](ClipmapLevel& level) {
        if (clear && level.rasterLevel && level.rasterLevel->getSource() == source) {
            renderer.clearLevelTexture(level.texture, *device);
            if (level.normalLevel)
                renderer.clearLevelTexture(level.normalLevel->texture, *device);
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

bool Terrain::imageryLevelsOf(size_t layer) const
{
    const RasterSourceSubscription& subscription = imagerySubscriptions[layer];
    return subscription.hasSource() && !subscription.rasterSource->getLevels().empty();
}

void Terrain::createTexture(ClipmapLevel& level, int width, int height, Format format, const float clearValue[4])
{
    renderer.createLevelTexture(level.texture, *device, width, height, format, false, clearValue);
    metrics.levelTextureBytes += level.texture.size;
}

void Terrain::releaseTexture(ClipmapLevel& level)
{
    metrics.levelTextureBytes -= level.texture.size;
    if (device)
        renderer.releaseLevelTexture(*device, level.texture);
}

// --- Centre, active level and placement -----------------------------------------------------------

uint64_t Terrain::calculateCenterAndMaxLevel(FrameRecord& record)
{
    if (terrainLevels.empty()) {
        VARN_LOG(logClipmapManager, Log::Error, "Cannot calculate center and max levels with zero terrain levels.");
        return 0;
    }
    const FrameRecord& previous = previousRecord;
    if (previous.secondaryView || !updateOptions.followCamera) {
        record.cameraDistance = previous.cameraDistance;
        std::copy(std::begin(previous.clipmapCenter), std::end(previous.clipmapCenter),
                  std::begin(record.clipmapCenter));
    } else if (firstFrame) {
        record.cameraDistance = std::numeric_limits<float>::max();
        std::fill(std::begin(record.clipmapCenter), std::end(record.clipmapCenter), 0.0);
        firstFrame = false;
    } else if (worldOptions.centerMode == 0) {
        centerFromReadback(record);
    } else if (worldOptions.centerMode == 2) {
        centerBelowCamera(record);
    }

    const uint64_t lastLevel = terrainLevels.size() - 1;
    // A rebuild may have left fewer levels than the kept maxLevel names.
    maxLevel = std::min(maxLevel, lastLevel);
    const ClipmapLevel& coarsest = terrainLevels[0];
    if (!isNothingWritten(coarsest.writtenExtent)) {
        const float groundWidth =
            static_cast<float>(double(coarsest.writtenExtent.maxX - coarsest.writtenExtent.minX) *
                               coarsest.rasterLevel->getPostDeltaLongitude() * worldOptions.scaleX);
        float viewWidth;
        if (record.projectionMatrix[15] == 1.0f)
            viewWidth = record.cullingPlanes[1][3] + record.cullingPlanes[0][3];
        else
            viewWidth = 2.0f * std::sin(2.0f * std::atan(1.0f / record.projectionMatrix[5])) * record.cameraDistance;
        const float ratio = groundWidth / viewWidth;
        const float bias = renderOptions.levelBias + 0.3465736f;
        // A NaN (no view width at all) gives level 0; an infinite ratio, the finest level. The
        // comparison comes before the conversion, which would be undefined for such values.
        const float h = std::max(0.0f, std::log(ratio) / std::log(2.0f) + bias);
        uint64_t level = h >= float(lastLevel) ? lastLevel : static_cast<uint64_t>(h);
        if (level < maxLevel) {
            const float upper = std::exp2(float(level + 1) - bias);
            const float lower = std::exp2(float(level) - bias);
            if ((upper - ratio) / (upper - lower) < 0.25f)
                level = std::min(lastLevel, level + 1);
        }
        maxLevel = level;
    }

    const RasterLevel& active = *terrainLevels[maxLevel].rasterLevel;
    const GeodeticExtent& bounds = active.getGeoExtent();
    const double half = double(geometryConstants.clipmapSize >> 1);
    const double halfLongitude = half * active.getPostDeltaLongitude();
    const double halfLatitude = half * active.getPostDeltaLatitude();
    center.x = std::min(bounds.getEast() - halfLongitude, std::max(bounds.getWest() + halfLongitude, center.x));
    center.y = std::min(bounds.getNorth() - halfLatitude, std::max(bounds.getSouth() + halfLatitude, center.y));
    return maxLevel;
}

void Terrain::centerFromReadback(FrameRecord& record)
{
    // The terrain has no depth read-back of its own yet, so no read-back is ever available: the
    // last hit is carried along with the camera.
    const glm::vec3 camera = glm::vec3(glm::inverse(glm::make_mat4(previousRecord.viewMatrix))[3]);
    const double dx = double(camera.x) + previousRecord.cameraPosition[0] - record.cameraAtReadback[0];
    const double dy = double(camera.y) + previousRecord.cameraPosition[1] - record.cameraAtReadback[1];
    const glm::vec3 hit(record.nearestHit[0], record.nearestHit[1], record.nearestHit[2]);
    record.cameraDistance = glm::length(hit - camera);
    const float cx = float(record.readbackCamera[0]) + hit.x - float(record.renderCameraPosition[0]) + float(dx);
    const float cy = float(record.readbackCamera[1]) + hit.y - float(record.renderCameraPosition[1]) + float(dy);
    setCenter(record, cx, cy);
}

void Terrain::centerBelowCamera(FrameRecord& record)
{
    const glm::vec4 camera = glm::inverse(glm::make_mat4(previousRecord.viewMatrix)) * glm::vec4(0, 0, 0, 1);
    const float cx = float(previousRecord.cameraPosition[0]) + camera.x - float(record.renderCameraPosition[0]);
    const float cy = float(previousRecord.cameraPosition[1]) + camera.y - float(record.renderCameraPosition[1]);
    setCenter(record, cx, cy);
    record.cameraDistance =
        std::fabs(float(previousRecord.cameraPosition[2]) + camera.z - float(record.renderCameraPosition[2]));
}

void Terrain::setCenter(FrameRecord& record, float x, float y)
{
    center = glm::dvec3(double(x) / worldOptions.scaleX, double(y) / worldOptions.scaleY, 0.0);
    record.clipmapCenter[0] = x;
    record.clipmapCenter[1] = y;
    record.clipmapCenter[2] = 0.0;
}

void Terrain::placeLevels()
{
    const size_t levelCount = terrainLevels.size();
    const int32_t n = static_cast<int32_t>(geometryConstants.clipmapSize);
    const int32_t blockCells = static_cast<int32_t>(geometryConstants.blockCells);
    const double half = double(geometryConstants.clipmapSize >> 1);

    ClipmapLevel& finest = terrainLevels[levelCount - 1];
    int32_t west = static_cast<int32_t>(std::trunc(finest.rasterLevel->longitudeToIndex(center.x) - half));
    int32_t south = static_cast<int32_t>(std::trunc(finest.rasterLevel->latitudeToIndex(center.y) - half));
    if (west % 2 != 0)
        ++west;
    if (south % 2 != 0)
        ++south;
    finest.extent = Extent{west, south, west + n - 1, south + n - 1};
    for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
        if (isImageryLayerActive(layer))
            placeImageryLevel(imageryLevels[layer][levelCount - 1], finest);
    }
    updateOrigin(finest);
    for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
        if (isImageryLayerActive(layer))
            updateOrigin(imageryLevels[layer][levelCount - 1]);
    }

    // Each coarser level starts on an even post, m - 1 (trim flag 1) or m (trim flag 0) of its
    // posts before its finer level, on both axes.
    auto placeAxis = [&](int32_t finerMin, uint8_t& trimFlag, int32_t& min, int32_t& max) {
        int32_t start = finerMin / 2 - blockCells;
        trimFlag = start % 2 == 0 ? 1 : 0;
        if (start % 2 != 0)
            --start;
        min = start;
        max = start + n - 1;
    };
    for (size_t j = levelCount - 1; j-- > 0;) {
        ClipmapLevel& level = terrainLevels[j];
        const ClipmapLevel& finer = terrainLevels[j + 1];
        placeAxis(finer.extent.minX, level.longitudeTrimFlag, level.extent.minX, level.extent.maxX);
        placeAxis(finer.extent.minY, level.latitudeTrimFlag, level.extent.minY, level.extent.maxY);
        updateOrigin(level);
        for (std::vector<ClipmapLevel>& stack : imageryLevels) {
            if (stack.empty())
                continue;
            placeImageryLevel(stack[j], level);
            updateOrigin(stack[j]);
        }
    }
}

void Terrain::placeImageryLevel(ClipmapLevel& imagery, const ClipmapLevel& elevation)
{
    const RasterLevel& from = *elevation.rasterLevel;
    const RasterLevel& to = *imagery.rasterLevel;
    imagery.extent.minX =
        static_cast<int32_t>(std::trunc(to.longitudeToIndex(from.indexToLongitude(elevation.extent.minX))));
    imagery.extent.minY =
        static_cast<int32_t>(std::trunc(to.latitudeToIndex(from.indexToLatitude(elevation.extent.minY))));
    imagery.extent.maxX = imagery.extent.minX + imagery.texture.width - 1;
    imagery.extent.maxY = imagery.extent.minY + imagery.texture.height - 1;
}

void Terrain::updateOrigin(ClipmapLevel& level)
{
    const Extent& written = level.writtenExtent;
    const int64_t dx = int64_t(level.extent.minX) - written.minX;
    const int64_t dy = int64_t(level.extent.minY) - written.minY;
    if (dx == 0 && dy == 0)
        return;
    const int64_t width = level.texture.width;
    const int64_t height = level.texture.height;
    if (written.minX > written.maxX || std::abs(dx) >= width || std::abs(dy) >= height) {
        level.origin = TextureOrigin(0, 0);
        return;
    }
    int64_t x = (level.origin.x + dx) % width;
    int64_t y = (level.origin.y + dy) % height;
    if (x < 0)
        x += width;
    if (y < 0)
        y += height;
    level.origin = TextureOrigin(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

void Terrain::handDeviceToSources()
{
    auto hand = [this](RasterSourceSubscription& subscription) {
        // Loader threads read the device of a source while they upload; it is written only when
        // it changes, so that terrains sharing a source on one device never write it under them.
        if (subscription.hasSource() && subscription.rasterSource->getDevice() != device)
            subscription.rasterSource->setDevice(device);
    };
    hand(heightSubscription);
    for (RasterSourceSubscription& subscription : imagerySubscriptions)
        hand(subscription);
}

void Terrain::updateGeometry()
{
    IBuffers* buffers = device->getBuffers();
    if (!buffers) {
        VARN_LOG(logTerrain, Log::Error, "The graphics device has no buffers interface.");
        return;
    }
    // setParameters admits only sizes whose meshes can be built (ClipmapGeometry::isClipmapSizeSupported).
    const uint64_t n = parameters.clipmapSize;
    const uint64_t m = (n + 1) >> 2;
    if (geometry.isBuilt()) {
        VARN_LOG(logClipmapManager, Log::Information, "Releasing geometry...");
        geometry.releaseGeometry(*buffers);
    }
    VARN_LOG(logClipmapManager, Log::Information, "Initializing geometry...");
    geometry.initializeGeometry(*buffers, m, m - 1, n - 1, n);
    geometryConstants = GeometryConstants::forClipmapSize(n);
    geometryDirty = false;
}

void Terrain::update()
{
    IContext* context = device->getImmediateContext();
    if (!context) {
        VARN_LOG(logTerrain, Log::Error, "The graphics device has no immediate context.");
        return;
    }
    ProfileScope scope(*context, "Terrain::update");
    requiresRedraw = false;
    if (geometryDirty) {
        updateGeometry();
    }
    if (rasterSourcesChanged && heightSubscription.hasSource()) {
        handDeviceToSources();
        initializeLevels();
        preloadCoarsestTiles();
        rasterSourcesChanged = false;
    }
    if (oceanEnabled) {
        // The ocean rebuilds its parameter block here.
    }
}

void Terrain::preloadCoarsestTiles()
{
    if (terrainLevels.empty())
        return;
    VARN_LOG(logClipmapManager, Log::Information, "Preloading tiles...");
    ClipmapLevel& coarsest = terrainLevels[0];
    const RasterLevel& elevation = *coarsest.rasterLevel;
    updater.preloadTiles(coarsest, Extent{0, 0, elevation.getLongitudePosts() - 1, elevation.getLatitudePosts() - 1});
    for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
        if (!isImageryLayerActive(layer))
            continue;
        ClipmapLevel& imagery = imageryLevels[layer][0];
        updater.preloadTiles(imagery, groundOf(elevation, *imagery.rasterLevel, elevation.getLongitudePosts() - 1,
                                               elevation.getLatitudePosts() - 1));
    }
}

uint64_t Terrain::preRender(FrameRecord& record)
{
    if (record.oceanRequested)
        oceanEnabled = true;
    ProfileScope scope(*record.context, "Terrain::preRender");
    if (!hasLevels(*this, NoLevelsForPreRender))
        return 0;
    applyFrozenCulling(record);
    updater.beginFrame(record);
    maxLevel = calculateCenterAndMaxLevel(record);
    placeLevels();

    uint64_t noticesTaken = updater.applyLoadedTiles(record, *this, heightSubscription, terrainLevels, maxLevel);
    for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
        if (isImageryLayerActive(layer))
            noticesTaken +=
                updater.applyLoadedTiles(record, *this, imagerySubscriptions[layer], imageryLevels[layer], maxLevel);
    }
    if (noticesTaken > 0)
        requiresRedraw = true;

    requestActiveTiles(record, maxLevel);
    updateLevels(record, maxLevel);
    updateBaseLevels(record);
    restoreHostState(record);
    if (oceanEnabled) {
        // The ocean's pre-render runs here.
        restoreHostState(record);
    }
    setWorldOptionsChanged(false);
    renderer.setReverseDepth(*device, record.reverseDepth != 0);
    return maxLevel;
}

void Terrain::requestActiveTiles(FrameRecord& /*record*/, uint64_t maxLevel)
{
    assert(maxLevel < terrainLevels.size());
    for (uint64_t a = 0; a <= maxLevel; ++a) {
        updater.requestLevelTiles(terrainLevels[a]);
        for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
            if (isImageryLayerActive(layer))
                updater.requestLevelTiles(imageryLevels[layer][a]);
        }
    }
    // A base level holds a whole raster level: walking all of its tiles every frame would cost as
    // much as the coarsest raster level is large. The preload pins those tiles, so none of them is
    // evicted; they are asked for while the base level is to be written (incomplete, or after a
    // rebuild or reset), and the frame that completes it gathers its height range once more.
    if (baseLevelIncomplete != 0 || levelsReleased)
        updater.requestLevelTiles(baseLevel);
    for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
        if (isImageryLayerActive(layer) && isBaseImageryLevelIncomplete(layer))
            updater.requestLevelTiles(baseImageryLevels[layer]);
    }
}

bool Terrain::isBaseImageryLevelIncomplete(size_t layer) const
{
    return layer >= baseImageryLevelIncomplete.size() || baseImageryLevelIncomplete[layer] != 0 || levelsReleased;
}

void Terrain::updateLevels(FrameRecord& record, uint64_t activeLevel)
{
    // Normal maps are written where the levels have them: parameters set since the last update
    // take effect only when that update rebuilds the levels, with or without normal map levels.
    const bool normalMaps = !normalLevels.empty();
    for (size_t a = 0; a < terrainLevels.size(); ++a) {
        const bool active = a <= activeLevel;
        if (active)
            updateLevel(record, terrainLevels[a], normalMaps);
        else
            terrainLevels[a].writtenExtent = NothingWritten;
        for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
            std::vector<ClipmapLevel>& stack = imageryLevels[layer];
            if (stack.empty())
                continue;
            // A level that becomes active again, or a layer enabled again, is written in full.
            if (active && isImageryLayerActive(layer))
                updateLevel(record, stack[a], false);
            else
                stack[a].writtenExtent = NothingWritten;
        }
    }
}

int Terrain::exposedRegions(const ClipmapLevel& level, Extent regions[2])
{
    const Extent& written = level.writtenExtent;
    const Extent& current = level.extent;
    const int64_t dx = int64_t(current.minX) - written.minX;
    const int64_t dy = int64_t(current.minY) - written.minY;
    // A level whose texture holds nothing is written in full, even when its extent happens to
    // start where the empty written extent does.
    const bool nothingWritten = written.minX > written.maxX;
    const int32_t columnStart = dx > 0 ? written.maxX + 1 : current.minX;
    const int32_t columnEnd = dx > 0 ? current.maxX : written.minX - 1;
    const int32_t rowStart = dy > 0 ? written.maxY + 1 : current.minY;
    const int32_t rowEnd = dy > 0 ? current.maxY : written.minY - 1;
    const int64_t columns = nothingWritten ? 0 : int64_t(columnEnd) - columnStart + 1;
    const int64_t rows = nothingWritten ? 0 : int64_t(rowEnd) - rowStart + 1;
    if (nothingWritten || columns >= level.texture.width || rows >= level.texture.height) {
        // The whole level at once: the row and the column strip would both be all of it.
        regions[0] = current;
        return 1;
    }
    int count = 0;
    if (rows > 0)
        regions[count++] = Extent{current.minX, rowStart, current.maxX, rowEnd};
    if (columns > 0)
        regions[count++] = Extent{columnStart, current.minY, columnEnd, current.maxY};
    return count;
}

void Terrain::updateLevel(FrameRecord& record, ClipmapLevel& level, bool withNormals)
{
    const bool recomputeNormals = withNormals && worldOptionsChanged();
    Extent strips[2];
    const int count = exposedRegions(level, strips);
    if (count == 0 && !recomputeNormals)
        return;
    for (int i = 0; i < count; ++i) {
        const LevelRegion region{&level, strips[i]};
        updater.updateRegions(record, &region, 1);
        if (withNormals)
            normalUpdater.update(record, *this, region, normalLevels[size_t(level.index)]);
    }
    level.writtenExtent = level.extent;
    if (recomputeNormals)
        normalUpdater.update(record, *this, LevelRegion{&level, level.extent}, normalLevels[size_t(level.index)]);
}

void Terrain::updateBaseLevels(FrameRecord& record)
{
    // As for the stacks: the base level's own normal map, whatever the parameters say since.
    const bool normalMaps = baseLevel.normalLevel != nullptr;
    baseLevel.origin = TextureOrigin(0, 0);
    baseLevel.extent = baseLevel.rasterLevel->getIndexExtent();
    if (normalMaps) {
        baseNormalLevel.origin = baseLevel.origin;
        baseNormalLevel.extent = baseLevel.extent;
    }
    if (baseLevelIncomplete != 0 || levelsReleased) {
        const LevelRegion region{&baseLevel, baseLevel.extent};
        baseLevelIncomplete = static_cast<int32_t>(updater.updateRegions(record, &region, 1));
        if (normalMaps)
            normalUpdater.update(record, *this, region, baseNormalLevel);
        // Complete now: its tiles are not asked for again, so their height range is taken with
        // every tile present.
        if (baseLevelIncomplete == 0)
            updater.requestLevelTiles(baseLevel);
    }
    baseLevel.writtenExtent = baseLevel.extent;
    if (normalMaps)
        baseNormalLevel.writtenExtent = baseNormalLevel.extent;

    const RasterLevel& elevation = *baseLevel.rasterLevel;
    if (baseImageryLevelIncomplete.size() < imageryLevels.size())
        baseImageryLevelIncomplete.resize(imageryLevels.size(), 1);
    for (size_t layer = 0; layer < imageryLevels.size(); ++layer) {
        if (imageryLevels[layer].empty())
            continue;
        if (baseImageryLevelIncomplete[layer] == 0 && !levelsReleased)
            continue;
        ClipmapLevel& base = baseImageryLevels[layer];
        // The extent is set before the request, so that the first frame asks for the whole base
        // level and not for what its default extent covers.
        base.extent = groundOf(elevation, *base.rasterLevel, baseLevel.extent.maxX, baseLevel.extent.maxY);
        base.origin = TextureOrigin(0, 0);
        updater.requestLevelTiles(base);
        const LevelRegion region{&base, base.extent};
        baseImageryLevelIncomplete[layer] = updater.updateRegions(record, &region, 1);
        base.writtenExtent = base.extent;
    }
    levelsReleased = false;
}

PassInputs Terrain::passInputs()
{
    PassInputs inputs;
    inputs.device = device;
    inputs.geometry = &geometry;
    inputs.constants = geometryConstants;
    inputs.world = &worldOptions;
    inputs.render = &renderOptions;
    inputs.previousRecord = &previousRecord;
    inputs.center = center;
    inputs.activeLevel = activeLevel;
    inputs.terrainLevels = &terrainLevels;
    inputs.imageryLevels = &imageryLevels;
    inputs.normalLevels = &normalLevels;
    inputs.baseLevel = &baseLevel;
    inputs.baseImageryLevels = &baseImageryLevels;
    inputs.imageryEnabled = &imageryEnabled;
    inputs.effectParametersChanged = &effectParametersChanged;
    return inputs;
}

void Terrain::render(FrameRecord& record)
{
    applyFrozenCulling(record);
    const PassInputs inputs = passInputs();
    RenderPasses(renderer, inputs).render(record);
}

void Terrain::renderDepth(FrameRecord& record)
{
    applyFrozenCulling(record);
    const PassInputs inputs = passInputs();
    RenderPasses(renderer, inputs).renderDepth(record);
}

void Terrain::renderOcean(FrameRecord& record)
{
    const PassInputs inputs = passInputs();
    if (RenderPasses(renderer, inputs).renderOcean(record, oceanEnabled))
        requiresRedraw = true;
}

void Terrain::applyFrozenCulling(FrameRecord& record) const
{
    if (updateOptions.followCamera)
        return;
    std::copy(std::begin(previousRecord.cullingCameraPosition), std::end(previousRecord.cullingCameraPosition),
              std::begin(record.cullingCameraPosition));
    std::memcpy(record.cullingPlanes, previousRecord.cullingPlanes, sizeof(record.cullingPlanes));
}
} // namespace Varn
