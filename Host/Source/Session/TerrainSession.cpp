#include "TerrainSession.h"

#include "Common/HostError.h"
#include "LevelReadback.h"
#include "Loading/ImageryDetail.h"
#include "Loading/SourceRegistry.h"

#include <TerrainInspection.h>
#include <Varn/Rendering/OpenGLDevice.h>
#include <algorithm>
#include <cmath>

namespace Varn::Host
{
uint64_t SessionSettings::tileBudgetFor(int tilePosts)
{
    constexpr uint64_t ReferenceTexels = uint64_t(2) * 256 * 256;
    const uint64_t tileTexels = uint64_t(std::max(1, tilePosts)) * uint64_t(std::max(1, tilePosts));
    return std::max<uint64_t>(1, (ReferenceTexels + tileTexels - 1) / tileTexels);
}

TerrainSession::TerrainSession(const SourceSet& sourceSet, const SessionSettings& settings)
    : camera(settings.camera, settings.orientation, settings.viewportWidth, settings.viewportHeight),
      sources(sourceSet.all()),
      tileBudget(settings.tileBudget, std::max(settings.tileBudget, settings.maximumTileBudget))
{
    adaptiveTileBudget = settings.maximumTileBudget > settings.tileBudget;
    centerMode = settings.centerMode;
    invalidateEvery = settings.invalidateEvery;
    startWithCoarsestTiles = settings.startWithCoarsestTiles;
    try {
        OpenGLDeviceOptions options;
        options.headless = !settings.adoptCurrentContext;
        device = createOpenGLDevice(options);
        if (!device) {
            throw HostError("no OpenGL 4.5 device could be created on this machine");
        }
        record.device = device.get();
        record.context = device->getImmediateContext();
        record.tileBudget = settings.tileBudget;
        record.wireframe = settings.wireframe ? 1 : 0;
        camera.place(record);
        if (settings.render) {
            view = std::make_unique<TerrainView>(*device, settings.viewportWidth, settings.viewportHeight,
                                                 settings.samples);
        } else {
            createFrameTargets();
        }

        pool = std::make_shared<LoaderPool>(settings.loaderThreads);
        for (const std::shared_ptr<TileSource>& source : sources) {
            sourceIds.push_back(SourceRegistry::instance().add(source, pool));
        }

        terrain = terrainCreate();
        if (!terrain) {
            throw HostError("the terrain module cannot create a terrain");
        }
        terrainInitializeInstance(terrain, device.get());

        parameters.clipmapSize = settings.clipmapSize;
        // Imagery level j covers the ground of elevation level j with the coarsest imagery level
        // that is at least as fine as `detail` posts per elevation post (ImageryDetail).
        for (double& resolution : parameters.imageryResolution) {
            resolution = 1.0;
        }
        for (size_t i = 1; i < sources.size() && i - 1 < size_t(ClipmapParameters::MaxImageryLayers); ++i) {
            imageryDetails.push_back(ImageryDetail::choose(*sources.front(), *sources[i], settings.clipmapSize,
                                                           device->getMaxTextureSize(), sourceSet.imageryDetail));
            parameters.imageryResolution[i - 1] = double(imageryDetails.back().detail);
        }
        terrainSetParameters(terrain, &parameters);
        world = camera.getWorldOptions(settings.heightScale);
        world.centerMode = settings.centerMode;
        terrainSetWorldOptions(terrain, &world);
        if (settings.render) {
            terrainSetRenderOptions(terrain, &settings.renderOptions);
            const float* sun = settings.renderOptions.shadingValues;
            view->setAtmosphere(Atmosphere(settings.hazeVisibility, {sun[0], sun[1], sun[2]}));
        }
        if (settings.render && settings.ocean) {
            oceanSetOptions(terrain, &settings.oceanOptions);
            record.oceanRequested = 1;
            view->setOcean(true, settings.oceanOptions.bindImagery != 0);
        }

        // The descriptors are read during the call only; their names point into the sources.
        const RasterSourceDescriptor elevation = sources.front()->getDescriptor();
        std::vector<RasterSourceDescriptor> imagery;
        for (size_t i = 1; i < sources.size(); ++i) {
            imagery.push_back(sources[i]->getDescriptor());
        }
        terrainSetRasterSources(terrain, &elevation, nullptr, imagery.empty() ? nullptr : imagery.data(),
                                imagery.size());
        peakSourceBytes.assign(sources.size(), 0);
    } catch (...) {
        shutdown();
        throw;
    }
}

TerrainSession::~TerrainSession()
{
    shutdown();
}

void TerrainSession::createFrameTargets()
{
    // The host's own colour and depth targets, which the terrain gives back after its passes.
    ITextures& textures = *device->getTextures();
    IRenderTargets& targets = *device->getRenderTargets();
    colorTexture =
        textures.loadTexture(nullptr, record.viewport[2] ? record.viewport[2] : 1,
                             record.viewport[3] ? record.viewport[3] : 1, Format::R8G8B8A8_UNORM, TextureRenderTarget);
    if (!HandleIsValid(colorTexture)) {
        throw HostError("the OpenGL device cannot create the host's frame target");
    }
    record.colorTarget = targets.createRenderTarget(colorTexture);
    record.depthStencilTarget = targets.createDepthStencilTarget(record.colorTarget);
}

void TerrainSession::setParameters(const ClipmapParameters& changed)
{
    parameters = changed;
    terrainSetParameters(terrain, &parameters);
}

void TerrainSession::setCamera(const HostCamera& newCamera)
{
    camera = newCamera;
    if (terrain && (camera.getScaleX() != world.scaleX || camera.getScaleY() != world.scaleY)) {
        world.scaleX = camera.getScaleX();
        world.scaleY = camera.getScaleY();
        terrainSetWorldOptions(terrain, &world);
    }
}

uint64_t TerrainSession::getLevelCount() const
{
    return terrain ? TerrainInspection(*terrain).getElevationLevels().size() : 0;
}

uint64_t TerrainSession::runFrame()
{
    const auto started = std::chrono::steady_clock::now();
    const bool idleBefore = pool->isIdle();
    const uint64_t acceptedBefore = pool->getStatistics().accepted;
    completedBeforeFrame = pool->getCompletedCount();

    camera.place(record);
    std::array<double, 35> placed{};
    std::copy(std::begin(record.cameraPosition), std::end(record.cameraPosition), placed.begin());
    std::copy(std::begin(record.viewMatrix), std::end(record.viewMatrix), placed.begin() + 3);
    std::copy(std::begin(record.projectionMatrix), std::end(record.projectionMatrix), placed.begin() + 19);
    framesAtCamera = frames > 0 && placed == lastCamera ? framesAtCamera + 1 : 1;
    lastCamera = placed;
    terrainUpdate(terrain);
    if (frames == 0 && startWithCoarsestTiles) {
        // The first update asked for the coarsest tiles; with them in before the pre-render, the
        // first frame writes the coarsest level and the base level from them.
        const auto deadline = std::chrono::steady_clock::now() + SessionSettings::StartWait;
        while (!pool->isIdle() && std::chrono::steady_clock::now() < deadline) {
            pool->waitForCompletion(pool->getCompletedCount(), std::chrono::milliseconds(100));
        }
    }
    if (TerrainInspection(*terrain).getElevationLevels().empty()) {
        throw HostError("the terrain module built no levels from " + sources.front()->getName());
    }
    const std::array<double, 3> centerBefore = {record.clipmapCenter[0], record.clipmapCenter[1],
                                                record.clipmapCenter[2]};
    const uint64_t activeLevelBefore = activeLevel;
    activeLevel = terrainPreRender(terrain, &record);
    const bool placedAsBefore = activeLevel == activeLevelBefore &&
                                std::equal(centerBefore.begin(), centerBefore.end(), std::begin(record.clipmapCenter));
    // Read before the passes: the ocean pass asks for a redraw in every frame, since its sea moves.
    lastFrameApplied = terrainRequiresRedraw(terrain);
    // The first frame at a camera places the levels around the centre of the camera before (on
    // the very first frame, none), so it never counts as settled.
    // A centre read back from the depth follows the depth of the frame before, drawn before this
    // frame's tiles: only a second quiet frame has its levels chosen from final textures, and that
    // frame's own centre must have come from a depth drawn from this camera too.
    // The levels must also stand where they stood in the frame before: a frame whose centre or
    // finest active level still changed draws a picture that the next frame may change again.
    // Everything but the requests is known once the levels are placed; requests are made by the
    // update and the pre-render, so a frame that would settle is known before its passes.
    const int framesBefore = frames;
    const auto isQuiet = [&] {
        return idleBefore && !lastFrameApplied && pool->getStatistics().accepted == acceptedBefore;
    };
    const auto settles = [&] {
        return isQuiet() && framesBefore >= 1 && placedAsBefore &&
               (centerMode != 0 ? framesAtCamera >= 2 : previousFrameQuiet && framesAtCamera >= 3);
    };
    pictureDrawn = !pictureOnlySettled || pictureAsked || settles();
    pictureAsked = false;
    if (view) {
        pictures += pictureDrawn ? 1 : 0;
        view->setPicture(pictureDrawn);
        // The sea's heights are drawn at the spectrum's own deviation, whatever the variance of
        // the module's wave textures; the spectrum is made at the pre-render that first draws it.
        view->setWaveDeviation(float(std::sqrt(TerrainInspection(*terrain).getWaveHeightVariance())));
        view->draw(*terrain, record);
    }
    terrainPostRender(terrain, &record);
    ++frames;
    if (invalidateEvery > 0 && frames % invalidateEvery == 0) {
        invalidateSources();
    }

    if (adaptiveTileBudget) {
        tileBudget.frameEnded(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count(),
            lastFrameApplied);
        record.tileBudget = tileBudget.get();
    }

    terrainGetTerrainMetrics(terrain, &metrics);
    peakSourceBytes[0] = std::max(peakSourceBytes[0], metrics.elevationSourceBytes);
    for (size_t i = 1; i < peakSourceBytes.size() && i <= TerrainMetrics::MaxImagerySources; ++i) {
        peakSourceBytes[i] = std::max(peakSourceBytes[i], metrics.imagerySourceBytes[i - 1]);
    }

    // Asked again: a request made after the pre-render unsettles the frame. A frame without its
    // picture cannot settle here (only a request could change the answer, and only towards not
    // settled), but a settled frame must always have its picture.
    settled = (!view || pictureDrawn) && settles();
    previousFrameQuiet = isQuiet();
    return activeLevel;
}

void TerrainSession::invalidateSources()
{
    const bool whole = (frames / invalidateEvery) % 4 == 0;
    const CameraPosition& position = camera.getPosition();
    for (const std::shared_ptr<TileSource>& source : sources) {
        const RasterSourceDescriptor descriptor = source->getDescriptor();
        if (whole) {
            terrainInvalidateRasterSource(terrain, descriptor.id, false);
            continue;
        }
        // The tile under the camera on the active level, and (flag 1) the tiles above it.
        const int level = int(std::min<uint64_t>(activeLevel, uint64_t(std::max(descriptor.levelCount - 1, 0))));
        const double tileWidth = std::ldexp(descriptor.tileWidth, -level);
        const double tileHeight = std::ldexp(descriptor.tileHeight, -level);
        const double x = std::floor((position.longitude - descriptor.west) / tileWidth);
        const double y = std::floor((position.latitude - descriptor.south) / tileHeight);
        if (x >= 0 && y >= 0 && x < double(INT32_MAX) && y < double(INT32_MAX)) {
            terrainInvalidateTile(descriptor.id, level, int(x), int(y), 1);
        }
    }
}

void TerrainSession::runQuietFrame()
{
    completedBeforeFrame = pool->getCompletedCount();
    terrainUpdate(terrain);
    if (TerrainInspection(*terrain).getElevationLevels().empty()) {
        throw HostError("the terrain module built no levels from " + sources.front()->getName());
    }
    terrainPostRender(terrain, &record);
    ++frames;
    lastFrameApplied = false;
    settled = false;
    previousFrameQuiet = false;
    framesAtCamera = 0;
}

void TerrainSession::waitForTiles(std::chrono::milliseconds timeout)
{
    // The first frame places the levels before the centre has followed the camera: the second
    // asks for the levels the view needs, so it follows at once rather than after a wait for the
    // coarsest tiles (a large raster's take the longest to read).
    if (frames > 1 && !lastFrameApplied && !pool->isIdle()) {
        pool->waitForCompletion(completedBeforeFrame, timeout);
    }
}

void TerrainSession::waitForEveryTile(std::chrono::milliseconds timeout)
{
    if (frames <= 1)
        return;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (auto now = std::chrono::steady_clock::now(); !pool->isIdle() && now < deadline;
         now = std::chrono::steady_clock::now()) {
        pool->waitForCompletion(pool->getCompletedCount(),
                                std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
}

std::vector<LevelSnapshot> TerrainSession::readLevels()
{
    std::vector<LevelSnapshot> snapshots;
    TerrainInspection inspection(*terrain);
    auto add = [&](const ClipmapLevel& level, LevelSnapshot::Stack stack, int layer, bool base) {
        if (!level.rasterLevel || !HandleIsValid(level.texture.renderTarget)) {
            return;
        }
        LevelSnapshot snapshot;
        snapshot.stack = stack;
        snapshot.layer = layer;
        snapshot.base = base;
        snapshot.index = base ? 0 : static_cast<int>(level.index);
        snapshot.rasterLevel = level.rasterLevel->getLevel();
        snapshot.extent = level.extent;
        snapshot.originX = level.origin.x;
        snapshot.originY = level.origin.y;
        snapshot.image = LevelReadback::read(*device, level, stack == LevelSnapshot::Stack::Elevation);
        snapshots.push_back(std::move(snapshot));
    };

    // Levels finer than the active one are not written while inactive; they hold nothing to show.
    const std::vector<ClipmapLevel>& elevation = inspection.getElevationLevels();
    add(inspection.getBaseLevel(), LevelSnapshot::Stack::Elevation, 0, true);
    for (size_t j = 0; j <= activeLevel && j < elevation.size(); ++j) {
        add(elevation[j], LevelSnapshot::Stack::Elevation, 0, false);
    }
    const std::vector<std::vector<ClipmapLevel>>& imagery = inspection.getImageryLevels();
    const std::vector<ClipmapLevel>& baseImagery = inspection.getBaseImageryLevels();
    for (size_t layer = 0; layer < imagery.size(); ++layer) {
        if (layer < baseImagery.size()) {
            add(baseImagery[layer], LevelSnapshot::Stack::Imagery, static_cast<int>(layer), true);
        }
        for (size_t j = 0; j <= activeLevel && j < imagery[layer].size(); ++j) {
            add(imagery[layer][j], LevelSnapshot::Stack::Imagery, static_cast<int>(layer), false);
        }
    }
    return snapshots;
}

std::vector<TerrainSession::FailedTile> TerrainSession::getFailedTiles() const
{
    std::vector<FailedTile> failed;
    for (const LoaderPool::FailedTile& tile : pool->getFailedTiles()) {
        for (size_t i = 0; i < sources.size(); ++i) {
            if (sources[i].get() == tile.source) {
                failed.push_back({i, tile.level, tile.x, tile.y});
            }
        }
    }
    return failed;
}

void TerrainSession::shutdown()
{
    // Loader threads complete into the terrain's sources, whose textures live on the device:
    // they stop first, the device goes last.
    if (pool) {
        pool->shutdown(LoaderPool::Shutdown::Cancel);
    }
    for (uint64_t id : sourceIds) {
        SourceRegistry::instance().remove(id);
    }
    if (terrain) {
        for (uint64_t id : sourceIds) {
            terrainDisposeRasterSource(id);
        }
        terrainDestroy(terrain);
        terrain = nullptr;
    }
    // The picture's effects and targets live on the device.
    view.reset();
    sourceIds.clear();
    if (device) {
        // The record's targets are the session's own only without a view, which released its own.
        IRenderTargets& targets = *device->getRenderTargets();
        if (HandleIsValid(colorTexture)) {
            if (HandleIsValid(record.depthStencilTarget)) {
                targets.releaseDepthStencilTarget(record.depthStencilTarget);
            }
            if (HandleIsValid(record.colorTarget)) {
                targets.releaseRenderTarget(record.colorTarget);
            }
            device->getTextures()->releaseTexture(colorTexture);
        }
        record = FrameRecord();
        colorTexture = InvalidHandle;
        device.reset();
    }
}
} // namespace Varn::Host
