// The context's level, centre, update and pass methods.
#include "Clipmap/LevelPlacement.h"
#include "Raster/RasterSource.h"
#include "Support/Logs.h"
#include "Support/ProfileScope.h"
#include "TerrainContext.h"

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
    if (!terrain.levels.empty())
        return true;
    VARN_LOG(logClipmapManager, Log::Error, "%s", message);
    return false;
}

constexpr const char* NoLevelsForPreRender = "No terrain levels set. Pre render not possible.";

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
    if (!levels.empty())
        releaseLevels();
    coarsestPreload.releaseAll();
    // Every subscription that holds a source lets go of it, not only while an elevation source is
    // set: an imagery subscription left holding a source would be set up twice below. Resetting
    // discards their queued notices, which point at tiles of the old sources.
    heightSubscription.reset();
    for (RasterSourceSubscription& subscription : imagerySubscriptions)
        subscription.reset();
    heightSubscription.setup(std::move(height));
    imagerySubscriptions.resize(imagery.size());
    levels.imageryEnabled.resize(imagery.size(), true);
    for (size_t i = 0; i < imagery.size(); ++i)
        imagerySubscriptions[i].setup(imagery[i]);
    queryHandler.setImageryLayerCount(imagery.size());
    effectParametersChanged = true;
    rasterSourcesChanged = true;
}

void Terrain::setImageryEnabled(const char* enabled, int count)
{
    std::vector<bool>& imageryEnabled = levels.imageryEnabled;
    size_t layers = std::min(static_cast<size_t>(std::max(count, 0)), imageryEnabled.size());
    for (size_t i = 0; i < layers; ++i)
        imageryEnabled[i] = enabled[i] != 0;
}

// --- Level stacks ------------------------------------------------------------------------------

void Terrain::initializeLevels()
{
    updater.forgetLevelTiles();
    // The rebuild releases the old levels; the pins taken for them go back first.
    coarsestPreload.releaseAll();
    levels.initialize(*heightSubscription.rasterSource, imagerySubscriptions, parameters);
}

void Terrain::releaseLevels()
{
    updater.forgetLevelTiles();
    levels.release();
    coarsestPreload.releaseAll();
}

void Terrain::resetLevels(const RasterSource* source, bool clear)
{
    levels.reset(source, clear);
}

// --- Centre, active level and placement -----------------------------------------------------------

uint64_t Terrain::calculateCenterAndMaxLevel(FrameRecord& record)
{
    const std::vector<ClipmapLevel>& terrainLevels = levels.terrainLevels;
    if (terrainLevels.empty()) {
        VARN_LOG(logClipmapManager, Log::Error, "Cannot calculate center and max levels with zero terrain levels.");
        return 0;
    }
    const FrameRecord& previous = previousRecord;
    // Only a read-back centre bounds the next one.
    if (worldOptions.centerMode != 0 || previous.secondaryView || !updateOptions.followCamera || firstFrame)
        lastCenterReadBack = false;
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
    if (coarsest.writtenExtent != NothingWritten) {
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
    double x = 0.0;
    double y = 0.0;
    const bool readBack = depthQuery.findCenter(record, previousRecord, x, y);
    const FrameRecord& previous = previousRecord;
    // The nearest ground the read-back finds can jump from one ridge to another while the camera
    // moves smoothly (hundreds of metres sideways in one frame), and the whole clipmap with it.
    // While the camera moves or turns, the centre's offset from the camera changes by at most
    // two posts of the finest active level along each axis per frame: the step in which that
    // level is placed, so that the levels move no more than under a camera flying two posts a
    // frame, which their blend bands absorb. A camera that stands still gets the read-back
    // centre itself at once, so that a still view settles on the same centre whatever came
    // before; so does the first read-back centre, and the first after one that was carried.
    const bool cameraMoved =
        !std::equal(std::begin(record.cameraPosition), std::end(record.cameraPosition),
                    std::begin(previous.cameraPosition)) ||
        !std::equal(std::begin(record.viewMatrix), std::end(record.viewMatrix), std::begin(previous.viewMatrix));
    if (readBack && lastCenterReadBack && cameraMoved && !levels.terrainLevels.empty()) {
        const RasterLevel& finest =
            *levels.terrainLevels[std::min(maxLevel, levels.terrainLevels.size() - 1)].rasterLevel;
        const double boundX = 2.0 * finest.getPostDeltaLongitude() * std::fabs(worldOptions.scaleX);
        const double boundY = 2.0 * finest.getPostDeltaLatitude() * std::fabs(worldOptions.scaleY);
        // The offsets from the camera, this frame's and the previous frame's, in world units.
        const double offsetX = x - record.cameraPosition[0];
        const double offsetY = y - record.cameraPosition[1];
        const double previousX = previous.clipmapCenter[0] - previous.cameraPosition[0];
        const double previousY = previous.clipmapCenter[1] - previous.cameraPosition[1];
        x = record.cameraPosition[0] + std::clamp(offsetX, previousX - boundX, previousX + boundX);
        y = record.cameraPosition[1] + std::clamp(offsetY, previousY - boundY, previousY + boundY);
    }
    lastCenterReadBack = readBack;
    setCenter(record, x, y);
}

void Terrain::centerBelowCamera(FrameRecord& record)
{
    const glm::vec4 camera = glm::inverse(glm::make_mat4(previousRecord.viewMatrix)) * glm::vec4(0, 0, 0, 1);
    // World positions stay in double precision, as in the read-back centre search.
    const double cx = previousRecord.cameraPosition[0] + double(camera.x) - record.renderCameraPosition[0];
    const double cy = previousRecord.cameraPosition[1] + double(camera.y) - record.renderCameraPosition[1];
    setCenter(record, cx, cy);
    record.cameraDistance = static_cast<float>(
        std::fabs(previousRecord.cameraPosition[2] + double(camera.z) - record.renderCameraPosition[2]));
}

void Terrain::setCenter(FrameRecord& record, double x, double y)
{
    if (previousScaleX > 0.0 && previousScaleY > 0.0 &&
        (worldOptions.scaleX != previousScaleX || worldOptions.scaleY != previousScaleY)) {
        x = (x + record.renderCameraPosition[0]) * (worldOptions.scaleX / previousScaleX) -
            record.renderCameraPosition[0];
        y = (y + record.renderCameraPosition[1]) * (worldOptions.scaleY / previousScaleY) -
            record.renderCameraPosition[1];
    }
    center = glm::dvec3(x / worldOptions.scaleX, y / worldOptions.scaleY, 0.0);
    record.clipmapCenter[0] = x;
    record.clipmapCenter[1] = y;
    record.clipmapCenter[2] = 0.0;
}

void Terrain::placeLevels()
{
    LevelPlacement::placeLevels(levels, center.x, center.y, geometryConstants);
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
    if (oceanEnabled)
        ocean.updateParameters();
}

void Terrain::preloadCoarsestTiles()
{
    if (levels.empty())
        return;
    VARN_LOG(logClipmapManager, Log::Information, "Preloading tiles...");
    // Pins taken at an earlier rebuild went with the levels; these are the only ones now.
    ClipmapLevel& coarsest = levels.terrainLevels[0];
    const RasterLevel& elevation = *coarsest.rasterLevel;
    preloadBounded(coarsest, elevation.getIndexExtent());
    levels.forEachActiveImageryStack([&](size_t, std::vector<ClipmapLevel>& stack) {
        ClipmapLevel& imagery = stack[0];
        preloadBounded(imagery,
                       LevelPlacement::groundOf(elevation, *imagery.rasterLevel, elevation.getLongitudePosts() - 1,
                                                elevation.getLatitudePosts() - 1));
    });
}

void Terrain::preloadBounded(ClipmapLevel& level, const Extent& extent)
{
    const RasterLevel& raster = *level.rasterLevel;
    RasterSource& source = *raster.getSource();
    const uint64_t tileBytes = uint64_t(std::max(raster.getLongitudePostsPerTile(), 0)) *
                               uint64_t(std::max(raster.getLatitudePostsPerTile(), 0)) * getBpp(source.getFormat());
    int64_t total = 0;
    int64_t taken = 0;
    const Extent bounded = CoarsestPreload::bound(raster, extent, tileBytes, source.getMemoryBudget(), total, taken);
    if (taken < total) {
        VARN_LOG(logClipmapManager, Log::Warning,
                 "Raster source \"%s\": %lld of the %lld tiles of raster level %d are preloaded; a preload pins at "
                 "most %lld tiles and half of the source's memory budget.",
                 source.getName().c_str(), static_cast<long long>(taken), static_cast<long long>(total),
                 raster.getLevel(), static_cast<long long>(CoarsestPreload::MaxTiles));
    }
    if (!bounded.isEmpty())
        updater.preloadTiles(level, bounded, &coarsestPreload);
}

uint64_t Terrain::preRender(FrameRecord& record)
{
    if (record.oceanRequested && !oceanEnabled) {
        // The first ocean frame draws with the image of the current options.
        oceanEnabled = true;
        ocean.updateParameters();
    }
    ++renderer.frame;
    ProfileScope scope(*record.context, "Terrain::preRender");
    if (!hasLevels(*this, NoLevelsForPreRender))
        return 0;
    applyFrozenCulling(record);
    updater.beginFrame(record);
    maxLevel = calculateCenterAndMaxLevel(record);
    placeLevels();

    uint64_t noticesTaken =
        updater.applyLoadedTiles(record, worldOptions, heightSubscription, levels.terrainLevels, maxLevel);
    levels.forEachActiveImageryStack([&](size_t layer, std::vector<ClipmapLevel>& stack) {
        noticesTaken += updater.applyLoadedTiles(record, worldOptions, imagerySubscriptions[layer], stack, maxLevel);
    });
    if (noticesTaken > 0)
        requiresRedraw = true;

    requestActiveTiles(record, maxLevel);
    updateLevels(record, maxLevel);
    updateBaseLevels(record);
    restoreHostState(record);
    if (oceanEnabled) {
        ocean.preRender(record);
        restoreHostState(record);
    }
    setWorldOptionsChanged(false);
    previousScaleX = worldOptions.scaleX;
    previousScaleY = worldOptions.scaleY;
    renderer.setReverseDepth(*device, record.reverseDepth != 0);
    return maxLevel;
}

void Terrain::requestActiveTiles(FrameRecord& /*record*/, uint64_t maxLevel)
{
    std::vector<ClipmapLevel>& terrainLevels = levels.terrainLevels;
    assert(maxLevel < terrainLevels.size());
    for (uint64_t a = 0; a <= maxLevel; ++a) {
        updater.requestLevelTiles(terrainLevels[a]);
        levels.forEachActiveImageryStack(
            [&](size_t, std::vector<ClipmapLevel>& stack) { updater.requestLevelTiles(stack[a]); });
    }
    // A base level holds a whole raster level: walking all of its tiles every frame would cost as
    // much as the coarsest raster level is large. The preload pins those tiles, so none of them is
    // evicted; they are asked for while the base level is to be written (incomplete, or after a
    // rebuild or reset), band by band as updateBaseLevels writes them, and a band written complete
    // gathers its height range once more.
    if (baseLevelIncomplete != 0 || levels.levelsReleased) {
        ClipmapLevel& base = levels.baseLevel;
        if (levels.levelsReleased)
            baseLevelSweep.restart();
        updater.requestLevelTiles(base, baseLevelSweep.band(*base.rasterLevel, base.extent));
    }
    // The imagery base levels' bands are asked for where they are written (updateBaseLevels),
    // once their extent follows the elevation base level's.
}

BaseLevelSweep& Terrain::baseImageryLevelSweep(size_t layer)
{
    if (baseImageryLevelSweeps.size() <= layer)
        baseImageryLevelSweeps.resize(layer + 1);
    return baseImageryLevelSweeps[layer];
}

void Terrain::updateLevels(FrameRecord& record, uint64_t activeLevel)
{
    std::vector<ClipmapLevel>& terrainLevels = levels.terrainLevels;
    // Normal maps are written where the levels have them: parameters set since the last update
    // take effect only when that update rebuilds the levels, with or without normal map levels.
    const bool normalMaps = !levels.normalLevels.empty();
    for (size_t a = 0; a < terrainLevels.size(); ++a) {
        const bool active = a <= activeLevel;
        if (active)
            updateLevel(record, terrainLevels[a], normalMaps);
        else
            terrainLevels[a].writtenExtent = NothingWritten;
        levels.forEachImageryStack([&](size_t layer, std::vector<ClipmapLevel>& stack) {
            // A level that becomes active again, or a layer enabled again, is written in full.
            if (active && levels.isImageryLayerActive(layer))
                updateLevel(record, stack[a], false);
            else
                stack[a].writtenExtent = NothingWritten;
        });
    }
}

void Terrain::updateLevel(FrameRecord& record, ClipmapLevel& level, bool withNormals)
{
    const bool recomputeNormals = withNormals && worldOptionsChanged();
    Extent strips[2];
    const int count = LevelPlacement::exposedRegions(level, strips);
    if (count == 0 && !recomputeNormals)
        return;
    for (int i = 0; i < count; ++i) {
        const LevelRegion region{&level, strips[i]};
        updater.updateRegions(record, &region, 1);
        if (withNormals)
            normalUpdater.update(record, worldOptions, region, levels.normalLevels[size_t(level.index)]);
    }
    level.writtenExtent = level.extent;
    if (recomputeNormals)
        normalUpdater.update(record, worldOptions, LevelRegion{&level, level.extent},
                             levels.normalLevels[size_t(level.index)]);
}

void Terrain::updateBaseLevels(FrameRecord& record)
{
    ClipmapLevel& baseLevel = levels.baseLevel;
    ClipmapLevel& baseNormalLevel = levels.baseNormalLevel;
    // As for the stacks: the base level's own normal map, whatever the parameters say since.
    const bool normalMaps = baseLevel.normalLevel != nullptr;
    baseLevel.origin = TextureOrigin(0, 0);
    baseLevel.extent = baseLevel.rasterLevel->getIndexExtent();
    if (normalMaps) {
        baseNormalLevel.origin = baseLevel.origin;
        baseNormalLevel.extent = baseLevel.extent;
    }
    if (baseLevelIncomplete != 0 || levels.levelsReleased) {
        // The band's tiles were asked for with the active levels' tiles.
        const BaseBandWrite band = writeBaseBand(record, baseLevel, baseLevelSweep, baseLevelIncomplete, false,
                                                 normalMaps ? &baseNormalLevel : nullptr);
        // Complete now: the band's tiles are not asked for again in this pass, so their height
        // range is taken with every tile present.
        if (band.missing == 0)
            updater.requestLevelTiles(baseLevel, band.extent);
    }
    baseLevel.writtenExtent = baseLevel.extent;
    if (normalMaps)
        baseNormalLevel.writtenExtent = baseNormalLevel.extent;

    const RasterLevel& elevation = *baseLevel.rasterLevel;
    if (baseImageryLevelIncomplete.size() < levels.imageryLevels.size())
        baseImageryLevelIncomplete.resize(levels.imageryLevels.size(), 1);
    levels.forEachImageryStack([&](size_t layer, std::vector<ClipmapLevel>&) {
        if (baseImageryLevelIncomplete[layer] == 0 && !levels.levelsReleased)
            return;
        ClipmapLevel& base = levels.baseImageryLevels[layer];
        // The extent is set before the request, so that the first frame asks for the whole base
        // level and not for what its default extent covers.
        base.extent =
            LevelPlacement::groundOf(elevation, *base.rasterLevel, baseLevel.extent.maxX, baseLevel.extent.maxY);
        base.origin = TextureOrigin(0, 0);
        writeBaseBand(record, base, baseImageryLevelSweep(layer), baseImageryLevelIncomplete[layer], true, nullptr);
        base.writtenExtent = base.extent;
    });
    levels.levelsReleased = false;
}

Terrain::BaseBandWrite Terrain::writeBaseBand(FrameRecord& record, ClipmapLevel& base, BaseLevelSweep& sweep,
                                              uint64_t& incomplete, bool requestBand, ClipmapLevel* normalLevel)
{
    if (levels.levelsReleased)
        sweep.restart();
    const LevelRegion region{&base, sweep.band(*base.rasterLevel, base.extent)};
    if (requestBand)
        updater.requestLevelTiles(base, region.extent);
    const uint64_t missing = updater.updateRegions(record, &region, 1);
    if (normalLevel)
        normalUpdater.update(record, worldOptions, region, *normalLevel);
    uint64_t passMissing = 0;
    const bool passEnded = sweep.advance(*base.rasterLevel, base.extent, missing, passMissing);
    // After a pass, its missing regions; in the middle of one at least 1, so that the next frame
    // writes the next band.
    incomplete = passEnded ? passMissing : std::max<uint64_t>(1, sweep.getMissing());
    return {region.extent, missing};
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
    inputs.levels = &levels;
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
    PassInputs inputs = passInputs();
    inputs.ocean = &ocean;
    inputs.oceanEnabled = oceanEnabled;
    if (RenderPasses(renderer, inputs).renderOcean(record))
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
