// Descriptors that describe no walkable pyramid are refused through the C interface, every fault
// with its source and field named; nothing is registered, no tile is walked, and a registered
// source stays as it is when its id is described that way.
#include "Raster/DescriptorCheck.h"

#include "Raster/BridgeRasterSource.h"
#include "Raster/RasterSourceRegistry.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;
constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class SourceDescriptors : public TerrainFixture
{
protected:
    // The sound relative of a descriptor that once reached 3 GB: 10..18 x 30..38 degrees in tiles
    // of 2.67 degrees of 3 x 3 posts, 12 levels.
    RasterSourceDescriptor sound(uint64_t id)
    {
        RasterSourceDescriptor descriptor = sourceDescriptor(id, 12, 3);
        descriptor.name = "dem";
        descriptor.west = 10;
        descriptor.east = 18;
        descriptor.south = 30;
        descriptor.north = 38;
        descriptor.tileWidth = descriptor.tileHeight = 2.67;
        return descriptor;
    }

    void setElevation(const RasterSourceDescriptor& descriptor)
    {
        terrainSetRasterSources(terrain, &descriptor, nullptr, nullptr, 0);
    }

    void setClipmapSize(uint64_t clipmapSize)
    {
        ClipmapParameters parameters;
        parameters.clipmapSize = clipmapSize;
        terrainSetParameters(terrain, &parameters);
    }

    // Frames over the middle of the extent, every request answered at once with 3 x 3 posts.
    void frames(int count)
    {
        record.cameraPosition[0] = 14;
        record.cameraPosition[1] = 34;
        record.cameraPosition[2] = 0.05;
        for (int frame = 0; frame < count; ++frame) {
            terrainUpdate(terrain);
            terrainPreRender(terrain, &record);
            terrainPostRender(terrain, &record);
            for (const TileRequest& request : host.takeRequests()) {
                TileTexels texels = TileTexels::make(3, 3, Format::R32_FLOAT);
                request.complete(texels.record());
            }
        }
    }

    static std::string refusal(const std::string& fault)
    {
        return "BridgeRasterSource:4: Raster source \"dem\" (id 7): " + fault + "; the source is not created.";
    }

    // The refusals logged since the last clear, without the other messages of the calls.
    Lines refusals() const
    {
        Lines lines;
        for (const std::string& line : logs.summaries())
            if (line.rfind("BridgeRasterSource:4: Raster source \"dem\"", 0) == 0)
                lines.push_back(line);
        return lines;
    }
};

TEST_F(SourceDescriptors, TheInvertedDescriptorIsRefusedWithEveryFieldAtFaultNamed)
{
    RasterSourceDescriptor inverted = sound(7);
    inverted.west = 18;
    inverted.east = 10;
    inverted.south = 38;
    inverted.north = 30;
    inverted.tileWidth = inverted.tileHeight = -2.67;
    logs.clear();
    setElevation(inverted);
    EXPECT_EQ(refusals(), (Lines{refusal("the extent is inverted: east (10) is not east of west (18)"),
                                 refusal("the extent is inverted: north (30) is not north of south (38)"),
                                 refusal("tileWidth is -2.67; it must be a positive, finite number of degrees"),
                                 refusal("tileHeight is -2.67; it must be a positive, finite number of degrees")}));
    EXPECT_EQ(logs.count("Elevation raster source 7 could not be created; the terrain has no elevation source."), 1u);
    EXPECT_EQ(RasterSourceRegistry::instance().find(7), nullptr);

    // The frames find no levels and walk no tile.
    frames(3);
    EXPECT_EQ(host.accepted.load() + host.refused.load(), 0u);
    EXPECT_FALSE(internals(terrain).heightSubscription.hasSource());
}

TEST_F(SourceDescriptors, EachFieldAloneAtFaultIsRefusedByName)
{
    struct Case
    {
        const char* what;
        void (*change)(RasterSourceDescriptor&);
        std::string fault;
    };
    const std::string westFault = "the extent is inverted: east (18) is not east of west (20)";
    const std::string tileWidthFault = "it must be a positive, finite number of degrees";
    const std::vector<Case> cases = {
        {"west inverted", [](RasterSourceDescriptor& d) { d.west = 20; }, westFault},
        {"east inverted", [](RasterSourceDescriptor& d) { d.east = 5; },
         "the extent is inverted: east (5) is not east of west (10)"},
        {"east empty", [](RasterSourceDescriptor& d) { d.east = 10; },
         "the extent is empty: east (10) is not east of west (10)"},
        {"south inverted", [](RasterSourceDescriptor& d) { d.south = 40; },
         "the extent is inverted: north (38) is not north of south (40)"},
        {"north empty", [](RasterSourceDescriptor& d) { d.north = 30; },
         "the extent is empty: north (30) is not north of south (30)"},
        {"west NaN", [](RasterSourceDescriptor& d) { d.west = NaN; }, "west is nan, not a finite number of degrees"},
        {"south infinite", [](RasterSourceDescriptor& d) { d.south = -Infinity; },
         "south is -inf, not a finite number of degrees"},
        {"east infinite", [](RasterSourceDescriptor& d) { d.east = Infinity; },
         "east is inf, not a finite number of degrees"},
        {"north NaN", [](RasterSourceDescriptor& d) { d.north = NaN; }, "north is nan, not a finite number of degrees"},
        {"tileWidth zero", [](RasterSourceDescriptor& d) { d.tileWidth = 0; }, "tileWidth is 0; " + tileWidthFault},
        {"tileWidth negative", [](RasterSourceDescriptor& d) { d.tileWidth = -2.67; },
         "tileWidth is -2.67; " + tileWidthFault},
        {"tileWidth NaN", [](RasterSourceDescriptor& d) { d.tileWidth = NaN; }, "tileWidth is nan; " + tileWidthFault},
        {"tileHeight zero", [](RasterSourceDescriptor& d) { d.tileHeight = 0; }, "tileHeight is 0; " + tileWidthFault},
        {"tileHeight negative", [](RasterSourceDescriptor& d) { d.tileHeight = -1e-300; },
         "tileHeight is -1e-300; " + tileWidthFault},
        {"tileHeight infinite", [](RasterSourceDescriptor& d) { d.tileHeight = Infinity; },
         "tileHeight is inf; " + tileWidthFault},
        {"longitudePostsPerTile zero", [](RasterSourceDescriptor& d) { d.longitudePostsPerTile = 0; },
         "longitudePostsPerTile is 0; it must be positive"},
        {"latitudePostsPerTile negative", [](RasterSourceDescriptor& d) { d.latitudePostsPerTile = -3; },
         "latitudePostsPerTile is -3; it must be positive"},
        {"levelCount negative", [](RasterSourceDescriptor& d) { d.levelCount = -12; },
         "levelCount is -12; it must not be negative"},
        // Tiles far too small: a coarsest level of 80,000 x 3 tiles, which the base level would
        // walk whole.
        {"tiles of a ten-thousandth of a degree", [](RasterSourceDescriptor& d) { d.tileWidth = 1e-4; },
         "tileWidth 0.0001 and tileHeight 2.67 make 80000 x 3 tiles of level 0, more than the 32768 that may lie "
         "under one clipmap level (the base level holds level 0 whole)"},
        // Tiles of one post: 256 x 256 of them under a clipmap level of 255 posts.
        {"one post per tile", [](RasterSourceDescriptor& d) { d.longitudePostsPerTile = d.latitudePostsPerTile = 1; },
         "longitudePostsPerTile 1 and latitudePostsPerTile 1 put 65536 tiles under a clipmap level of 255 posts, "
         "more than 32768"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RasterSourceDescriptor descriptor = sound(7);
        c.change(descriptor);
        logs.clear();
        setElevation(descriptor);
        EXPECT_EQ(refusals(), Lines{refusal(c.fault)});
        EXPECT_EQ(RasterSourceRegistry::instance().find(7), nullptr);
        frames(2);
        EXPECT_EQ(host.accepted.load() + host.refused.load(), 0u);
    }

    // The sound descriptor itself is taken, and its frames load tiles.
    logs.clear();
    setElevation(sound(7));
    EXPECT_EQ(refusals(), Lines());
    ASSERT_NE(RasterSourceRegistry::instance().find(7), nullptr);
    frames(2);
    EXPECT_GT(host.accepted.load(), 0u);
}

// The walk bound holds for the clipmap the terrain has: tiles of 5 posts pass under 255 posts and
// are refused under 1023 (206 x 206 tiles), at registration and when the clipmap grows later.
TEST_F(SourceDescriptors, TilesTooSmallForTheClipmapAreRefusedWhicheverComesFirst)
{
    RasterSourceDescriptor fivePosts = sound(7);
    fivePosts.longitudePostsPerTile = fivePosts.latitudePostsPerTile = 5;
    const std::string fault = "longitudePostsPerTile 5 and latitudePostsPerTile 5 put 42436 tiles under a clipmap "
                              "level of 1023 posts, more than 32768";
    setClipmapSize(1023);
    logs.clear();
    setElevation(fivePosts);
    EXPECT_EQ(refusals(), Lines{refusal(fault)});

    setClipmapSize(255);
    setElevation(fivePosts);
    ASSERT_TRUE(internals(terrain).heightSubscription.hasSource());
    frames(1);
    EXPECT_FALSE(internals(terrain).levels.terrainLevels.empty());
    logs.clear();
    setClipmapSize(1023);
    const uint64_t requests = host.accepted.load();
    frames(2);
    EXPECT_EQ(logs.count("Elevation raster source \"dem\": 42436 tiles of its raster level 0 lie under a clipmap level "
                         "of 1023 posts, more than 32768; the terrain has no levels."),
              1u);
    EXPECT_TRUE(internals(terrain).levels.terrainLevels.empty());
    EXPECT_EQ(host.accepted.load(), requests);
}

// A refused re-registration keeps the registered source: the terrains on it go on loading, and
// its tile records stay within the walks' bound.
TEST_F(SourceDescriptors, ARefusedReRegistrationKeepsTheRegisteredSource)
{
    setElevation(sound(7));
    frames(4);
    std::shared_ptr<BridgeRasterSource> registered = RasterSourceRegistry::instance().find(7);
    ASSERT_NE(registered, nullptr);
    const size_t records = [&] {
        std::lock_guard<std::mutex> guard(registered->getCacheLock());
        return registered->getTileRecordCount();
    }();
    EXPECT_GT(records, 0u);

    RasterSourceDescriptor inverted = sound(7);
    inverted.west = 18;
    inverted.east = 10;
    inverted.tileWidth = -2.67;
    logs.clear();
    setElevation(inverted);
    EXPECT_EQ(refusals(), (Lines{refusal("the extent is inverted: east (10) is not east of west (18)"),
                                 refusal("tileWidth is -2.67; it must be a positive, finite number of degrees")}));
    EXPECT_EQ(logs.count("Raster source 7 is already registered with a different descriptor; the registered source "
                         "is kept (dispose the id before registering it anew)."),
              1u);
    EXPECT_EQ(RasterSourceRegistry::instance().find(7), registered);
    EXPECT_EQ(internals(terrain).heightSubscription.rasterSource, registered);
    EXPECT_TRUE(registered->isDescribedBy(sound(7)));

    frames(4);
    std::lock_guard<std::mutex> guard(registered->getCacheLock());
    // Twelve levels and the base level, each within the walks' bound.
    EXPECT_LE(registered->getTileRecordCount(), 13 * size_t(DescriptorCheck::MaxTilesUnderLevel));
    EXPECT_GE(registered->getTileRecordCount(), records);
}
} // namespace
