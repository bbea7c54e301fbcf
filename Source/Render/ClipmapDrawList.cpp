/*
 * Builds the list of mesh placements that a pass draws, without touching the device. Each added
 * level takes the next free slot through appendLevel and then places its meshes through addBlock,
 * which also works out the rectangle that culling tests. BasePatchLayout::of decides how the base
 * level is cut up, and its result must be the one the patch mesh was built from, or the tiles
 * leave gaps. The list keeps pointers to levels, meshes and parameter records, so these must stay
 * in place until the pass is drawn.
 */
#include "ClipmapDrawList.h"

#include "Clipmap/ClipmapGeometry.h"
#include "Support/Logs.h"

#include <algorithm>
#include <cmath>

namespace Varn
{
namespace
{
// Texels of the base level one patch nominally covers along each axis.
constexpr int64_t NominalPatchTexels = 64;
// The patch mesh keeps its vertices within 16-bit indices: at most 255 x 255 cells.
constexpr int64_t MaximumPatchCells = 255;

// Rounds up for a value of at least 0 and a positive divisor, which the callers ensure by clamping
// first: 130 over 64 gives 193 / 64 = 3.
int64_t ceilDivide(int64_t value, int64_t divisor)
{
    return (value + divisor - 1) / divisor;
}

// Cells of the patch mesh along an axis: about one per texel, at least one, never more than the
// patch has posts.
uint32_t patchCells(int32_t patch, int64_t texels, int64_t cells)
{
    // An empty extent gives a patch of 0 posts; one cell is still returned, so the grid is never
    // built with none.
    if (patch <= 0 || cells <= 0)
        return 1;
    // There is one post more than cells, so texels / (cells + 1) is the texels per post. A patch
    // of 64 posts on 512 texels and 255 cells gives 128 cells wanted, which the next step limits
    // to 64.
    const double perTexel = double(patch) * double(texels) / double(cells + 1);
    const int64_t wanted = std::max<int64_t>(1, int64_t(std::llround(perTexel)));
    // At 255 cells a side the mesh has 256 x 256 = 65536 vertices, and the last index, 65535,
    // still fits in 16 bits.
    return uint32_t(std::min({wanted, int64_t(patch), MaximumPatchCells}));
}
} // namespace

// For 256 x 256 texels and 255 written cells per axis this gives 4 x 4 patches of ceil(255 / 4) =
// 64 posts.
BasePatchLayout BasePatchLayout::of(int32_t width, int32_t height, const Extent& written)
{
    const int64_t cellsX = std::max<int64_t>(0, int64_t(written.maxX) - written.minX);
    const int64_t cellsY = std::max<int64_t>(0, int64_t(written.maxY) - written.minY);
    int64_t columns = std::max<int64_t>(1, ceilDivide(std::max(width, 1), NominalPatchTexels));
    int64_t rows = std::max<int64_t>(1, ceilDivide(std::max(height, 1), NominalPatchTexels));
    // A render level holds kMaxNumBlocks - 1 patches: larger patches, fewer of them, beyond that.
    while (columns * rows > int64_t(kMaxNumBlocks) - 1) {
        // Halving the larger count keeps the patches near square. 1024 x 1024 texels start at 16 x
        // 16 = 256, one too many, and become 8 x 16 = 128.
        if (columns >= rows)
            columns = ceilDivide(columns, 2);
        else
            rows = ceilDivide(rows, 2);
    }
    // Every patch spans at least one cell.
    columns = std::min(columns, std::max<int64_t>(1, cellsX));
    // With more patches than cells, start would place several patches on the same post. An empty
    // extent keeps one row.
    rows = std::min(rows, std::max<int64_t>(1, cellsY));

    BasePatchLayout layout;
    layout.columns = int32_t(columns);
    layout.rows = int32_t(rows);
    layout.patchX = int32_t(ceilDivide(cellsX, columns));
    layout.patchY = int32_t(ceilDivide(cellsY, rows));
    layout.cellsX = patchCells(layout.patchX, std::max(width, 1), cellsX);
    layout.cellsY = patchCells(layout.patchY, std::max(height, 1), cellsY);
    return layout;
}

// With 255 cells and patches of 64, patch 3 would start at 192 and end at 256; it starts at 191
// instead and ends at 255.
int32_t BasePatchLayout::start(int32_t i, int32_t patch, int64_t cells)
{
    // Patches of ceil(cells / count) posts reach past the last post by less than one patch; the
    // last one is drawn from the last post backwards instead, overlapping its neighbour.
    return int32_t(std::min<int64_t>(int64_t(i) * patch, std::max<int64_t>(0, cells - patch)));
}

bool ClipmapDrawList::addBlock(const Mesh& mesh, int64_t baseX, int64_t baseY, int64_t x, int64_t y,
                               RenderLevel& renderLevel)
{
    // The last array slot stays unused: 255 blocks are accepted, the same limit that
    // BasePatchLayout::of keeps.
    if (renderLevel.blockCount >= kMaxNumBlocks - 1) {
        VARN_LOG(logTerrain, Log::Error, "%s",
                 "renderLevel.blockCount < kMaxNumBlocks - 1 && \"Number of blocks too large.\"");
        return false;
    }
    Block& block = renderLevel.blocks[renderLevel.blockCount++];
    block.mesh = &mesh;
    // The subtraction is done in 64 bits before the conversion, because a float no longer holds
    // every whole number above 16777216. Posts 20000001 and 20000000 converted first would differ
    // by 0 instead of 1.
    block.offsetX = float(x - baseX);
    block.offsetY = float(y - baseY);
    const GlobalParameters& global = *renderLevel.globalParameters;
    const LevelParameters& parameters = *renderLevel.levelParameters;
    const float degreesX = global.postDelta[0] * parameters.levelScale[0];
    const float degreesY = global.postDelta[1] * parameters.levelScale[1];
    // With the first post at -127 from the centre, an offset of 64, a mesh 63 wide and 0.5 degrees
    // per post, the rectangle runs from -63 * 0.5 = -31.5 to 0.
    const float firstX = block.offsetX + parameters.firstPostFromCenter[0];
    const float firstY = block.offsetY + parameters.firstPostFromCenter[1];
    block.minX = firstX * degreesX;
    block.minY = firstY * degreesY;
    block.maxX = (firstX + float(mesh.width)) * degreesX;
    block.maxY = (firstY + float(mesh.height)) * degreesY;
    return true;
}

RenderLevel* ClipmapDrawList::appendLevel(const ClipmapLevel& level,
                                          const ClipmapLevel* const imagery[ShaderImageryLayers],
                                          const ClipmapLevel* normalLevel, const ClipmapLevel* coarseNormalLevel,
                                          const GlobalParameters& global, const LevelParameters& levelParameters,
                                          const ImageryParameters& imageryParameters)
{
    if (renderLevelCount >= kMaxRenderLevels)
        return nullptr;
    RenderLevel& renderLevel = renderLevels[renderLevelCount++];
    renderLevel.level = &level;
    // bindRenderLevel reads this pointer without a check, so a level added here needs a coarser
    // level, the base level included.
    renderLevel.coarserLevel = level.coarser;
    for (size_t k = 0; k < ShaderImageryLayers; ++k)
        renderLevel.imageryLevels[k] = imagery[k];
    renderLevel.normalLevel = normalLevel;
    renderLevel.coarseNormalLevel = coarseNormalLevel;
    renderLevel.globalParameters = &global;
    renderLevel.levelParameters = &levelParameters;
    renderLevel.imageryParameters = &imageryParameters;
    // clearRenderLevels resets just the level count, so a reused slot still holds the block count
    // of an earlier list.
    renderLevel.blockCount = 0;
    return &renderLevel;
}

bool ClipmapDrawList::addClipmapLevel(const Mesh* meshes, const GeometryConstants& constants, const ClipmapLevel& level,
                                      const ClipmapLevel* const imagery[ShaderImageryLayers],
                                      const ClipmapLevel* normalLevel, const ClipmapLevel* coarseNormalLevel,
                                      const GlobalParameters& global, const LevelParameters& levelParameters,
                                      const ImageryParameters& imageryParameters, bool isFinest)
{
    RenderLevel* renderLevel =
        appendLevel(level, imagery, normalLevel, coarseNormalLevel, global, levelParameters, imageryParameters);
    if (!renderLevel)
        return false;
    // Positions in 64 bits: the written extent may lie anywhere in the 32-bit post range.
    const int64_t X0 = level.writtenExtent.minX;
    const int64_t Y0 = level.writtenExtent.minY;
    const int64_t X1 = level.writtenExtent.maxX;
    const int64_t Y1 = level.writtenExtent.maxY;
    const int64_t M = int64_t(constants.blockCells);
    const int64_t m = int64_t(constants.blockSize);
    const Mesh& block = meshes[ClipmapGeometry::Block];
    const Mesh& horizontalFixup = meshes[ClipmapGeometry::HorizontalFixup];
    const Mesh& verticalFixup = meshes[ClipmapGeometry::VerticalFixup];
    // The result of addBlock can be ignored here: at most 26 blocks go into a freshly emptied
    // level.
    auto add = [&](const Mesh& mesh, int64_t x, int64_t y) { addBlock(mesh, X0, Y0, x, y, *renderLevel); };

    // Twelve blocks form the outer ring: four along each y edge and two more on each x side. Four
    // fixups and the border ring bring it to 17 placements.
    add(block, X0, Y0);
    add(block, X0 + M, Y0);
    add(block, X1 - 2 * M, Y0);
    add(block, X1 - M, Y0);
    add(block, X0, Y0 + M);
    add(block, X1 - M, Y0 + M);
    add(block, X0, Y1 - 2 * M);
    add(block, X1 - M, Y1 - 2 * M);
    add(block, X0, Y1 - M);
    add(block, X0 + M, Y1 - M);
    add(block, X1 - 2 * M, Y1 - M);
    add(block, X1 - M, Y1 - M);
    add(horizontalFixup, X0, Y0 + 2 * M);
    add(horizontalFixup, X1 - M, Y0 + 2 * M);
    add(verticalFixup, X0 + 2 * M, Y0);
    add(verticalFixup, X0 + 2 * M, Y1 - M);
    add(meshes[ClipmapGeometry::BorderRing], X0, Y0);

    // The finest level has nothing finer inside it, so nine more meshes fill its interior. Other
    // levels leave the hole open and add two trims along its edge.
    if (isFinest) {
        add(block, X0 + M, Y0 + M);
        add(block, X0 + 2 * m, Y0 + M);
        add(block, X0 + M, Y0 + 2 * m);
        add(block, X0 + 2 * m, Y0 + 2 * m);
        add(horizontalFixup, X0 + M, Y0 + 2 * M);
        add(horizontalFixup, X0 + 2 * m, Y0 + 2 * M);
        add(verticalFixup, X0 + 2 * M, Y0 + M);
        add(verticalFixup, X0 + 2 * M, Y0 + 2 * m);
        add(meshes[ClipmapGeometry::Center], X0 + 2 * M, Y0 + 2 * M);
    } else {
        add(meshes[ClipmapGeometry::HorizontalTrim], X0 + M, level.latitudeTrimFlag ? Y1 - m : Y0 + M);
        // When the horizontal trim lies on the low y side, the vertical one starts a post further
        // up, so that the two do not cover the same corner.
        add(meshes[ClipmapGeometry::VerticalTrim], level.longitudeTrimFlag ? X1 - m : X0 + M,
            level.latitudeTrimFlag ? Y0 + M : Y0 + M + 1);
    }
    return true;
}

bool ClipmapDrawList::addBaseLevel(const Mesh& patch, const BasePatchLayout& layout, const ClipmapLevel& base,
                                   const ClipmapLevel* const imagery[ShaderImageryLayers],
                                   const ClipmapLevel* normalLevel, const GlobalParameters& global,
                                   const LevelParameters& levelParameters, const ImageryParameters& imageryParameters)
{
    // Without a coarser normal level this stays null, and bindRenderLevel then binds the normal
    // level in both places.
    const ClipmapLevel* coarseNormal = normalLevel ? normalLevel->coarser : nullptr;
    RenderLevel* renderLevel =
        appendLevel(base, imagery, normalLevel, coarseNormal, global, levelParameters, imageryParameters);
    if (!renderLevel)
        return false;
    const int64_t X0 = base.writtenExtent.minX;
    const int64_t Y0 = base.writtenExtent.minY;
    const int64_t cellsX = std::max<int64_t>(0, int64_t(base.writtenExtent.maxX) - X0);
    const int64_t cellsY = std::max<int64_t>(0, int64_t(base.writtenExtent.maxY) - Y0);
    for (int32_t i = 0; i < layout.columns; ++i) {
        for (int32_t j = 0; j < layout.rows; ++j) {
            // A full level ends the tiling but stays in the list with the blocks it has, hence
            // true.
            if (!addBlock(patch, X0, Y0, X0 + BasePatchLayout::start(i, layout.patchX, cellsX),
                          Y0 + BasePatchLayout::start(j, layout.patchY, cellsY), *renderLevel))
                return true;
        }
    }
    return true;
}
} // namespace Varn
