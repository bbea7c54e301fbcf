#include "Raster/RasterSourceRegistry.h"

#include "Raster/BridgeRasterSource.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;

class SharedSources : public TerrainFixture
{
protected:
    void TearDown() override
    {
        host.drain();
        if (other) {
            terrainDestroy(other);
        }
        TerrainFixture::TearDown();
        EXPECT_EQ(liveLevelObjects(DeviceObjectKind::Texture), std::vector<Handle>());
    }

    // A second terrain on the same device.
    Terrain* makeOther()
    {
        other = terrainCreate();
        terrainInitializeInstance(other, &device);
        return other;
    }

    void setSources(Terrain* target, const RasterSourceDescriptor& height,
                    std::vector<RasterSourceDescriptor> imagery = {})
    {
        terrainSetRasterSources(target, &height, nullptr, imagery.empty() ? nullptr : imagery.data(), imagery.size());
    }

    static RasterSource& heightSource(Terrain* target) { return *internals(target).heightSubscription.rasterSource; }

    // The clipmap updater's request of a tile, completed at once by the host with float texels.
    RasterTile* load(RasterSource& source, RasterTileIdentifier id)
    {
        RasterTile* tile = requestTile(source, id);
        for (const TileRequest& request : host.takeRequests()) {
            TileTexels texels = TileTexels::make(16, 16, Format::R32_FLOAT);
            request.complete(texels.record());
        }
        return tile;
    }

    RasterTile* requestTile(RasterSource& source, RasterTileIdentifier id)
    {
        std::lock_guard<std::mutex> guard(source.getCacheLock());
        RasterTile* tile = source.getTile(id);
        tile->setFlags(RasterTile::Requested);
        source.requestTile(tile);
        return tile;
    }

    static size_t pending(const RasterSourceSubscription& subscription) { return subscription.pendingCount(); }

    // The live textures that are neither level textures nor the renderer's own textures of a
    // terrain: the tiles' textures.
    std::vector<Handle> tileTextures() const
    {
        std::vector<Handle> textures;
        for (Handle handle : liveLevelObjects(DeviceObjectKind::Texture)) {
            bool level = false;
            for (Terrain* target : {terrain, other}) {
                if (!target)
                    continue;
                level = level || handle == internals(target).levels.baseLevel.texture.handle;
                level = level || handle == internals(target).renderer.getDepthQueryTarget().texture;
                const ClipmapRenderer& renderer = internals(target).renderer;
                for (size_t i = 0; i < renderer.getDepthTargetCount(); ++i)
                    level = level || handle == renderer.getDepthTarget(i).texture;
                for (const ClipmapLevel& clipmapLevel : internals(target).levels.terrainLevels)
                    level = level || handle == clipmapLevel.texture.handle;
            }
            if (!level)
                textures.push_back(handle);
        }
        return textures;
    }

    // The update preloads the coarsest tiles; the host answers those requests without data, so
    // that the test sees only the tiles it loads itself.
    void update(Terrain* target)
    {
        terrainUpdate(target);
        host.drain();
    }

    Terrain* other = nullptr;
};

TEST_F(SharedSources, TerrainsNamingOneIdShareOneSource)
{
    setSources(terrain, sourceDescriptor(1), {sourceDescriptor(2), sourceDescriptor(1)});
    // The same description again shares the source without a word.
    logs.clear();
    setSources(terrain, sourceDescriptor(1), {sourceDescriptor(2), sourceDescriptor(1)});
    EXPECT_EQ(logs.summaries(), Lines{"ClipmapManager:1: Setting raster sources..."});
    // The second terrain's descriptor of id 1 differs: refused with an error, and the registered
    // source stays as it is.
    RasterSourceDescriptor changed = sourceDescriptor(1, 5);
    makeOther();
    logs.clear();
    setSources(other, changed);
    EXPECT_EQ(RasterSourceRegistry::instance().size(), 2u);
    const std::string refusal = "Terrain:4: Raster source 1 is already registered with a different descriptor; the "
                                "registered source is kept (dispose the id before registering it anew).";
    EXPECT_EQ(logs.summaries(), (Lines{refusal, "ClipmapManager:1: Setting raster sources..."}));

    RasterSource& shared = heightSource(terrain);
    EXPECT_EQ(&heightSource(other), &shared);
    EXPECT_EQ(internals(terrain).imagerySubscriptions[1].rasterSource.get(), &shared);
    EXPECT_NE(internals(terrain).imagerySubscriptions[0].rasterSource.get(), &shared);
    EXPECT_EQ(shared.getLevels().size(), 3u);
    EXPECT_TRUE(internals(other).imagerySubscriptions.empty());

    // The first update hands the device to every source of the terrain.
    update(terrain);
    EXPECT_EQ(shared.getDevice(), &device);
    EXPECT_EQ(internals(terrain).imagerySubscriptions[0].rasterSource->getDevice(), &device);

    // A tile loaded for one terrain is in the cache for the other, and both hear of it (the first
    // terrain through its elevation layer and its imagery layer 1).
    RasterTile* tile = load(shared, {1, 1, 0});
    std::lock_guard<std::mutex> guard(heightSource(other).getCacheLock());
    EXPECT_EQ(heightSource(other).getTile({1, 1, 0}), tile);
    EXPECT_NE(tile->data, nullptr);
    EXPECT_EQ(pending(internals(terrain).heightSubscription), 1u);
    EXPECT_EQ(pending(internals(terrain).imagerySubscriptions[1]), 1u);
    EXPECT_EQ(pending(internals(terrain).imagerySubscriptions[0]), 0u);
    EXPECT_EQ(pending(internals(other).heightSubscription), 1u);
}

TEST_F(SharedSources, AnyChangedFieldOfARegisteredIdIsRefused)
{
    const RasterSourceDescriptor registered = sourceDescriptor(1);
    setSources(terrain, registered);
    struct Case
    {
        const char* field;
        void (*change)(RasterSourceDescriptor&);
    };
    const Case cases[] = {
        {"name", [](RasterSourceDescriptor& d) { d.name = "renamed"; }},
        {"format", [](RasterSourceDescriptor& d) { d.format = static_cast<uint16_t>(Format::R8G8B8A8_UNORM); }},
        {"noData", [](RasterSourceDescriptor& d) { d.noData = -0.0f; }},
        {"west", [](RasterSourceDescriptor& d) { d.west -= 1; }},
        {"north", [](RasterSourceDescriptor& d) { d.north += 1; }},
        {"levelCount", [](RasterSourceDescriptor& d) { d.levelCount = 2; }},
        {"latitudePostsPerTile", [](RasterSourceDescriptor& d) { d.latitudePostsPerTile = 8; }},
        {"tileHeight", [](RasterSourceDescriptor& d) { d.tileHeight = 2; }},
        {"memoryBudget", [](RasterSourceDescriptor& d) { d.memoryBudget = 1; }},
        {"flags", [](RasterSourceDescriptor& d) { d.flags = SourceKeepTileData; }},
        {"onDataReleased", [](RasterSourceDescriptor& d) { d.onDataReleased = nullptr; }},
    };
    RasterSource* shared = &heightSource(terrain);
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.field);
        RasterSourceDescriptor changed = registered;
        entry.change(changed);
        logs.clear();
        setSources(terrain, changed);
        EXPECT_EQ(logs.count("Raster source 1 is already registered with a different descriptor; the registered "
                             "source is kept (dispose the id before registering it anew)."),
                  1u);
        EXPECT_EQ(&heightSource(terrain), shared);
    }
    // Disposed first, the id is registered anew from the new description.
    RasterSourceDescriptor changed = registered;
    changed.levelCount = 2;
    terrainDisposeRasterSource(1);
    logs.clear();
    setSources(terrain, changed);
    EXPECT_EQ(logs.summaries(), Lines{"ClipmapManager:1: Setting raster sources..."});
    EXPECT_EQ(heightSource(terrain).getLevels().size(), 2u);
}

TEST_F(SharedSources, ADisposedSourceLivesOnWhileATerrainHoldsIt)
{
    setSources(terrain, sourceDescriptor(1));
    update(terrain);
    std::shared_ptr<RasterSource> first = internals(terrain).heightSubscription.rasterSource;
    load(*first, {0, 0, 0});

    terrainDisposeRasterSource(1);
    terrainDisposeRasterSource(1);
    EXPECT_EQ(RasterSourceRegistry::instance().size(), 0u);
    logs.clear();
    terrainInvalidateTile(1, 0, 0, 0, 0);
    EXPECT_EQ(logs.summaries(),
              Lines{"Terrain:4: Cannot invalidate tiles from unregistered raster source (unused or disposed)."});

    // The terrain keeps loading from it.
    RasterTile* tile = load(*first, {0, 1, 0});
    EXPECT_NE(tile->data, nullptr);
    EXPECT_EQ(pending(internals(terrain).heightSubscription), 2u);

    // The id registered anew is a new source with an empty cache; the old one goes, with its
    // textures, when the terrain lets go of it.
    setSources(terrain, sourceDescriptor(1));
    EXPECT_NE(internals(terrain).heightSubscription.rasterSource, first);
    EXPECT_EQ(pending(internals(terrain).heightSubscription), 0u);
    EXPECT_EQ(first.use_count(), 1);
    first.reset();
    EXPECT_EQ(liveLevelObjects(DeviceObjectKind::Texture), std::vector<Handle>());
}

TEST_F(SharedSources, ADescriptorWithoutValidLevelsLeavesItsLayerWithoutASource)
{
    setSources(terrain, sourceDescriptor(1), {sourceDescriptor(2)});
    RasterSourceDescriptor noTiles = host.descriptor(5);
    noTiles.tileWidth = 0;
    RasterSourceDescriptor noLoader = host.descriptor(6);
    noLoader.loadTile = nullptr;
    logs.clear();
    setSources(terrain, noTiles, {sourceDescriptor(2), noLoader});

    EXPECT_FALSE(internals(terrain).heightSubscription.hasSource());
    ASSERT_EQ(internals(terrain).imagerySubscriptions.size(), 2u);
    EXPECT_TRUE(internals(terrain).imagerySubscriptions[0].hasSource());
    EXPECT_FALSE(internals(terrain).imagerySubscriptions[1].hasSource());
    EXPECT_EQ(RasterSourceRegistry::instance().find(5), nullptr);
    EXPECT_EQ(RasterSourceRegistry::instance().find(6), nullptr);
    EXPECT_EQ(logs.summaries(),
              (Lines{"BridgeRasterSource:4: Raster source \"test source\" (id 5): tileWidth is 0; it must be a "
                     "positive, finite number of degrees; the source is not created.",
                     "Terrain:4: Elevation raster source 5 could not be created; the terrain has no elevation source.",
                     "BridgeRasterSource:4: Raster source 6 has no loadTile callback; it is not created.",
                     "Terrain:4: Imagery raster source 6 could not be created; imagery layer 1 has no source.",
                     "ClipmapManager:1: Setting raster sources..."}));
}

TEST_F(SharedSources, InvalidatingASourceDropsItsCacheAndTheRequestsStillOut)
{
    setSources(terrain, sourceDescriptor(1));
    setSources(makeOther(), sourceDescriptor(1));
    update(terrain);
    RasterSource& source = heightSource(terrain);
    load(source, {1, 0, 0});
    requestTile(source, {1, 1, 0});
    std::vector<TileRequest> out = host.takeRequests();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(source.getMemoryUsage(), 1024u);

    terrainInvalidateRasterSource(terrain, 77, true); // not registered: nothing happens
    EXPECT_EQ(source.getMemoryUsage(), 1024u);
    terrainInvalidateRasterSource(terrain, 1, false);
    EXPECT_EQ(source.getMemoryUsage(), 0u);
    EXPECT_EQ(tileTextures(), std::vector<Handle>());
    EXPECT_TRUE(internals(terrain).levels.levelsReleased);
    // The notices pointed at purged records: every subscriber's are gone.
    EXPECT_EQ(pending(internals(terrain).heightSubscription), 0u);
    EXPECT_EQ(pending(internals(other).heightSubscription), 0u);

    // The request made before changes nothing when it completes; the tile is asked for anew.
    out[0].complete(TileTexels::make(16, 16, Format::R32_FLOAT).record());
    RasterTile* tile = nullptr;
    {
        std::lock_guard<std::mutex> guard(source.getCacheLock());
        tile = source.getTile({1, 1, 0});
        EXPECT_EQ(tile->data, nullptr);
        EXPECT_EQ(tile->flags, 0);
    }
    EXPECT_EQ(pending(internals(terrain).heightSubscription), 0u);
    EXPECT_EQ(tileTextures(), std::vector<Handle>());
    requestTile(source, {1, 1, 0});
    std::vector<TileRequest> anew = host.takeRequests();
    ASSERT_EQ(anew.size(), 1u);
    EXPECT_EQ(anew[0].closure->epoch, 1u);
    anew[0].complete(TileTexels::make(16, 16, Format::R32_FLOAT).record());
    EXPECT_NE(tile->data, nullptr);
    EXPECT_EQ(pending(internals(terrain).heightSubscription), 1u);
}

TEST_F(SharedSources, InvalidatingATileMarksItAndWithFlagOneItsParents)
{
    setSources(terrain, sourceDescriptor(1));
    update(terrain);
    RasterSource& source = heightSource(terrain);
    RasterTile* tile = load(source, {2, 3, 1});
    const TextureHandle shown = tile->data->texture;

    terrainInvalidateTile(1, 2, 3, 1, 1);
    std::lock_guard<std::mutex> guard(source.getCacheLock());
    for (RasterTileIdentifier id : {RasterTileIdentifier{2, 3, 1}, {1, 1, 0}, {0, 0, 0}}) {
        RasterTile* marked = source.getTile(id);
        EXPECT_EQ(marked->generation, 2u) << id.level;
        EXPECT_TRUE(marked->hasFlags(RasterTile::Invalidated)) << id.level;
    }
    // The stale data stays visible until new data arrives.
    EXPECT_EQ(tile->data->texture, shown);
}
TEST_F(SharedSources, PostRenderReportsTheMemoryOfEverySource)
{
    setSources(terrain, sourceDescriptor(1), {sourceDescriptor(2), sourceDescriptor(1)});
    // The update builds the levels and preloads the two tiles of level 0 of sources 1 and 2; they
    // arrive with one more tile of source 2.
    terrainUpdate(terrain);
    load(*internals(terrain).imagerySubscriptions[0].rasterSource, {1, 0, 0});
    terrainPostRender(terrain, &record);

    TerrainMetrics metrics;
    terrainGetTerrainMetrics(terrain, &metrics);
    EXPECT_EQ(metrics.elevationSourceBytes, 2048u);
    EXPECT_EQ(metrics.imagerySourceBytes[0], 3072u);
    EXPECT_EQ(metrics.imagerySourceBytes[1], 2048u);
    EXPECT_EQ(metrics.imagerySourceBytes[2], 0u);

    // A layer the terrain no longer has reports nothing.
    setSources(terrain, sourceDescriptor(1), {sourceDescriptor(2)});
    terrainUpdate(terrain);
    terrainPostRender(terrain, &record);
    terrainGetTerrainMetrics(terrain, &metrics);
    EXPECT_EQ(metrics.imagerySourceBytes[0], 3072u);
    EXPECT_EQ(metrics.imagerySourceBytes[1], 0u);
}

TEST_F(SharedSources, MetricsShowTheSourcesLettingGoOfTheirMemoryWithoutLevelsOrFrames)
{
    setSources(terrain, sourceDescriptor(1), {sourceDescriptor(2)});
    terrainUpdate(terrain);
    load(*internals(terrain).imagerySubscriptions[0].rasterSource, {1, 0, 0});
    TerrainMetrics metrics;
    terrainGetTerrainMetrics(terrain, &metrics);
    EXPECT_EQ(metrics.elevationSourceBytes, 2048u);
    EXPECT_EQ(metrics.imagerySourceBytes[0], 3072u);

    // An invalidated source holds nothing from that moment, before any frame.
    terrainInvalidateRasterSource(terrain, 2, false);
    terrainGetTerrainMetrics(terrain, &metrics);
    EXPECT_EQ(metrics.imagerySourceBytes[0], 0u);

    // Sources replaced by one without levels: the terrain has no levels, and the metrics read 0
    // once the old sources are gone, at the next post-render as at any read.
    terrainDisposeRasterSource(1);
    terrainDisposeRasterSource(2);
    setSources(terrain, sourceDescriptor(3, 0));
    terrainUpdate(terrain);
    terrainPostRender(terrain, &record);
    EXPECT_EQ(liveLevelObjects(DeviceObjectKind::Texture), std::vector<Handle>());
    terrainGetTerrainMetrics(terrain, &metrics);
    EXPECT_EQ(metrics.elevationSourceBytes, 0u);
    EXPECT_EQ(metrics.imagerySourceBytes[0], 0u);
    EXPECT_EQ(metrics.levelTextureBytes, 0u);
    EXPECT_EQ(metrics.frames, 0u);
}
} // namespace
