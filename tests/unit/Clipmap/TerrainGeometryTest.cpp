/*
 * Checks when the clipmap meshes and their shader constants are built, rebuilt, kept and released.
 * Setting parameters only validates and stores them and marks the geometry dirty; the next
 * terrainUpdate does the device work and clears the mark. The tests therefore pair the two calls,
 * then compare the terrain's internals with the live objects and calls of the recording device and
 * with the logged messages.
 */
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <Varn/Terrain.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Varn
{
namespace
{
using Names = std::vector<std::string>;

class TerrainGeometry : public Testing::TerrainFixture
{
protected:
    // Gathers the valid vertex and index buffer handles as plain values, so a test can still ask
    // the device about them after the meshes are gone.
    std::vector<Handle> meshBuffers() const
    {
        std::vector<Handle> handles;
        for (const Mesh& mesh : internals(terrain).geometry.meshes) {
            for (Handle handle : {mesh.vertexBuffer, mesh.indexBuffer}) {
                if (HandleIsValid(handle)) {
                    handles.push_back(handle);
                }
            }
        }
        return handles;
    }

    void setClipmapSize(uint64_t n)
    {
        // Starts from the current parameters so that only the size differs. No mesh changes until
        // terrainUpdate runs.
        ClipmapParameters parameters = internals(terrain).parameters;
        parameters.clipmapSize = n;
        terrainSetParameters(terrain, &parameters);
    }

    Names messages() const { return logs.summaries("ClipmapManager"); }
};

TEST_F(TerrainGeometry, FirstUpdateBuildsTheMeshesAndTheConstants)
{
    EXPECT_FALSE(internals(terrain).geometry.isBuilt());
    EXPECT_EQ(internals(terrain).geometryConstants.clipmapSize, 0u);
    EXPECT_EQ(internals(terrain).geometryConstants.transitionStart, 0.0f);

    terrainUpdate(terrain);
    EXPECT_EQ(messages(), Names{"ClipmapManager:1: Initializing geometry..."});
    EXPECT_TRUE(internals(terrain).geometry.isBuilt());
    EXPECT_FALSE(internals(terrain).geometryDirty);
    // Seven meshes with a vertex and an index buffer each.
    EXPECT_EQ(meshBuffers().size(), 14u);
    // A block has blockSize x blockSize vertices, 64 x 64 = 4096.
    EXPECT_EQ(device.object(internals(terrain).geometry.meshes[ClipmapGeometry::Block].vertexBuffer).elementCount,
              4096u);

    const GeometryConstants& constants = internals(terrain).geometryConstants;
    // For n = 255 posts a level has n - 1 = 254 cells, and a block has (n + 1) / 4 = 64 posts and
    // so 63 cells.
    EXPECT_EQ(constants.clipmapSize, 255u);
    EXPECT_EQ(constants.levelCells, 254u);
    EXPECT_EQ(constants.blockCells, 63u);
    EXPECT_EQ(constants.blockSize, 64u);
    EXPECT_EQ(constants.transitionWidthFactor, 0.039215688f);
    EXPECT_EQ(constants.transitionStart, 100.5f);

    // Without new parameters, later updates leave the meshes alone.
    device.clearCalls();
    terrainUpdate(terrain);
    EXPECT_EQ(device.count("loadVertexBuffer") + device.count("releaseVertexBuffer"), 0u);
}

TEST_F(TerrainGeometry, EverySetParametersRebuildsTheMeshes)
{
    // The updaters' quads are made when the terrain is bound; the meshes come on top of them.
    const size_t quads = device.liveHandles(DeviceObjectKind::VertexBuffer).size();
    terrainUpdate(terrain);
    const std::vector<Handle> first = meshBuffers();
    device.clearCalls();
    logs.clear();

    setClipmapSize(255); // the same size still rebuilds
    terrainUpdate(terrain);
    // The first message comes from setting the parameters, the other two from the update.
    EXPECT_EQ(messages(),
              (Names{"ClipmapManager:1: Setting clipmap parameters...", "ClipmapManager:1: Releasing geometry...",
                     "ClipmapManager:1: Initializing geometry..."}));
    for (Handle handle : first) {
        EXPECT_FALSE(device.isLive(handle));
    }
    const Names calls = device.callTexts({"releaseVertexBuffer", "loadVertexBuffer"});
    // Seven releases and seven loads; index buffers are not in the filter. Index 6 is thus the
    // last release and index 7 the first load.
    ASSERT_EQ(calls.size(), 14u);
    EXPECT_EQ(calls[6].rfind("releaseVertexBuffer", 0), 0u) << "every release comes before the first load";
    EXPECT_EQ(calls[7].rfind("loadVertexBuffer", 0), 0u);

    setClipmapSize(7);
    terrainUpdate(terrain);
    // (7 + 1) / 4 = 2 posts a side, so a block has 2 x 2 = 4 vertices.
    EXPECT_EQ(internals(terrain).geometryConstants.blockSize, 2u);
    EXPECT_EQ(device.object(internals(terrain).geometry.meshes[ClipmapGeometry::Block].vertexBuffer).elementCount, 4u);
    // Two rebuilds later the count is still one set of meshes plus the quads, so no old vertex
    // buffer is left behind.
    EXPECT_EQ(device.liveHandles(DeviceObjectKind::VertexBuffer).size(), 7u + quads);
}

TEST_F(TerrainGeometry, UnbuildableClipmapSizesAreRefused)
{
    terrainUpdate(terrain);
    // 3 = 4 * 1 - 1 and 1027 = 4 * 257 - 1 have the right form but lie just outside the range of
    // m; sizes such as 254 and 256 miss the form itself.
    for (uint64_t n : {0ull, 3ull, 6ull, 8ull, 254ull, 256ull, 1026ull, 1027ull, 4095ull}) {
        SCOPED_TRACE(n);
        logs.clear();
        ClipmapParameters parameters = internals(terrain).parameters;
        parameters.clipmapSize = n;
        // A valid change sent along with the bad size shows that a refusal drops the whole set,
        // not just the size.
        parameters.normalMaps = 1;
        terrainSetParameters(terrain, &parameters);
        EXPECT_EQ(messages(), (Names{"ClipmapManager:1: Setting clipmap parameters...",
                                     "ClipmapManager:4: Clipmap size " + std::to_string(n) +
                                         " not supported: it must be 4m - 1 posts for m from 2 to 256 (7, 11, ..., "
                                         "1023). Parameters not changed."}));
        EXPECT_EQ(internals(terrain).parameters.clipmapSize, 255u);
        EXPECT_EQ(internals(terrain).parameters.normalMaps, 0);
        EXPECT_FALSE(internals(terrain).geometryDirty);
        EXPECT_FALSE(internals(terrain).effectParametersChanged);
    }
    // The largest size allowed, 4 * 256 - 1, is stored and marks the geometry dirty.
    setClipmapSize(1023);
    EXPECT_EQ(internals(terrain).parameters.clipmapSize, 1023u);
    EXPECT_TRUE(internals(terrain).geometryDirty);
}

TEST_F(TerrainGeometry, DestructionReleasesTheMeshes)
{
    terrainUpdate(terrain);
    // Taken before the destruction, since the internals cannot be read afterwards.
    const std::vector<Handle> buffers = meshBuffers();
    terrainDestroy(terrain);
    terrain = nullptr;
    for (Handle handle : buffers) {
        EXPECT_FALSE(device.isLive(handle));
    }
}
} // namespace
} // namespace Varn
