#include "ClipmapManager.h"

#include "Clipmap/GeometryConstants.h"
#include "Clipmap/LevelPlacement.h"
#include "Clipmap/LevelRegion.h"
#include "Clipmap/LevelStacks.h"
#include "Query/ClipmapDepthQuery.h"
#include "Raster/RasterSource.h"
#include "Raster/RasterSourceSubscription.h"
#include "Support/Logs.h"
#include "Update/ClipmapUpdater.h"
#include "Update/NormalUpdater.h"

#include <Varn/Terrain.h>
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <limits>

namespace Varn
{
// --- Level stacks ------------------------------------------------------------------------------

void ClipmapManager::initializeLevels(const ClipmapParameters& parameters)
{
    parts.updater.forgetLevelTiles();
    // The rebuild releases the old levels; the pins taken for them go back first.
    coarsestPreload.releaseAll();
    parts.levels.initialize(*parts.heightSubscription.rasterSource, parts.imagerySubscriptions, parameters);
}

void ClipmapManager::releaseLevels()
{
    parts.updater.forgetLevelTiles();
    parts.levels.release();
    coarsestPreload.releaseAll();
}

void ClipmapManager::resetLevels(const RasterSource* source, bool clear)
{
    parts.levels.reset(source, clear);
}

void ClipmapManager::preloadCoarsestTiles()
{
    if (parts.levels.empty())
        return;
    VARN_LOG(logClipmapManager, Log::Information, "Preloading tiles...");
    // Pins taken at an earlier rebuild went with the levels; these are the only ones now.
    ClipmapLevel& coarsest = parts.levels.terrainLevels[0];
    const RasterLevel& elevation = *coarsest.rasterLevel;
    preloadBounded(coarsest, elevation.getIndexExtent());
    parts.levels.forEachActiveImageryStack([&](size_t, std::vector<ClipmapLevel>& stack) {
        ClipmapLevel& imagery = stack[0];
        preloadBounded(imagery,
                       LevelPlacement::groundOf(elevation, *imagery.rasterLevel, elevation.getLongitudePosts() - 1,
                                                elevation.getLatitudePosts() - 1));
    });
}

void ClipmapManager::preloadBounded(ClipmapLevel& level, const Extent& extent)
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
        parts.updater.preloadTiles(level, bounded, &coarsestPreload);
}

// --- The frame ---------------------------------------------------------------------------------

bool ClipmapManager::updateFrame(FrameRecord& record)
{
    ClipmapUpdater& updater = parts.updater;
    LevelStacks& levels = parts.levels;
    updater.beginFrame(record);
    calculateCenterAndActiveLevel(record);
    placeLevels();

    uint64_t noticesTaken =
        updater.applyLoadedTiles(record, parts.world, parts.heightSubscription, levels.terrainLevels, activeLevel);
    levels.forEachActiveImageryStack([&](size_t layer, std::vector<ClipmapLevel>& stack) {
        noticesTaken +=
            updater.applyLoadedTiles(record, parts.world, parts.imagerySubscriptions[layer], stack, activeLevel);
    });

    requestActiveTiles();
    updateLevels(record);
    updateBaseLevels(record);
    previousScaleX = parts.world.scaleX;
    previousScaleY = parts.world.scaleY;
    return noticesTaken > 0;
}

uint64_t ClipmapManager::calculateCenterAndActiveLevel(FrameRecord& record)
{
    const std::vector<ClipmapLevel>& terrainLevels = parts.levels.terrainLevels;
    if (terrainLevels.empty()) {
        VARN_LOG(logClipmapManager, Log::Error, "Cannot calculate center and max levels with zero terrain levels.");
        return 0;
    }
    const FrameRecord& previous = parts.previousRecord;
    // Only a read-back centre bounds the next one.
    if (parts.world.centerMode != 0 || previous.secondaryView || !parts.updateOptions.followCamera || firstFrame)
        lastCenterReadBack = false;
    if (previous.secondaryView || !parts.updateOptions.followCamera) {
        record.cameraDistance = previous.cameraDistance;
        std::copy(std::begin(previous.clipmapCenter), std::end(previous.clipmapCenter),
                  std::begin(record.clipmapCenter));
    } else if (firstFrame) {
        record.cameraDistance = std::numeric_limits<float>::max();
        std::fill(std::begin(record.clipmapCenter), std::end(record.clipmapCenter), 0.0);
        firstFrame = false;
    } else if ((parts.world.centerMode == 0 || parts.world.centerMode == 2) && cameraJumped(record)) {
        // Both searches follow the previous frame's view; after a jump this frame is centred on
        // the new pose already, so that its requests are for the ground it shows.
        centerAfterJump(record);
    } else if (parts.world.centerMode == 0) {
        centerFromReadback(record);
    } else if (parts.world.centerMode == 2) {
        centerBelowCamera(record);
    }

    const uint64_t lastLevel = terrainLevels.size() - 1;
    // A rebuild may have left fewer levels than the kept active level names.
    activeLevel = std::min(activeLevel, lastLevel);
    const ClipmapLevel& coarsest = terrainLevels[0];
    if (coarsest.writtenExtent != NothingWritten) {
        const float groundWidth =
            static_cast<float>(double(coarsest.writtenExtent.maxX - coarsest.writtenExtent.minX) *
                               coarsest.rasterLevel->getPostDeltaLongitude() * parts.world.scaleX);
        float viewWidth;
        if (record.projectionMatrix[15] == 1.0f)
            viewWidth = record.cullingPlanes[1][3] + record.cullingPlanes[0][3];
        else
            viewWidth = 2.0f * std::sin(2.0f * std::atan(1.0f / record.projectionMatrix[5])) * record.cameraDistance;
        const float ratio = groundWidth / viewWidth;
        const float bias = parts.renderOptions.levelBias + 0.3465736f;
        // A NaN (no view width at all) gives level 0; an infinite ratio, the finest level. The
        // comparison comes before the conversion, which would be undefined for such values.
        const float h = std::max(0.0f, std::log(ratio) / std::log(2.0f) + bias);
        uint64_t level = h >= float(lastLevel) ? lastLevel : static_cast<uint64_t>(h);
        // Against a level flickering while the camera moves to and fro across a threshold, a
        // finer level is kept until the view has moved a quarter of a level past it. A camera
        // that stands still gets the level of its own view: kept, the finer level would follow
        // from the frames before (a frame drawn before its tiles arrived sees nearer ground), and
        // one pose would settle on different levels from run to run and from path to path.
        if (level < activeLevel && !cameraStill(record)) {
            const float upper = std::exp2(float(level + 1) - bias);
            const float lower = std::exp2(float(level) - bias);
            if ((upper - ratio) / (upper - lower) < 0.25f)
                level = std::min(lastLevel, level + 1);
        }
        activeLevel = level;
    }

    const RasterLevel& active = *terrainLevels[activeLevel].rasterLevel;
    const GeodeticExtent& bounds = active.getGeoExtent();
    const double half = double(parts.constants.clipmapSize >> 1);
    const double halfLongitude = half * active.getPostDeltaLongitude();
    const double halfLatitude = half * active.getPostDeltaLatitude();
    center.x = std::min(bounds.getEast() - halfLongitude, std::max(bounds.getWest() + halfLongitude, center.x));
    center.y = std::min(bounds.getNorth() - halfLatitude, std::max(bounds.getSouth() + halfLatitude, center.y));
    return activeLevel;
}

void ClipmapManager::centerFromReadback(FrameRecord& record)
{
    double x = 0.0;
    double y = 0.0;
    const bool readBack = parts.depthQuery.findCenter(parts.renderer, record, parts.previousRecord, x, y);
    const FrameRecord& previous = parts.previousRecord;
    const std::vector<ClipmapLevel>& terrainLevels = parts.levels.terrainLevels;
    // The nearest ground the read-back finds can jump from one ridge to another while the camera
    // moves smoothly (hundreds of metres sideways in one frame), and the whole clipmap with it.
    // While the camera moves or turns, the centre's offset from the camera changes by at most
    // two posts of the finest active level along each axis per frame: the step in which that
    // level is placed, so that the levels move no more than under a camera flying two posts a
    // frame, which their blend bands absorb. A camera that stands still gets the read-back
    // centre itself at once (on the nearest post, snapCenterToPosts), so that a still view
    // settles on the same centre whatever came before; so does the first read-back centre, and
    // the first after one that was carried.
    const bool cameraMoved = !cameraStill(record);
    if (readBack && lastCenterReadBack && cameraMoved && !terrainLevels.empty()) {
        const RasterLevel& finest = *terrainLevels[std::min(activeLevel, terrainLevels.size() - 1)].rasterLevel;
        const double boundX = 2.0 * finest.getPostDeltaLongitude() * std::fabs(parts.world.scaleX);
        const double boundY = 2.0 * finest.getPostDeltaLatitude() * std::fabs(parts.world.scaleY);
        // The offsets from the camera, this frame's and the previous frame's, in world units.
        const double offsetX = x - record.cameraPosition[0];
        const double offsetY = y - record.cameraPosition[1];
        const double previousX = previous.clipmapCenter[0] - previous.cameraPosition[0];
        const double previousY = previous.clipmapCenter[1] - previous.cameraPosition[1];
        x = record.cameraPosition[0] + std::clamp(offsetX, previousX - boundX, previousX + boundX);
        y = record.cameraPosition[1] + std::clamp(offsetY, previousY - boundY, previousY + boundY);
    }
    lastCenterReadBack = readBack;
    storeCenter(record, x, y);
    if (readBack && !cameraMoved && !terrainLevels.empty())
        snapCenterToPosts(record, *terrainLevels[std::min(activeLevel, terrainLevels.size() - 1)].rasterLevel);
}

void ClipmapManager::snapCenterToPosts(FrameRecord& record, const RasterLevel& level)
{
    // The read-back centre of a still camera comes from the depth of the frame before, drawn
    // around that frame's centre: the centre and the picture feed each other. Taken as it is, the
    // loop need not come to rest on one point (it can swing between two centres a few millimetres
    // apart for ever, or rest on either of two), and which one a view ends on would follow the
    // order in which its tiles happened to arrive. On the nearest post of the finest active level
    // the loop holds still: such changes of the read-back leave the centre, and with it the
    // placement and the picture, exactly as they were, so that a still view settles on the same
    // picture every time.
    const double column = std::round(level.longitudeToIndex(center.x));
    const double row = std::round(level.latitudeToIndex(center.y));
    if (!std::isfinite(column) || !std::isfinite(row) || std::fabs(column) >= LevelPlacement::PostIndexLimit ||
        std::fabs(row) >= LevelPlacement::PostIndexLimit)
        return;
    center.x = level.indexToLongitude(static_cast<int>(column));
    center.y = level.indexToLatitude(static_cast<int>(row));
    record.clipmapCenter[0] = center.x * parts.world.scaleX;
    record.clipmapCenter[1] = center.y * parts.world.scaleY;
}

void ClipmapManager::centerBelowCamera(FrameRecord& record)
{
    const glm::vec4 camera = glm::inverse(glm::make_mat4(parts.previousRecord.viewMatrix)) * glm::vec4(0, 0, 0, 1);
    // World positions stay in double precision, as in the read-back centre search.
    const double cx = parts.previousRecord.cameraPosition[0] + double(camera.x) - record.renderCameraPosition[0];
    const double cy = parts.previousRecord.cameraPosition[1] + double(camera.y) - record.renderCameraPosition[1];
    storeCenter(record, cx, cy);
    record.cameraDistance = static_cast<float>(
        std::fabs(parts.previousRecord.cameraPosition[2] + double(camera.z) - record.renderCameraPosition[2]));
}

std::array<double, 2> ClipmapManager::cameraInPreviousScale(const FrameRecord& record) const
{
    // World units are degrees times the world scale: a scale that changed since the previous
    // frame (a host whose scale follows its camera's latitude) is taken back out first.
    const bool rescaled = previousScaleX > 0.0 && previousScaleY > 0.0;
    return {rescaled ? record.cameraPosition[0] * (previousScaleX / parts.world.scaleX) : record.cameraPosition[0],
            rescaled ? record.cameraPosition[1] * (previousScaleY / parts.world.scaleY) : record.cameraPosition[1]};
}

bool ClipmapManager::cameraStill(const FrameRecord& record) const
{
    const FrameRecord& previous = parts.previousRecord;
    return std::equal(std::begin(record.cameraPosition), std::end(record.cameraPosition),
                      std::begin(previous.cameraPosition)) &&
           std::equal(std::begin(record.viewMatrix), std::end(record.viewMatrix), std::begin(previous.viewMatrix));
}

bool ClipmapManager::cameraJumped(const FrameRecord& record) const
{
    const std::array<double, 2> camera = cameraInPreviousScale(record);
    const double dx = camera[0] - parts.previousRecord.cameraPosition[0];
    const double dy = camera[1] - parts.previousRecord.cameraPosition[1];
    return std::sqrt(dx * dx + dy * dy) > double(parts.previousRecord.cameraDistance);
}

void ClipmapManager::centerAfterJump(FrameRecord& record)
{
    const FrameRecord& previous = parts.previousRecord;
    const std::array<double, 2> camera = cameraInPreviousScale(record);
    // In the previous frame's units, as the other searches give their centres to storeCenter.
    storeCenter(record, previous.clipmapCenter[0] + camera[0] - previous.cameraPosition[0],
                previous.clipmapCenter[1] + camera[1] - previous.cameraPosition[1]);
    record.cameraDistance = previous.cameraDistance;
}

void ClipmapManager::storeCenter(FrameRecord& record, double x, double y)
{
    if (previousScaleX > 0.0 && previousScaleY > 0.0 &&
        (parts.world.scaleX != previousScaleX || parts.world.scaleY != previousScaleY)) {
        x = (x + record.renderCameraPosition[0]) * (parts.world.scaleX / previousScaleX) -
            record.renderCameraPosition[0];
        y = (y + record.renderCameraPosition[1]) * (parts.world.scaleY / previousScaleY) -
            record.renderCameraPosition[1];
    }
    center = glm::dvec3(x / parts.world.scaleX, y / parts.world.scaleY, 0.0);
    record.clipmapCenter[0] = x;
    record.clipmapCenter[1] = y;
    record.clipmapCenter[2] = 0.0;
}

void ClipmapManager::placeLevels()
{
    LevelPlacement::placeLevels(parts.levels, center.x, center.y, parts.constants);
}

void ClipmapManager::requestActiveTiles()
{
    std::vector<ClipmapLevel>& terrainLevels = parts.levels.terrainLevels;
    assert(activeLevel < terrainLevels.size());
    for (uint64_t a = 0; a <= activeLevel; ++a) {
        parts.updater.requestLevelTiles(terrainLevels[a]);
        parts.levels.forEachActiveImageryStack(
            [&](size_t, std::vector<ClipmapLevel>& stack) { parts.updater.requestLevelTiles(stack[a]); });
    }
    // A base level holds a whole raster level: walking all of its tiles every frame would cost as
    // much as the coarsest raster level is large. The preload pins those tiles, so none of them is
    // evicted; they are asked for while the base level is to be written (incomplete, or after a
    // rebuild or reset), band by band as updateBaseLevels writes them, and a band written complete
    // gathers its height range once more.
    if (baseLevelIncomplete != 0 || parts.levels.levelsReleased) {
        ClipmapLevel& base = parts.levels.baseLevel;
        if (parts.levels.levelsReleased)
            baseLevelSweep.restart();
        parts.updater.requestLevelTiles(base, baseLevelSweep.band(*base.rasterLevel, base.extent));
    }
    // The imagery base levels' bands are asked for where they are written (updateBaseLevels),
    // once their extent follows the elevation base level's.
}

BaseLevelSweep& ClipmapManager::baseImageryLevelSweep(size_t layer)
{
    if (baseImageryLevelSweeps.size() <= layer)
        baseImageryLevelSweeps.resize(layer + 1);
    return baseImageryLevelSweeps[layer];
}

void ClipmapManager::updateLevels(FrameRecord& record)
{
    std::vector<ClipmapLevel>& terrainLevels = parts.levels.terrainLevels;
    // Normal maps are written where the levels have them: parameters set since the last update
    // take effect only when that update rebuilds the levels, with or without normal map levels.
    const bool normalMaps = !parts.levels.normalLevels.empty();
    for (size_t a = 0; a < terrainLevels.size(); ++a) {
        const bool active = a <= activeLevel;
        if (active)
            updateLevel(record, terrainLevels[a], normalMaps);
        else
            terrainLevels[a].writtenExtent = NothingWritten;
        parts.levels.forEachImageryStack([&](size_t layer, std::vector<ClipmapLevel>& stack) {
            // A level that becomes active again, or a layer enabled again, is written in full.
            if (active && parts.levels.isImageryLayerActive(layer))
                updateLevel(record, stack[a], false);
            else
                stack[a].writtenExtent = NothingWritten;
        });
    }
}

void ClipmapManager::updateLevel(FrameRecord& record, ClipmapLevel& level, bool withNormals)
{
    const bool recomputeNormals = withNormals && parts.updateOptions.markWorldOptionsChanged != 0;
    Extent strips[2];
    const int count = LevelPlacement::exposedRegions(level, strips);
    if (count == 0 && !recomputeNormals)
        return;
    for (int i = 0; i < count; ++i) {
        const LevelRegion region{&level, strips[i]};
        parts.updater.updateRegions(record, &region, 1);
        if (withNormals)
            parts.normalUpdater.update(record, parts.world, region, parts.levels.normalLevels[size_t(level.index)]);
    }
    level.writtenExtent = level.extent;
    if (recomputeNormals)
        parts.normalUpdater.update(record, parts.world, LevelRegion{&level, level.extent},
                                   parts.levels.normalLevels[size_t(level.index)]);
}

void ClipmapManager::updateBaseLevels(FrameRecord& record)
{
    ClipmapLevel& baseLevel = parts.levels.baseLevel;
    ClipmapLevel& baseNormalLevel = parts.levels.baseNormalLevel;
    // As for the stacks: the base level's own normal map, whatever the parameters say since.
    const bool normalMaps = baseLevel.normalLevel != nullptr;
    baseLevel.origin = TextureOrigin(0, 0);
    baseLevel.extent = baseLevel.rasterLevel->getIndexExtent();
    if (normalMaps) {
        baseNormalLevel.origin = baseLevel.origin;
        baseNormalLevel.extent = baseLevel.extent;
    }
    if (baseLevelIncomplete != 0 || parts.levels.levelsReleased) {
        // The band's tiles were asked for with the active levels' tiles.
        const BaseBandWrite band = writeBaseBand(record, baseLevel, baseLevelSweep, baseLevelIncomplete, false,
                                                 normalMaps ? &baseNormalLevel : nullptr);
        // Complete now: the band's tiles are not asked for again in this pass, so their height
        // range is taken with every tile present.
        if (band.missing == 0)
            parts.updater.requestLevelTiles(baseLevel, band.extent);
    }
    baseLevel.writtenExtent = baseLevel.extent;
    if (normalMaps)
        baseNormalLevel.writtenExtent = baseNormalLevel.extent;

    const RasterLevel& elevation = *baseLevel.rasterLevel;
    if (baseImageryLevelIncomplete.size() < parts.levels.imageryLevels.size())
        baseImageryLevelIncomplete.resize(parts.levels.imageryLevels.size(), 1);
    parts.levels.forEachImageryStack([&](size_t layer, std::vector<ClipmapLevel>&) {
        if (baseImageryLevelIncomplete[layer] == 0 && !parts.levels.levelsReleased)
            return;
        ClipmapLevel& base = parts.levels.baseImageryLevels[layer];
        // The extent is set before the request, so that the first frame asks for the whole base
        // level and not for what its default extent covers.
        base.extent =
            LevelPlacement::groundOf(elevation, *base.rasterLevel, baseLevel.extent.maxX, baseLevel.extent.maxY);
        base.origin = TextureOrigin(0, 0);
        writeBaseBand(record, base, baseImageryLevelSweep(layer), baseImageryLevelIncomplete[layer], true, nullptr);
        base.writtenExtent = base.extent;
    });
    parts.levels.levelsReleased = false;
}

ClipmapManager::BaseBandWrite ClipmapManager::writeBaseBand(FrameRecord& record, ClipmapLevel& base,
                                                            BaseLevelSweep& sweep, uint64_t& incomplete,
                                                            bool requestBand, ClipmapLevel* normalLevel)
{
    if (parts.levels.levelsReleased)
        sweep.restart();
    const LevelRegion region{&base, sweep.band(*base.rasterLevel, base.extent)};
    if (requestBand)
        parts.updater.requestLevelTiles(base, region.extent);
    const uint64_t missing = parts.updater.updateRegions(record, &region, 1);
    if (normalLevel)
        parts.normalUpdater.update(record, parts.world, region, *normalLevel);
    uint64_t passMissing = 0;
    const bool passEnded = sweep.advance(*base.rasterLevel, base.extent, missing, passMissing);
    // After a pass, its missing regions; in the middle of one at least 1, so that the next frame
    // writes the next band.
    incomplete = passEnded ? passMissing : std::max<uint64_t>(1, sweep.getMissing());
    return {region.extent, missing};
}
} // namespace Varn
