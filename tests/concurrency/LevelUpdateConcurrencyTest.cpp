#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"
#include "support/TileHost.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace Varn::Testing
{
namespace
{
using LevelUpdateConcurrency = TerrainFixture;

// Four loader threads complete the terrain's requests (every seventh without data, so that tiles
// are made from their parents' copies) while the render thread drives frames of a moving camera:
// loaded tiles are taken and drawn, levels request their tiles and gather height ranges, strips
// are written and upsampled, and tiles are invalidated now and then. The thread sanitizer build
// runs this against the cache and subscription locks.
TEST_F(LevelUpdateConcurrency, FramesRunWhileLoaderThreadsCompleteTiles)
{
    ClipmapParameters parameters;
    parameters.clipmapSize = 31;
    parameters.imageryResolution[0] = 1.0;
    parameters.normalMaps = 1;
    terrainSetParameters(terrain, &parameters);
    const RasterSourceDescriptor elevation = sourceDescriptor(21, 4, 16, 1u << 30, SourceKeepTileData);
    RasterSourceDescriptor imagery = sourceDescriptor(22, 4, 16);
    terrainSetRasterSources(terrain, &elevation, nullptr, &imagery, 1);

    TileTexels heights = TileTexels::make(16, 16, Format::R32_FLOAT, 3, TileHasRange);
    heights.data.minimum = -4;
    heights.data.maximum = 9;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> completed{0};
    std::vector<std::thread> loaders;
    for (int i = 0; i < 4; ++i) {
        loaders.emplace_back([&, i] {
            TileTexels texels = heights;
            RasterTileLoadData empty;
            for (uint64_t n = uint64_t(i);; ++n) {
                TileRequest request;
                if (!host.waitForRequest(request, std::chrono::milliseconds(1))) {
                    if (stopping.load())
                        return;
                    continue;
                }
                request.complete(n % 7 == 0 ? &empty : texels.record());
                completed.fetch_add(1);
            }
        });
    }

    const float focal = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f);
    const float projection[16] = {focal, 0, 0, 0, 0, focal, 0, 0, 0, 0, -1, -1, 0, 0, -0.1f, 0};
    std::copy(std::begin(projection), std::end(projection), record.projectionMatrix);
    record.tileBudget = 8;
    bool redrawn = false;
    for (int frame = 0; frame < 300; ++frame) {
        record.cameraPosition[0] = 4.0 + 2.0 * std::sin(frame * 0.05);
        record.cameraPosition[1] = 2.0 + std::cos(frame * 0.03);
        record.cameraPosition[2] = 0.5 + 0.4 * std::sin(frame * 0.02);
        terrainUpdate(terrain);
        terrainPreRender(terrain, &record);
        terrainPostRender(terrain, &record);
        redrawn = redrawn || terrainRequiresRedraw(terrain);
        if (frame % 25 == 0)
            terrainInvalidateTile(21, 2, frame % 8, 1, 1);
    }
    stopping.store(true);
    for (std::thread& loader : loaders)
        loader.join();
    host.drain();

    EXPECT_GT(completed.load(), 0u);
    EXPECT_TRUE(redrawn);
    const ClipmapLevel& coarsest = internals(terrain).levels.terrainLevels[0];
    EXPECT_TRUE(coarsest.tracksHeightRange);
    EXPECT_EQ(coarsest.minHeight, -4.0f);
    EXPECT_EQ(coarsest.maxHeight, 9.0f);
}
} // namespace
} // namespace Varn::Testing
