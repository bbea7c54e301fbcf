#pragma once

#include "Clipmap/GeometryConstants.h"
#include "Clipmap/Mesh.h"
#include "ShaderParameters.h"

#include <Varn/ClipmapLevel.h>
#include <cstddef>
#include <cstdint>

namespace Varn
{
/// One placement of a shared mesh in a render level.
struct Block
{
    const Mesh* mesh = nullptr;
    float offsetX = 0; ///< block origin minus the level's written extent minimum, in posts
    float offsetY = 0;
    float minX = 0; ///< bounding rectangle in degrees, relative to the frame's clipmap centre
    float minY = 0;
    float maxX = 0;
    float maxY = 0;
};

/// Blocks a render level holds.
constexpr size_t kMaxNumBlocks = 256;
/// Render levels a pass draws: at most 31 clipmap levels and the base level.
constexpr size_t kMaxRenderLevels = 32;

/// One drawn level of a pass: the level, what is bound with it, and its mesh placements.
struct RenderLevel
{
    const ClipmapLevel* level = nullptr;
    const ClipmapLevel* coarserLevel = nullptr;
    const ClipmapLevel* imageryLevels[ShaderImageryLayers] = {}; ///< per layer; null for layers not drawn
    const ClipmapLevel* normalLevel = nullptr;                   ///< null without normal maps
    const ClipmapLevel* coarseNormalLevel = nullptr;
    const GlobalParameters* globalParameters = nullptr;
    const LevelParameters* levelParameters = nullptr;
    const ImageryParameters* imageryParameters = nullptr;
    uint64_t blockCount = 0;
    Block blocks[kMaxNumBlocks];
};

/// How the base level is tiled with patches: nx x ny placements of one patch mesh of
/// patchX x patchY posts.
struct BasePatchLayout
{
    int32_t columns = 0; ///< nx
    int32_t rows = 0;    ///< ny
    int32_t patchX = 0;  ///< posts per patch along x
    int32_t patchY = 0;  ///< posts per patch along y
    uint32_t cellsX = 0; ///< cells of the patch mesh along x
    uint32_t cellsY = 0; ///< cells of the patch mesh along y

    /// The patches of a base level whose texture is `width` x `height` texels and whose written
    /// extent is `written`: nominally one per 64 x 64 texels, fewer and larger when that would
    /// exceed the blocks a render level holds, and sized so that they cover every post of the
    /// extent and reach no further.
    static BasePatchLayout of(int32_t width, int32_t height, const Extent& written);

    /// The first post, from the written extent minimum, of patch `i` along an axis of `cells`
    /// cells: the last patch is moved back to end on the last post.
    static int32_t start(int32_t i, int32_t patch, int64_t cells);
};

/// The draw list of a pass: finest clipmap level first, coarsest clipmap level next to last, the
/// base level last, each with its mesh placements, and one visibility flag per block. All of it
/// fixed-size, so building a list allocates nothing. Knows nothing of the device.
class ClipmapDrawList
{
public:
    /// What the visibility flags were made for: the frame, the view and the render level count of
    /// the culling walk that left them. A pass that reuses the flags (the ocean) checks it.
    struct CullingStamp
    {
        uint64_t frame = ~uint64_t(0);
        uint64_t viewIndex = ~uint64_t(0);
        uint64_t renderLevelCount = 0;

        bool operator==(const CullingStamp&) const = default;
    };

    RenderLevel renderLevels[kMaxRenderLevels];
    uint64_t renderLevelCount = 0;
    uint8_t visibleBlocks[kMaxRenderLevels][kMaxNumBlocks] = {};
    CullingStamp culledFor; ///< of visibleBlocks; no walk yet: matches no pass

    void clearRenderLevels() { renderLevelCount = 0; }

    /// Appends a clipmap level and places its 19 blocks (26 for the finest drawn level, which
    /// fills its interior). `imagery[k]` is layer k's level beside it, or null.
    bool addClipmapLevel(const Mesh* meshes, const GeometryConstants& constants, const ClipmapLevel& level,
                         const ClipmapLevel* const imagery[ShaderImageryLayers], const ClipmapLevel* normalLevel,
                         const ClipmapLevel* coarseNormalLevel, const GlobalParameters& global,
                         const LevelParameters& levelParameters, const ImageryParameters& imageryParameters,
                         bool isFinest);

    /// Appends the base level and tiles it with `layout`'s patches of `patch` (mesh 7).
    bool addBaseLevel(const Mesh& patch, const BasePatchLayout& layout, const ClipmapLevel& base,
                      const ClipmapLevel* const imagery[ShaderImageryLayers], const ClipmapLevel* normalLevel,
                      const GlobalParameters& global, const LevelParameters& levelParameters,
                      const ImageryParameters& imageryParameters);

    /// Appends one block at post (x, y) of a level whose written extent starts at (baseX, baseY),
    /// with its bounding rectangle; false, with the block count's assertion text logged, when the
    /// render level is full.
    static bool addBlock(const Mesh& mesh, int64_t baseX, int64_t baseY, int64_t x, int64_t y,
                         RenderLevel& renderLevel);

private:
    RenderLevel* appendLevel(const ClipmapLevel& level, const ClipmapLevel* const imagery[ShaderImageryLayers],
                             const ClipmapLevel* normalLevel, const ClipmapLevel* coarseNormalLevel,
                             const GlobalParameters& global, const LevelParameters& levelParameters,
                             const ImageryParameters& imageryParameters);
};
} // namespace Varn
