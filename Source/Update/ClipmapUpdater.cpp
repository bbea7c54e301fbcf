/*
 * Fills clipmap level textures with raster data by drawing one quad per tile region, and requests
 * tiles from the raster sources. updateRegions turns level regions into tile regions, sorts them
 * by what the cache holds and passes them to drawRegions or the upsampler; updateTiles feeds it
 * whole tiles for applyLoadedTiles and for the descent in updateChildTiles. initialize has to come
 * first, and beginFrame sets states that drawRegions relies on. The work lists are members reused
 * between calls, so their contents must be read before the next call refills them.
 */
#include "ClipmapUpdater.h"

#include "Clipmap/CoarsestPreload.h"
#include "NormalUpdater.h"
#include "Raster/RasterSource.h"
#include "Raster/RasterSourceSubscription.h"
#include "Support/DeviceFailures.h"
#include "Support/EffectLoading.h"
#include "Support/Logs.h"

#include <Varn/Terrain.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace Varn
{
namespace
{
struct LevelTextureParameters
{
    float projection[16];
    float inversePostsPerTile[2]; ///< 1 / longitude and latitude posts per tile of the source
};
// The buffer is created with the class's constant while this struct is what gets written into it;
// if the sizes differed, a write could run past the mapped block.
static_assert(sizeof(LevelTextureParameters) == ClipmapUpdater::LevelTextureParametersSize);

struct RegionParameters
{
    float source[2];      ///< the region's first post, tile-local
    float size[2];        ///< posts
    float destination[2]; ///< texture column and row of the region's first post
    int32_t fill;         ///< 1: write the no-data lanes instead of sampling
    // Brings noData to byte 32, a multiple of 16, where constant buffer packing places a vector of
    // four floats.
    int32_t padding;
    float noData[4];
};
static_assert(sizeof(RegionParameters) == ClipmapUpdater::RegionParametersSize);

// The four tiles of the next finer raster level under a tile, in the order they are refilled.
void childIdentifiers(const RasterTileIdentifier& tile, RasterTileIdentifier children[4])
{
    // Each step down doubles the tile grid in both directions: tile x 5, y 2 on level 3 has the
    // children x 10 and 11, y 4 and 5 on level 4.
    children[0] = {tile.level + 1, 2 * tile.x, 2 * tile.y};
    children[1] = {tile.level + 1, 2 * tile.x + 1, 2 * tile.y};
    children[2] = {tile.level + 1, 2 * tile.x, 2 * tile.y + 1};
    children[3] = {tile.level + 1, 2 * tile.x + 1, 2 * tile.y + 1};
}

// Children are refilled only on a finer level that shows the next finer raster level: an imagery
// stack may show one raster level on several levels (they all take the loaded tile directly) or
// skip raster levels, and tile identifiers of another raster level name other ground.
bool showsChildrenOf(const ClipmapLevel& level, uint64_t maxLevel, int32_t rasterLevel)
{
    const ClipmapLevel* finer = level.finer;
    return finer != nullptr && finer->index >= 0 && static_cast<uint64_t>(finer->index) <= maxLevel &&
           finer->rasterLevel != nullptr && finer->rasterLevel->getLevel() == rasterLevel + 1;
}
} // namespace

// Each device object is made independently: one that fails is logged and the others are still
// created. release tests every handle, so a partly built updater can be released as well.
void ClipmapUpdater::initialize(IGraphicsDevice& device, NormalUpdater& normal)
{
    IBuffers* buffers = device.getBuffers();
    ITextures* textures = device.getTextures();
    IRenderTargets* renderTargets = device.getRenderTargets();
    IEffects* effects = device.getEffects();
    if (!buffers || !textures || !renderTargets || !effects) {
        VARN_LOG(logClipmapUpdater, Log::Error, "The graphics device lacks an interface the clipmap updater needs.");
        return;
    }
    const VertexFormat quadFormat = getQuadVertexFormat();
    quadVertexBuffer =
        made(logClipmapUpdater, buffers->loadVertexBuffer(QuadVertices, 6, quadFormat), "clipmap update quad");

    RasterizerStateDescription rasterizer;
    rasterizer.depthClipEnable = 1;
    rasterizerState =
        made(logClipmapUpdater, renderTargets->loadRasterizerState(rasterizer), "clipmap update rasterizer state");
    // Quads have to land in draw order, whatever their depth: tiles are drawn over a no-data fill
    // that came before them in the same list.
    DepthStencilStateDescription depthStencil;
    depthStencil.depthEnable = 0;
    depthStencil.depthWriteEnable = 0;
    depthStencil.comparisonFunction = CompareAlways;
    depthStencilState = made(logClipmapUpdater, renderTargets->loadDepthStencilState(depthStencil),
                             "clipmap update depth-stencil state");

    VARN_LOG(logClipmapUpdater, Log::Information, "Loading clipmap update effect.");
    effect = loadTerrainEffect(*effects, "ClipmapUpdateVS", "ClipmapUpdatePS", {});
    if (!HandleIsValid(effect)) {
        VARN_LOG(logClipmapUpdater, Log::Error, "Error loading clipmap update effect.");
    } else {
        // The input layout and the bindings are made from the effect, so they wait until it has
        // loaded.
        inputLayout =
            made(logClipmapUpdater, buffers->loadInputLayout(&quadFormat, 1, effect), "clipmap update input layout");
        levelTextureParametersBuffer = made(
            logClipmapUpdater,
            buffers->loadBuffer(nullptr, LevelTextureParametersSize, UsageDynamic, AccessWrite, BindConstantBuffer, 0),
            "LevelTextureParameters buffer");
        levelTextureParametersBinding =
            bound(logClipmapUpdater, effects->getConstantBufferBinding(effect, "LevelTextureParameters"),
                  "LevelTextureParameters");
        regionParametersBuffer =
            made(logClipmapUpdater,
                 buffers->loadBuffer(nullptr, RegionParametersSize, UsageDynamic, AccessWrite, BindConstantBuffer, 0),
                 "RegionParameters buffer");
        regionParametersBinding =
            bound(logClipmapUpdater, effects->getConstantBufferBinding(effect, "RegionParameters"), "RegionParameters");
        imageryBinding = bound(logClipmapUpdater, effects->getTextureBinding(effect, "imagery", 0), "imagery");
        imagerySamplerBinding =
            bound(logClipmapUpdater, effects->getSamplerStateBinding(effect, "imagerySampler", 0), "imagerySampler");
    }

    samplerState =
        made(logClipmapUpdater, textures->loadSamplerState(SamplerStateDescription{}), "clipmap update sampler state");
    // Only the address is kept, so the normal updater must outlive every update made through this
    // object.
    normalUpdater = &normal;
    upsampler.initialize(device);
}

void ClipmapUpdater::release(IGraphicsDevice& device)
{
    upsampler.release(device);
    IBuffers* buffers = device.getBuffers();
    ITextures* textures = device.getTextures();
    IRenderTargets* renderTargets = device.getRenderTargets();
    IEffects* effects = device.getEffects();
    if (buffers) {
        if (HandleIsValid(inputLayout))
            buffers->releaseInputLayout(inputLayout);
        if (HandleIsValid(levelTextureParametersBuffer))
            buffers->releaseBuffer(levelTextureParametersBuffer);
        if (HandleIsValid(regionParametersBuffer))
            buffers->releaseBuffer(regionParametersBuffer);
        if (HandleIsValid(quadVertexBuffer))
            buffers->releaseVertexBuffer(quadVertexBuffer);
    }
    if (renderTargets) {
        if (HandleIsValid(rasterizerState))
            renderTargets->releaseRasterizerState(rasterizerState);
        if (HandleIsValid(depthStencilState))
            renderTargets->releaseDepthStencilState(depthStencilState);
    }
    if (textures && HandleIsValid(samplerState))
        textures->releaseSamplerState(samplerState);
    if (effects && HandleIsValid(effect))
        effects->releaseEffect(effect);
    // Resetting the handles keeps a second call from releasing the same objects again. Bindings
    // were looked up on the effect, not created, so they are merely forgotten.
    inputLayout = effect = levelTextureParametersBuffer = regionParametersBuffer = InvalidHandle;
    levelTextureParametersBinding = regionParametersBinding = quadVertexBuffer = InvalidHandle;
    rasterizerState = depthStencilState = samplerState = imageryBinding = imagerySamplerBinding = InvalidHandle;
}

// drawRegions sets neither of these states, so its quads are drawn with whatever the context has
// in force at that moment. Call this before the frame's updates.
void ClipmapUpdater::beginFrame(FrameRecord& record)
{
    record.context->setDepthStencilState(depthStencilState);
    record.context->setRasterizerState(rasterizerState);
}

// All regions must belong to one level, because the level and its source are taken from the first.
// The tile regions found are then split three ways: a texture at hand is drawn, a tile without one
// is derived from its parent, and a tile missing from the cache goes to the upsampler. Returns the
// number of missing tile regions.
uint64_t ClipmapUpdater::updateRegions(FrameRecord& record, const LevelRegion* regions, size_t count)
{
    tileRegions.clear();
    // drawList and drawTextures run in step: entry i of one belongs to entry i of the other, so
    // every push to the first needs a push to the second.
    drawList.clear();
    drawTextures.clear();
    missingRegions.clear();
    deriveRegions.clear();
    if (count == 0)
        return 0;
    ClipmapLevel& level = *regions[0].level;
    const RasterLevel& rasterLevel = *level.rasterLevel;
    RasterSource& source = *rasterLevel.getSource();

    for (size_t i = 0; i < count; ++i) {
        const LevelRegion& region = regions[i];
        if (region.isEmpty())
            continue;
        const LevelRegion covered = region.intersect(rasterLevel.getIndexExtent());
        // For a region 64 posts wide with 54 inside the data, the intersection is narrower than
        // the region, so all 64 are filled and the 54 are drawn afterwards. A region wholly
        // outside gets the fill alone.
        if (covered.getWidth() < region.getWidth() || covered.getHeight() < region.getHeight()) {
            // Part of the region lies outside the raster data: all of it is filled with no-data
            // first, and the tiles are drawn over the part they cover.
            pieces.clear();
            // drawRegions works out a quad's place in the texture from its first post only, so no
            // piece may wrap around the texture's edge.
            splitToroidal(region, pieces);
            for (const LevelRegion& piece : pieces) {
                // The piece is in the level's own posts, not tile-local ones. drawRegions adds the
                // tile's origin to it, so fillTile must keep its origin at zero. The NoHandle
                // pushed next is what marks the entry as a fill.
                drawList.push_back({&fillTile, piece.extent});
                drawTextures.push_back(NoHandle);
            }
        }
        if (covered.isEmpty())
            continue;
        pieces.clear();
        splitToroidal(covered, pieces);
        for (const LevelRegion& piece : pieces)
            rasterLevel.getTilesInExtent(piece.extent, tileRegions);
    }

    {
        // The cache lock is held from the look-ups through the draws: a loader thread storing
        // newer data for a tile, or evicting one, releases the old texture, which must not happen
        // between its look-up and its draw. Loader threads hold the lock only around single cache
        // operations, so they wait for a few draw submissions at most.
        std::lock_guard<std::mutex> lock(source.getCacheLock());
        for (const RasterTileRegion& tileRegion : tileRegions) {
            TextureHandle texture = InvalidHandle;
            // False means there is nothing to draw for the tile yet, and the region is upsampled
            // below. NoHandle is a different answer: the tile is known but has no texture of its
            // own, and one is derived from its parent.
            if (!source.getTileTexture(tileRegion.tile, texture)) {
                missingRegions.push_back(tileRegion);
            } else if (texture == NoHandle) {
                deriveRegions.push_back(tileRegion);
            } else if (texture != InvalidHandle) {
                drawList.push_back(tileRegion);
                drawTextures.push_back(texture);
            }
            // Data whose texture the device failed to make is neither drawn nor missing: the
            // region keeps what it holds until the tile is loaded again.
        }
        for (const RasterTileRegion& tileRegion : deriveRegions) {
            RasterTile& tile = *tileRegion.tile;
            // Level 0 has no coarser tile to derive from. A region skipped here or for want of a
            // parent is not counted as missing either.
            if (tile.level == 0)
                continue;
            // Integer division undoes the doubling of childIdentifiers: tile x 11, y 5 on level 4
            // has the parent x 5, y 2 on level 3.
            RasterTile* parent = source.getTile({tile.level - 1, tile.x / 2, tile.y / 2});
            if (parent == nullptr)
                continue;
            TextureHandle texture = upsampler.deriveTileTexture(source, *parent, tile);
            if (texture != NoHandle) {
                drawList.push_back(tileRegion);
                drawTextures.push_back(texture);
            }
        }
        // The list's order is the drawing order: fills, then cached tiles, then derived ones. This
        // call has to stay inside the lock's scope, since it uses the textures looked up above.
        drawRegions(record, level, drawList.data(), drawTextures.data(), drawList.size());
    }
    upsampler.upsampleRegions(record, level, missingRegions.data(), missingRegions.size());
    // Counts tile regions, not the level regions passed in: one region lying over four missing
    // tiles adds four.
    return missingRegions.size();
}

// Draws region i with texture i into the level's texture, in order, so later entries cover earlier
// ones; NoHandle as the texture means a no-data fill. The caller holds the source's cache lock,
// which keeps the textures alive until their draws are submitted.
void ClipmapUpdater::drawRegions(FrameRecord& record, ClipmapLevel& level, const RasterTileRegion* regions,
                                 const TextureHandle* textures, size_t count)
{
    if (count == 0)
        return;
    IContext& context = *record.context;
    context.setEffect(effect);
    context.setRenderTargets(level.texture.renderTarget, NoHandle);
    context.setViewport(0.0f, 0.0f, static_cast<float>(level.texture.width), static_cast<float>(level.texture.height));
    // One vertex is two floats of four bytes, as getQuadVertexFormat describes it.
    const uint32_t stride = 8;
    const uint32_t offset = 0;
    context.setVertexBuffers(&quadVertexBuffer, 1, &stride, &offset);
    context.setInputLayout(inputLayout);
    context.setConstantBuffer(levelTextureParametersBinding, levelTextureParametersBuffer, 0, 0);
    context.setConstantBuffer(regionParametersBinding, regionParametersBuffer, 0, 0);

    if (auto* parameters = static_cast<LevelTextureParameters*>(
            mapForWriting(context, levelTextureParametersBuffer, logClipmapUpdater, "LevelTextureParameters buffer"))) {
        // A base level's texture holds its whole extent at reduced size: the projection spans the
        // extent's posts and the viewport shrinks them onto the texture.
        const float projectedWidth =
            static_cast<float>(level.wholeLevel ? level.extent.getWidth() : level.texture.width);
        // On other levels one post falls on one texel. For a base level 1024 posts high with a
        // texture of 256 rows, the projection spans 1024, so post 512 lands in the middle, at row
        // 128.
        const float projectedHeight =
            static_cast<float>(level.wholeLevel ? level.extent.getHeight() : level.texture.height);
        makeOrthographicProjection(0.0f, projectedWidth, 0.0f, projectedHeight, -1.0f, 1.0f, parameters->projection);
        const RasterSource& source = *level.rasterLevel->getSource();
        // Multiplying by the reciprocal turns a tile-local post into a fraction of the tile: with
        // 512 posts per tile, post 128 becomes 0.25.
        parameters->inversePostsPerTile[0] = 1.0f / static_cast<float>(source.getLongitudePostsPerTile());
        parameters->inversePostsPerTile[1] = 1.0f / static_cast<float>(source.getLatitudePostsPerTile());
        context.unmap(levelTextureParametersBuffer);
    }

    const float noData = level.rasterLevel->getNoData();
    // A source may mark missing data with NaN. Written to the texture, NaN would spread into
    // everything computed from it, so zero is written instead.
    const float fillValue = std::isnan(noData) ? 0.0f : noData;
    // The context may still name a texture of an earlier draw list, possibly released since:
    // the first entry binds what it needs (a fill unbinds), later ones only when it changes.
    TextureHandle bound = NoHandle;
    for (size_t i = 0; i < count; ++i) {
        const RasterTileRegion& region = regions[i];
        const TextureHandle texture = textures[i];
        // Without the test for the first entry, a list that starts with a fill would bind nothing,
        // because its NoHandle equals the starting value of bound.
        if (i == 0 || texture != bound) {
            context.setTexture(imageryBinding, texture);
            context.setSamplerState(imagerySamplerBinding, samplerState);
            bound = texture;
        }
        // The region's extent is tile-local, and adding the tile's origin gives the level's post:
        // origin 1024 and minX 6 make post 1030, which textureColumn turns into a column of the
        // texture.
        const int32_t destinationX = LevelRegion::textureColumn(level, region.tile->x0 + region.extent.minX);
        const int32_t destinationY = LevelRegion::textureRow(level, region.tile->y0 + region.extent.minY);
        // The block is mapped again for each quad. Write-discard gives fresh memory each time, so
        // draws already submitted keep the values they were given.
        if (auto* parameters = static_cast<RegionParameters*>(
                mapForWriting(context, regionParametersBuffer, logClipmapUpdater, "RegionParameters buffer"))) {
            parameters->source[0] = static_cast<float>(region.extent.minX);
            parameters->source[1] = static_cast<float>(region.extent.minY);
            parameters->size[0] = static_cast<float>(region.extent.getWidth());
            parameters->size[1] = static_cast<float>(region.extent.getHeight());
            parameters->destination[0] = static_cast<float>(destinationX);
            parameters->destination[1] = static_cast<float>(destinationY);
            parameters->fill = texture == NoHandle ? 1 : 0;
            parameters->padding = 0;
            // After a discard the lanes hold undefined values unless written, so the effect may
            // read them only when fill is 1.
            if (parameters->fill) {
                for (float& lane : parameters->noData)
                    lane = fillValue;
            }
            context.unmap(regionParametersBuffer);
        }
        context.draw(PrimitiveTriangleList, 0, 6);
    }
}

// Redraws the part of each tile that lies in both the level and the raster data. The three output
// lists are appended to and not cleared, which lets applyLoadedTiles gather several runs in them.
// writtenTiles and writtenLevels run in step. A tile counts as written even if updateRegions finds
// it missing and has it upsampled.
void ClipmapUpdater::updateTiles(FrameRecord& record, ClipmapLevel& level, RasterTile* const* tiles, size_t count,
                                 std::vector<RasterTile*>& writtenTiles, std::vector<ClipmapLevel*>& writtenLevels,
                                 std::vector<LevelRegion>& normalRegions)
{
    tileUpdateRegions.clear();
    const Extent bounds = level.rasterLevel->getIndexExtent().intersect(level.extent);
    for (size_t i = 0; i < count; ++i) {
        RasterTile* tile = tiles[i];
        // A tile over posts 256 to 511 on a level that starts at post 300 gives the part from 300
        // to 511. A tile with no common part is left out of every list, so its children are not
        // visited either.
        const Extent part = bounds.intersect({tile->x0, tile->y0, tile->x1, tile->y1});
        if (part.isEmpty())
            continue;
        tileUpdateRegions.push_back({&level, part});
        // Levels without normals add nothing here, so normalRegions can be shorter than the other
        // two lists and must not be indexed along with them.
        if (level.normalLevel != nullptr)
            normalRegions.push_back({&level, part});
        writtenTiles.push_back(tile);
        writtenLevels.push_back(&level);
    }
    if (!tileUpdateRegions.empty())
        updateRegions(record, tileUpdateRegions.data(), tileUpdateRegions.size());
}

// Redraws a tile that has no current data of its own after a coarser tile under it has changed,
// then does the same for its four children. The descent ends at a tile with valid data, which does
// not depend on coarser ones, at a tile the source does not have, at one outside the level, and
// where no finer level shows the next raster level. The identifier must be of the level's own
// raster level; showsChildrenOf ensures this for the calls made here.
void ClipmapUpdater::updateChildTiles(FrameRecord& record, const WorldOptions& worldOptions, ClipmapLevel& level,
                                      const RasterTileIdentifier& identifier, uint64_t maxLevel)
{
    RasterSource& source = *level.rasterLevel->getSource();
    RasterTile* tile = nullptr;
    {
        // The lock covers the look-up only. updateTiles leads to updateRegions, which takes the
        // same mutex, and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(source.getCacheLock());
        tile = source.getTile(identifier);
        if (tile == nullptr || (tile->data != nullptr && !tile->hasFlags(RasterTile::Invalidated)))
            return;
    }
    childTiles.clear();
    childLevels.clear();
    childNormalRegions.clear();
    updateTiles(record, level, &tile, 1, childTiles, childLevels, childNormalRegions);
    // Normals follow the draw, so that they are updated with the new posts already in the level's
    // texture.
    for (const LevelRegion& region : childNormalRegions)
        normalUpdater->update(record, worldOptions, region, *region.level->normalLevel);
    // The lists are shared by every step of the descent: what this step wrote is read before the
    // children's steps refill them.
    if (childTiles.empty() || !showsChildrenOf(level, maxLevel, identifier.level))
        return;
    // A local array, unlike the member lists, so the recursive calls cannot overwrite the children
    // still to be visited.
    RasterTileIdentifier children[4];
    childIdentifiers(identifier, children);
    for (const RasterTileIdentifier& child : children)
        updateChildTiles(record, worldOptions, *level.finer, child, maxLevel);
}

// Takes loaded-tile notifications within the frame's tile budget and works in three passes: draw
// the tiles on every level that shows them, update the normals of what was drawn, then refresh
// finer tiles that still lack data. Returns the number of notifications taken, including those for
// tiles no level shows.
uint64_t ClipmapUpdater::applyLoadedTiles(FrameRecord& record, const WorldOptions& worldOptions,
                                          RasterSourceSubscription& subscription, std::vector<ClipmapLevel>& levels,
                                          uint64_t maxLevel)
{
    subscription.takeNotifications(notifications, record.tileBudget);
    if (notifications.empty())
        return 0;
    // Puts coarse tiles first and brings equal levels together for the runs below: levels 5, 3, 5,
    // 4 become 3, 4, 5, 5 and make three runs. Coarse data is thus in place before finer regions
    // are drawn. The order within a level is unspecified.
    std::sort(notifications.begin(), notifications.end(),
              [](const TileNotification& a, const TileNotification& b) { return a.level < b.level; });
    appliedTiles.clear();
    appliedLevels.clear();
    appliedNormalRegions.clear();
    for (size_t start = 0; start < notifications.size();) {
        const int32_t rasterLevel = notifications[start].level;
        runTiles.clear();
        size_t end = start;
        for (; end < notifications.size() && notifications[end].level == rasterLevel; ++end)
            runTiles.push_back(notifications[end].tile);
        // The search goes on after a match, because several levels may show the same raster level
        // and each needs the run.
        for (ClipmapLevel& level : levels) {
            if (level.index < 0 || static_cast<uint64_t>(level.index) > maxLevel || level.rasterLevel == nullptr ||
                level.rasterLevel->getLevel() != rasterLevel)
                continue;
            updateTiles(record, level, runTiles.data(), runTiles.size(), appliedTiles, appliedLevels,
                        appliedNormalRegions);
        }
        start = end;
    }
    // Waiting until all runs are drawn means that normals are updated with the whole batch's posts
    // in place.
    for (const LevelRegion& region : appliedNormalRegions)
        normalUpdater->update(record, worldOptions, region, *region.level->normalLevel);
    // The descent fills the child lists and leaves the applied lists alone, so they can be walked
    // while updateChildTiles runs.
    for (size_t i = 0; i < appliedTiles.size(); ++i) {
        // appliedLevels points into the caller's vector, which must not be resized during this
        // call.
        ClipmapLevel& level = *appliedLevels[i];
        const RasterTile& tile = *appliedTiles[i];
        if (!showsChildrenOf(level, maxLevel, tile.level))
            continue;
        RasterTileIdentifier children[4];
        childIdentifiers(tile.getIdentifier(), children);
        for (const RasterTileIdentifier& child : children)
            updateChildTiles(record, worldOptions, *level.finer, child, maxLevel);
    }
    return notifications.size();
}

void ClipmapUpdater::requestLevelTiles(ClipmapLevel& level)
{
    requestLevelTiles(level, level.extent);
}

// Requests the tiles under the extent whose data is absent or invalidated, and widens the level's
// height range by the tiles that have data. The Requested flag keeps a tile from being asked for
// again while its request is out.
void ClipmapUpdater::requestLevelTiles(ClipmapLevel& level, const Extent& extent)
{
    if (level.rasterLevel == nullptr)
        return;
    RasterSource& source = *level.rasterLevel->getSource();
    // One hold for the level: loader threads set the range and store tiles under the same lock,
    // and each of their holds is short, so they wait little for this one.
    std::lock_guard<std::mutex> lock(source.getCacheLock());
    level.tracksHeightRange = source.hasRange();
    for (RasterTile* tile : levelTiles.tilesUnder(level, extent)) {
        const bool needsData = tile->data == nullptr || tile->hasFlags(RasterTile::Invalidated);
        if (needsData && !tile->hasFlags(RasterTile::Requested)) {
            tile->setFlags(RasterTile::Requested);
            source.requestTile(tile);
        } else if (level.tracksHeightRange && tile->data != nullptr) {
            // Also reached by an invalidated tile that is already requested, so its old data still
            // counts until new data arrives. The range only widens here: 100 to 400 joined with a
            // tile of 50 to 300 gives 50 to 400.
            level.minHeight = std::min(level.minHeight, tile->data->minimum);
            level.maxHeight = std::max(level.maxHeight, tile->data->maximum);
        }
    }
    // Both bounds at zero are read as no range yet, and the source's overall range is used in its
    // place.
    if (level.tracksHeightRange && level.minHeight == 0.0f && level.maxHeight == 0.0f) {
        level.minHeight = source.getMinimum();
        level.maxHeight = source.getMaximum();
    }
}

// Requests each tile under the extent that is not already flagged as requested, without looking at
// its data, and acquires it as well. A null pins is allowed: the tiles are then acquired without
// being recorded.
void ClipmapUpdater::preloadTiles(ClipmapLevel& level, const Extent& extent, CoarsestPreload* pins)
{
    if (level.rasterLevel == nullptr)
        return;
    RasterSource& source = *level.rasterLevel->getSource();
    requestRegions.clear();
    level.rasterLevel->getTilesInExtent(extent, requestRegions);
    std::lock_guard<std::mutex> lock(source.getCacheLock());
    for (const RasterTileRegion& region : requestRegions) {
        RasterTile* tile = region.tile;
        if (tile->hasFlags(RasterTile::Requested))
            continue;
        tile->setFlags(RasterTile::Requested);
        source.requestTile(tile);
        // A tile skipped above is neither acquired nor recorded, so the entries added to pins
        // match the acquisitions made here one for one.
        source.acquireTile(tile);
        if (pins != nullptr)
            pins->add(source, *tile);
    }
}
} // namespace Varn
