/*
 * Fills gaps in clipmap levels in two ways. On the GPU, one quad per missing region is drawn into
 * the finer level's texture while the coarser level's texture is sampled. On the CPU, part of a
 * parent tile's bytes is magnified into a child tile's bytes, and a texture is made from them. The
 * GPU way needs the effect, buffers, bindings and samplers made by initialize, so initialize comes
 * before upsampleRegions and release after the last draw. deriveTileTexture uses none of those
 * objects and works only on the tile data held by the raster source.
 */
#include "ClipmapUpsampler.h"

#include "Clipmap/LevelRegion.h"
#include "Raster/RasterSource.h"
#include "Support/DeviceFailures.h"
#include "Support/EffectLoading.h"
#include "Support/Logs.h"

#include <Varn/ClipmapLevel.h>
#include <Varn/Terrain.h>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace Varn
{
namespace
{
// Constants shared by all regions of one upsampleRegions call, written once per call. The struct
// is laid directly over the mapped buffer, so member order and size must match the effect's
// LevelParameters block: 64 bytes of matrix and two pairs of 8 bytes give the 80 asserted below.
struct LevelParameters
{
    float projection[16];
    float inverseCoarseSize[2]; ///< 1 / coarse texture width and height
    float ratio[2];             ///< coarse texels per fine post, x and y
};
static_assert(sizeof(LevelParameters) == ClipmapUpsampler::LevelParametersSize);

// Constants of a single region, rewritten before each draw. Three float pairs and two 4-byte
// values give the 32 bytes asserted below, so adding a member means changing
// UpsampleParametersSize and the effect's block with it.
struct UpsampleParameters
{
    float coarseSource[2]; ///< coarse texel position of the region's first fine post
    float size[2];         ///< fine posts
    float destination[2];  ///< fine texture column and row of the region's first post
    float noData;
    int32_t noDataIsNumber; ///< 1: samples equal to noData are missing; 0: NaN samples are
};
static_assert(sizeof(UpsampleParameters) == ClipmapUpsampler::UpsampleParametersSize);

SamplerStateDescription makeSampler(uint32_t address, uint32_t filter)
{
    SamplerStateDescription description;
    description.addressU = description.addressV = description.addressW = address;
    description.filter = filter;
    return description;
}

// The coarse texel position of a fine post. Posts of the coarse level are addressed toroidally,
// and the fraction of the coarse post is kept: a fine post between two coarse posts is
// interpolated rather than moved onto the western or southern one. A base level holds its whole
// extent at reduced size, texel i holding post floor(i * posts / texels), so its posts are scaled
// onto its texels.
double coarseTexelPosition(double coarsePost, int32_t extentMin, int32_t origin, int32_t extentSize,
                           int32_t textureSize, bool wholeLevel)
{
    // Example for a toroidal level 256 posts wide with extentMin 8 and origin 254: coarse post
    // 10.5 gives relative 256.5, whole 256, which wraps to 0, and the result is texel 0.5.
    const double relative = coarsePost - extentMin + origin;
    const double whole = std::floor(relative);
    double wrapped = std::fmod(whole, static_cast<double>(extentSize));
    // fmod keeps the sign of its dividend, so a position before the origin comes out negative: -3
    // in a 256-post extent becomes 253.
    if (wrapped < 0)
        wrapped += extentSize;
    // The fraction goes back on only after wrapping. Because floor rounds down, it lies in [0, 1)
    // for negative positions too: -0.5 splits into -1 and 0.5 and ends at 255.5.
    wrapped += relative - whole;
    // With 1024 posts stored in 256 texels, post 100 of a base level lands on texel 25.
    return wholeLevel ? wrapped * textureSize / extentSize : wrapped;
}

// NaN compares unequal even to itself, so the equality test alone would miss a NaN no-data value.
// A NaN sample also counts as missing when the no-data value is an ordinary number.
bool isMissing(float value, float noData)
{
    return std::isnan(value) || value == noData;
}

// Bilinear interpolation of four parent posts with weights (1 - wx, wx) and (1 - wy, wy). A
// missing sample (NaN or no-data) is never blended into valid ones: then the valid sample of
// largest weight is taken, or the missing one of largest weight when none is valid. Samples of
// weight 0 take no part, so a missing one there changes nothing.
float magnify(const float samples[4], float wx, float wy, float noData)
{
    const float weights[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
    bool anyMissing = false;
    for (int i = 0; i < 4; ++i)
        anyMissing = anyMissing || (weights[i] > 0 && isMissing(samples[i], noData));
    if (!anyMissing) {
        // The zero-weight neighbours are left out of the sum rather than multiplied by 0, because
        // 0 times NaN is NaN and a missing sample that takes no part would spoil the result. The
        // early return for wy == 0 does the same for the northern pair.
        const float south = wx > 0 ? (1 - wx) * samples[0] + wx * samples[1] : samples[0];
        if (wy == 0)
            return south;
        const float north = wx > 0 ? (1 - wx) * samples[2] + wx * samples[3] : samples[2];
        return (1 - wy) * south + wy * north;
    }
    // Valid and missing candidates are tracked apart, so a valid sample wins over a missing one of
    // larger weight. Comparisons are strict, so among equal weights the lowest index wins: with wx
    // = wy = 0.5 and only sample 0 missing, sample 1 is returned.
    int best = -1;
    int bestMissing = 0;
    for (int i = 0; i < 4; ++i) {
        if (weights[i] <= 0)
            continue;
        if (isMissing(samples[i], noData)) {
            if (weights[i] > weights[bestMissing])
                bestMissing = i;
        } else if (best < 0 || weights[i] > weights[best]) {
            best = i;
        }
    }
    return samples[best >= 0 ? best : bestMissing];
}
} // namespace

// Makes the objects in order of dependence: bindings and input layouts are requested with the
// handle of their effect, so each effect is loaded first. The early returns leave the handles not
// yet reached as they were, which release tolerates because it tests each one.
void ClipmapUpsampler::initialize(IGraphicsDevice& device)
{
    IBuffers* buffers = device.getBuffers();
    ITextures* textures = device.getTextures();
    IEffects* effects = device.getEffects();
    if (!buffers || !textures || !effects) {
        VARN_LOG(logClipmapUpsampler, Log::Error, "The graphics device lacks an interface the upsampler needs.");
        return;
    }
    const VertexFormat quadFormat = getQuadVertexFormat();
    quadVertexBuffer =
        made(logClipmapUpsampler, buffers->loadVertexBuffer(QuadVertices, 6, quadFormat), "upsample quad");

    VARN_LOG(logClipmapUpsampler, Log::Information, "Loading clipmap upsample effect.");
    levelEffect = loadTerrainEffect(*effects, "ClipmapUpsampleVS", "ClipmapUpsamplePS", {});
    if (!HandleIsValid(levelEffect)) {
        VARN_LOG(logClipmapUpsampler, Log::Error, "Error loading clipmap upsample effect.");
        return;
    }
    coarseImageryBinding =
        bound(logClipmapUpsampler, effects->getTextureBinding(levelEffect, "coarseImagery", 0), "coarseImagery");
    coarseImagerySamplerBinding =
        bound(logClipmapUpsampler, effects->getSamplerStateBinding(levelEffect, "coarseImagerySampler", 0),
              "coarseImagerySampler");
    levelParametersBinding = bound(
        logClipmapUpsampler, effects->getConstantBufferBinding(levelEffect, "LevelParameters"), "LevelParameters");
    // Created without initial contents, since upsampleRegions writes the block before drawing.
    // Dynamic usage with CPU write access is what allows it to be mapped on each call; the same
    // goes for the UpsampleParameters buffer, which is mapped once per region.
    levelParametersBuffer =
        made(logClipmapUpsampler,
             buffers->loadBuffer(nullptr, LevelParametersSize, UsageDynamic, AccessWrite, BindConstantBuffer, 0),
             "LevelParameters buffer");
    upsampleParametersBinding =
        bound(logClipmapUpsampler, effects->getConstantBufferBinding(levelEffect, "UpsampleParameters"),
              "UpsampleParameters");
    upsampleParametersBuffer =
        made(logClipmapUpsampler,
             buffers->loadBuffer(nullptr, UpsampleParametersSize, UsageDynamic, AccessWrite, BindConstantBuffer, 0),
             "UpsampleParameters buffer");
    levelInputLayout =
        made(logClipmapUpsampler, buffers->loadInputLayout(&quadFormat, 1, levelEffect), "upsample input layout");

    VARN_LOG(logClipmapUpsampler, Log::Information, "Loading clipmap upsample tile effect.");
    tileEffect = loadTerrainEffect(*effects, "ClipmapUpsampleTileVS", "ClipmapUpsampleTilePS", {});
    // Only the tile effect's own layout and bindings depend on this check. The samplers below are
    // made either way, and upsampleRegions uses nothing that belongs to the tile effect.
    if (reportUnmade(logClipmapUpsampler, tileEffect, "upsample tile effect")) {
        tileInputLayout = made(logClipmapUpsampler, buffers->loadInputLayout(&quadFormat, 1, tileEffect),
                               "upsample tile input layout");
        projectionMatrixBinding =
            bound(logClipmapUpsampler, effects->getVariableBinding(tileEffect, "projectionMatrix"), "projectionMatrix");
        sourceOriginBinding =
            bound(logClipmapUpsampler, effects->getVariableBinding(tileEffect, "u_sourceOrigin"), "u_sourceOrigin");
    }

    // The coarse level is read toroidally: both samplers of the level pass wrap.
    linearSampler =
        made(logClipmapUpsampler, textures->loadSamplerState(makeSampler(AddressWrap, FilterLinear)), "linear sampler");
    pointSampler =
        made(logClipmapUpsampler, textures->loadSamplerState(makeSampler(AddressWrap, FilterPoint)), "point sampler");
    wrappedSampler = made(logClipmapUpsampler,
                          textures->loadSamplerState(makeSampler(AddressWrapDefault, FilterLinear)), "wrapped sampler");
}

// Each handle is tested before it is released, so this also works after an initialize that stopped
// early. Since all handles are invalid at the end, a second call releases nothing.
void ClipmapUpsampler::release(IGraphicsDevice& device)
{
    IBuffers* buffers = device.getBuffers();
    ITextures* textures = device.getTextures();
    IEffects* effects = device.getEffects();
    if (buffers) {
        for (Handle* layout : {&levelInputLayout, &tileInputLayout}) {
            if (HandleIsValid(*layout))
                buffers->releaseInputLayout(*layout);
        }
        for (Handle* buffer : {&levelParametersBuffer, &upsampleParametersBuffer}) {
            if (HandleIsValid(*buffer))
                buffers->releaseBuffer(*buffer);
        }
        if (HandleIsValid(quadVertexBuffer))
            buffers->releaseVertexBuffer(quadVertexBuffer);
    }
    if (textures) {
        for (Handle* sampler : {&linearSampler, &pointSampler, &wrappedSampler}) {
            if (HandleIsValid(*sampler))
                textures->releaseSamplerState(*sampler);
        }
    }
    if (effects) {
        for (Handle* effect : {&levelEffect, &tileEffect}) {
            if (HandleIsValid(*effect))
                effects->releaseEffect(*effect);
        }
    }
    // Bindings have no release call of their own; they are only reset here, because they refer to
    // effects that are gone by now.
    for (Handle* handle :
         {&quadVertexBuffer, &levelInputLayout, &tileInputLayout, &levelEffect, &tileEffect, &levelParametersBinding,
          &levelParametersBuffer, &coarseImageryBinding, &coarseImagerySamplerBinding, &upsampleParametersBinding,
          &upsampleParametersBuffer, &projectionMatrixBinding, &sourceOriginBinding, &linearSampler, &pointSampler,
          &wrappedSampler})
        *handle = InvalidHandle;
}

// State and level constants are set once, then each region gets its own constants and one draw of
// the shared quad. A region must not cross the wrap edge of the fine texture, since it is drawn at
// a single destination; the updater splits its pieces accordingly.
void ClipmapUpsampler::upsampleRegions(FrameRecord& record, ClipmapLevel& fine, const RasterTileRegion* regions,
                                       size_t count)
{
    ClipmapLevel* coarse = fine.coarser;
    // A level that is its own coarser level must stop here, otherwise its texture would be bound
    // as render target and as source at once.
    if (coarse == nullptr || coarse == &fine || count == 0)
        return;
    const RasterLevel& fineRaster = *fine.rasterLevel;
    const RasterLevel& coarseRaster = *coarse->rasterLevel;
    const float noData = fineRaster.getNoData();
    const bool noDataIsNaN = std::isnan(noData);
    // Coarse posts per fine post. With half the post spacing on the fine level the ratio is 0.5,
    // and fine post 21 lies at coarse post 10.5. Multiplying an index this way relies on both
    // raster levels counting posts from the same corner.
    const double ratioX = fineRaster.getPostDeltaLongitude() / coarseRaster.getPostDeltaLongitude();
    const double ratioY = fineRaster.getPostDeltaLatitude() / coarseRaster.getPostDeltaLatitude();
    const Extent& coarseExtent = coarse->extent;
    const int32_t coarseWidth = static_cast<int32_t>(coarseExtent.getWidth());
    const int32_t coarseHeight = static_cast<int32_t>(coarseExtent.getHeight());
    // A base level may hold fewer texels than posts, so steps in posts must be scaled as well: 256
    // texels for 1024 posts give 0.25, and a post ratio of 0.5 becomes 0.125 texels per fine post.
    // Other levels store one post per texel.
    const double texelsPerPostX = coarse->wholeLevel ? double(coarse->texture.width) / coarseWidth : 1.0;
    const double texelsPerPostY = coarse->wholeLevel ? double(coarse->texture.height) / coarseHeight : 1.0;

    IContext& context = *record.context;
    context.setRenderTargets(fine.texture.renderTarget, NoHandle);
    context.setEffect(levelEffect);
    context.setViewport(0.0f, 0.0f, static_cast<float>(fine.texture.width), static_cast<float>(fine.texture.height));
    const uint32_t stride = 8;
    const uint32_t offset = 0;
    context.setVertexBuffers(&quadVertexBuffer, 1, &stride, &offset);
    context.setInputLayout(levelInputLayout);
    context.setConstantBuffer(levelParametersBinding, levelParametersBuffer, 0, 0);
    context.setConstantBuffer(upsampleParametersBinding, upsampleParametersBuffer, 0, 0);
    context.setTexture(coarseImageryBinding, coarse->texture.handle);
    // A numeric no-data value must not be filtered linearly: halfway between -9999 and 101 lies
    // -4949, which no longer equals the no-data value and would pass for a height. NaN stays NaN
    // through arithmetic, so linear filtering leaves it recognisable.
    context.setSamplerState(coarseImagerySamplerBinding, noDataIsNaN ? linearSampler : pointSampler);
    // A base level is not toroidal: its samples clamp at the raster's edges instead of wrapping.
    const float addressing[4] = {coarse->wholeLevel ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
    context.setVector4("coarseAddressing", addressing);

    if (auto* parameters = static_cast<LevelParameters*>(
            mapForWriting(context, levelParametersBuffer, logClipmapUpsampler, "LevelParameters buffer"))) {
        // The projection spans the same width and height as the viewport, so one unit is one texel
        // and a region's destination can be given directly as texture column and row.
        makeOrthographicProjection(0.0f, static_cast<float>(fine.texture.width), 0.0f,
                                   static_cast<float>(fine.texture.height), -1.0f, 1.0f, parameters->projection);
        parameters->inverseCoarseSize[0] = 1.0f / static_cast<float>(coarse->texture.width);
        parameters->inverseCoarseSize[1] = 1.0f / static_cast<float>(coarse->texture.height);
        parameters->ratio[0] = static_cast<float>(ratioX * texelsPerPostX);
        parameters->ratio[1] = static_cast<float>(ratioY * texelsPerPostY);
        context.unmap(levelParametersBuffer);
    }

    for (size_t i = 0; i < count; ++i) {
        const RasterTileRegion& region = regions[i];
        // Region extents are local to their tile, so the tile's first post is added to get level
        // posts: minX 10 in a tile with x0 = 512 is post 522.
        const int32_t fineX = region.tile->x0 + region.extent.minX;
        const int32_t fineY = region.tile->y0 + region.extent.minY;
        if (auto* parameters = static_cast<UpsampleParameters*>(
                mapForWriting(context, upsampleParametersBuffer, logClipmapUpsampler, "UpsampleParameters buffer"))) {
            parameters->coarseSource[0] =
                static_cast<float>(coarseTexelPosition(fineX * ratioX, coarseExtent.minX, coarse->origin.x, coarseWidth,
                                                       coarse->texture.width, coarse->wholeLevel));
            parameters->coarseSource[1] =
                static_cast<float>(coarseTexelPosition(fineY * ratioY, coarseExtent.minY, coarse->origin.y,
                                                       coarseHeight, coarse->texture.height, coarse->wholeLevel));
            parameters->size[0] = static_cast<float>(region.extent.getWidth());
            parameters->size[1] = static_cast<float>(region.extent.getHeight());
            parameters->destination[0] = static_cast<float>(LevelRegion::textureColumn(fine, fineX));
            parameters->destination[1] = static_cast<float>(LevelRegion::textureRow(fine, fineY));
            parameters->noData = noData;
            parameters->noDataIsNumber = noDataIsNaN ? 0 : 1;
            context.unmap(upsampleParametersBuffer);
        }
        context.draw(PrimitiveTriangleList, 0, 6);
    }

    // The coarse texture is free to be drawn into again.
    context.setTexture(coarseImageryBinding, NoHandle);
    context.setSamplerState(coarseImagerySamplerBinding, NoHandle);
}

// Replaces the tile's CPU bytes with magnified parent data and makes the texture from them. Float
// posts are interpolated around missing samples by magnify, while other formats repeat the nearest
// parent texel. The tile takes over the parent's format.
TextureHandle ClipmapUpsampler::deriveTileTexture(RasterSource& source, RasterTile& parent, RasterTile& tile)
{
    RasterTileData* tileData = source.getTileData(&tile);
    const RasterTileData* parentData = source.getTileData(&parent);
    // A tile that already has a texture is refused, so that its handle is not overwritten.
    if (tileData == nullptr || parentData == nullptr || parentData->bytes.empty() || tileData->texture != NoHandle)
        return NoHandle;
    // x1 and y1 are inclusive, hence the + 1 for all four sizes.
    const int32_t width = tile.x1 - tile.x0 + 1;
    const int32_t height = tile.y1 - tile.y0 + 1;
    const int32_t parentWidth = parent.x1 - parent.x0 + 1;
    const int32_t parentHeight = parent.y1 - parent.y0 + 1;
    const Format format = parentData->format;
    const size_t bytesPerTexel = getBpp(format);
    // A parent copy shorter than its post rectangle (a block-compressed source's copy, say) cannot
    // be read post by post.
    if (width <= 0 || height <= 0 || bytesPerTexel == 0 ||
        parentData->bytes.size() < bytesPerTexel * size_t(parentWidth) * size_t(parentHeight))
        return NoHandle;
    const size_t size = bytesPerTexel * size_t(width) * size_t(height);
    source.allocateData(size, tileData->bytes);

    // The quarter of the parent under the tile starts at the tile's first post in parent posts.
    // Reading the parent with its own row length and within its own bounds keeps tiles at the
    // raster's east and north edges, whose post rectangles the cache clamps, inside the parent.
    const int32_t quarterX = tile.x0 / 2 - parent.x0;
    // For a tile starting at (512, 256) under a parent starting at (0, 0), the quarter begins at
    // parent column 256 and row 128.
    const int32_t quarterY = tile.y0 / 2 - parent.y0;
    const int32_t lastColumn = parentWidth - 1;
    const int32_t lastRow = parentHeight - 1;
    const uint8_t* parentBytes = parentData->bytes.data();
    uint8_t* bytes = tileData->bytes.data();

    if (format == Format::R32_FLOAT) {
        // The tile's level number serves as index into the source's level list, so it must be a
        // valid position there.
        const float noData = source.getLevels()[static_cast<size_t>(tile.level)].getNoData();
        auto parentPost = [&](int32_t column, int32_t row) {
            float value;
            // Copied with memcpy because the data is a plain byte array, which need not be aligned
            // for float access.
            std::memcpy(&value, parentBytes + (size_t(row) * size_t(parentWidth) + size_t(column)) * 4, 4);
            return value;
        };
        for (int32_t r = 0; r < height; ++r) {
            const int32_t row = std::min(quarterY + r / 2, lastRow);
            const int32_t nextRow = std::min(row + 1, lastRow);
            // Even child rows lie on a parent row and odd ones halfway to the next, so r = 0 and r
            // = 1 share a parent row but get weights 0 and 0.5. Columns work the same way.
            const float wy = (r % 2) ? 0.5f : 0.0f;
            for (int32_t c = 0; c < width; ++c) {
                const int32_t column = std::min(quarterX + c / 2, lastColumn);
                // At the parent's last column both neighbours are the same post, so an odd child
                // column there repeats its value instead of reading beyond the row. With quarterX
                // 256 and 512 parent columns, c = 511 reads column 511 twice.
                const int32_t nextColumn = std::min(column + 1, lastColumn);
                const float wx = (c % 2) ? 0.5f : 0.0f;
                const float samples[4] = {parentPost(column, row), parentPost(nextColumn, row),
                                          parentPost(column, nextRow), parentPost(nextColumn, nextRow)};
                const float value = magnify(samples, wx, wy, noData);
                std::memcpy(bytes + (size_t(r) * size_t(width) + size_t(c)) * 4, &value, 4);
            }
        }
    } else {
        for (int32_t r = 0; r < height; ++r) {
            const int32_t row = std::min(quarterY + r / 2, lastRow);
            for (int32_t c = 0; c < width; ++c) {
                const int32_t column = std::min(quarterX + c / 2, lastColumn);
                // Texels are moved as opaque bytes, so this works for formats whose channels are
                // unknown here. Each parent texel fills a block of two by two child texels.
                std::memcpy(bytes + (size_t(r) * size_t(width) + size_t(c)) * bytesPerTexel,
                            parentBytes + (size_t(row) * size_t(parentWidth) + size_t(column)) * bytesPerTexel,
                            bytesPerTexel);
            }
        }
    }

    TextureHandle texture = InvalidHandle;
    source.createTexture(texture, bytes, width, height, format, size);
    tileData->texture = texture;
    // Stored together with the bytes because this tile can later be the parent of another call,
    // which reads both.
    tileData->format = format;
    if (!HandleIsValid(texture))
        return NoHandle;
    tileData->size = size;
    return texture;
}
} // namespace Varn
