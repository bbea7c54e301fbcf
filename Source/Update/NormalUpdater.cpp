/*
 * Redraws part of an elevation level's normal map on the graphics device whenever heights in that
 * part change. The device objects are made once; each update then grows the changed region, splits
 * it where the toroidal texture wraps, and draws one quad per piece into the normal map while the
 * height texture is bound for sampling. Values that hold for the whole level are written once per
 * update, and the rectangle is rewritten before each draw. Initialization has to succeed first:
 * without a valid effect an update draws nothing.
 */
#include "NormalUpdater.h"

#include "Support/DeviceFailures.h"
#include "Support/EffectLoading.h"
#include "Support/Logs.h"

#include <Varn/Terrain.h>

namespace Varn
{
namespace
{
// Copied byte for byte into the constant buffer, so the order and size of the fields must agree
// with the shader's block of the same name.
struct NormalLevelParameters
{
    // Takes texel positions of the level to clip space; these 16 floats fill the first 64 bytes.
    float projection[16];
    float inverseExtentSize[2]; ///< 1 / the elevation level's extent width and height in posts
    float heightScale;
    float postSpacing;         ///< world units between neighbouring posts of a row (west to east)
    float latitudePostSpacing; ///< world units between neighbouring posts of a column (south to north)
    float padding[3];
};
// 64 + 8 + 4 + 4 + 4 + 12 = 96 bytes; without the padding the block would end at 84, which is not
// a multiple of the 16 bytes that constant buffers are laid out in.
static_assert(sizeof(NormalLevelParameters) == NormalUpdater::NormalLevelParametersSize);

// The rectangle of one piece, the only values that differ between the draws of an update.
struct NormalUpdateParameters
{
    float size[2];        ///< posts
    float destination[2]; ///< texture column and row of the rectangle's first post
};
static_assert(sizeof(NormalUpdateParameters) == NormalUpdater::NormalUpdateParametersSize);
} // namespace

// The effect is loaded before the input layout and the bindings because they are all looked up
// from it. An early return leaves the remaining handles invalid, which release accepts.
void NormalUpdater::initialize(IGraphicsDevice& device)
{
    IBuffers* buffers = device.getBuffers();
    ITextures* textures = device.getTextures();
    IEffects* effects = device.getEffects();
    if (!buffers || !textures || !effects) {
        VARN_LOG(logNormalUpdater, Log::Error, "The graphics device lacks an interface the normal updater needs.");
        return;
    }
    const VertexFormat quadFormat = getQuadVertexFormat();
    // Six vertices make two triangles; the draw call in update counts on the same number.
    quadVertexBuffer =
        made(logNormalUpdater, buffers->loadVertexBuffer(QuadVertices, 6, quadFormat), "normal update quad");

    VARN_LOG(logNormalUpdater, Log::Information, "Loading climpap normal update effect.");
    effect = loadTerrainEffect(*effects, "ClipmapComputeNormalsVS", "ClipmapComputeNormalsPS", {});
    if (!HandleIsValid(effect)) {
        VARN_LOG(logNormalUpdater, Log::Error, "Error loading normal computation effect.");
        return;
    }
    inputLayout =
        made(logNormalUpdater, buffers->loadInputLayout(&quadFormat, 1, effect), "normal update input layout");
    // Dynamic and writable by the processor because update maps it anew each time; no initial data
    // is needed.
    levelParametersBuffer =
        made(logNormalUpdater,
             buffers->loadBuffer(nullptr, NormalLevelParametersSize, UsageDynamic, AccessWrite, BindConstantBuffer, 0),
             "NormalLevelParameters buffer");
    levelParametersBinding = bound(logNormalUpdater, effects->getConstantBufferBinding(effect, "NormalLevelParameters"),
                                   "NormalLevelParameters");
    updateParametersBuffer =
        made(logNormalUpdater,
             buffers->loadBuffer(nullptr, NormalUpdateParametersSize, UsageDynamic, AccessWrite, BindConstantBuffer, 0),
             "NormalUpdateParameters buffer");
    updateParametersBinding =
        bound(logNormalUpdater, effects->getConstantBufferBinding(effect, "NormalUpdateParameters"),
              "NormalUpdateParameters");
    // Wrapping lets a neighbour lookup that leaves one side of the texture arrive at the opposite
    // side, where toroidal addressing stores the adjoining post. Point filtering returns the
    // stored heights themselves instead of blends of them.
    SamplerStateDescription sampler;
    sampler.addressU = sampler.addressV = sampler.addressW = AddressWrap;
    sampler.filter = FilterPoint;
    samplerState = made(logNormalUpdater, textures->loadSamplerState(sampler), "normal update sampler state");
    samplerBinding = bound(logNormalUpdater, effects->getSamplerStateBinding(effect, "", 0), "normal update sampler");
    heightTextureBinding =
        bound(logNormalUpdater, effects->getTextureBinding(effect, "heightTexture", 0), "heightTexture");
}

// Checks each handle before releasing it, so it also works after an initialization that stopped
// halfway. Bindings are merely forgotten, as they belong to the effect. Resetting the handles
// makes a second call harmless and makes later updates return early.
void NormalUpdater::release(IGraphicsDevice& device)
{
    IBuffers* buffers = device.getBuffers();
    if (buffers) {
        if (HandleIsValid(quadVertexBuffer))
            buffers->releaseVertexBuffer(quadVertexBuffer);
        if (HandleIsValid(inputLayout))
            buffers->releaseInputLayout(inputLayout);
        if (HandleIsValid(levelParametersBuffer))
            buffers->releaseBuffer(levelParametersBuffer);
        if (HandleIsValid(updateParametersBuffer))
            buffers->releaseBuffer(updateParametersBuffer);
    }
    if (device.getTextures() && HandleIsValid(samplerState))
        device.getTextures()->releaseSamplerState(samplerState);
    if (device.getEffects() && HandleIsValid(effect))
        device.getEffects()->releaseEffect(effect);
    quadVertexBuffer = inputLayout = samplerState = effect = InvalidHandle;
    levelParametersBuffer = levelParametersBinding = updateParametersBuffer = updateParametersBinding = InvalidHandle;
    heightTextureBinding = samplerBinding = InvalidHandle;
}

void NormalUpdater::update(FrameRecord& record, const WorldOptions& worldOptions, const LevelRegion& region,
                           ClipmapLevel& normalLevel)
{
    // Cleared before any return, so pieces of an earlier update are never drawn again.
    pieces.clear();
    if (region.isEmpty())
        return;
    // The normals of the posts around the changed ones depend on the changed heights too.
    splitToroidal(region.expandByOne(), pieces);
    // The first piece is read just below, so the list must not be empty here.
    if (pieces.empty() || !HandleIsValid(effect))
        return;

    // The pieces all come from one region, so the first one's level stands for the whole update.
    const ClipmapLevel& elevation = *pieces.front().level;
    const Extent& extent = elevation.extent;
    const int32_t width = static_cast<int32_t>(extent.getWidth());
    const int32_t height = static_cast<int32_t>(extent.getHeight());
    IContext& context = *record.context;
    // The viewport spans the whole normal map, not the changed part; the quad's size and
    // destination confine the drawing. No depth target is needed.
    context.setRenderTargets(normalLevel.texture.renderTarget, NoHandle);
    context.setViewport(0.0f, 0.0f, static_cast<float>(normalLevel.texture.width),
                        static_cast<float>(normalLevel.texture.height));
    context.setEffect(effect);
    context.setTexture(heightTextureBinding, elevation.texture.handle);
    context.setSamplerState(samplerBinding, samplerState);
    // Bytes from one vertex to the next; must agree with the format the input layout was made
    // from.
    const uint32_t stride = 8;
    const uint32_t offset = 0;
    context.setVertexBuffers(&quadVertexBuffer, 1, &stride, &offset);
    context.setInputLayout(inputLayout);
    context.setConstantBuffer(levelParametersBinding, levelParametersBuffer, 0, 0);
    context.setConstantBuffer(updateParametersBinding, updateParametersBuffer, 0, 0);
    // The shader needs the texel of the level's first post to tell the level's edges, where
    // differences are one-sided rather than reaching across the wrap to the opposite edge.
    const float origin[4] = {static_cast<float>(elevation.origin.x), static_cast<float>(elevation.origin.y), 0.0f,
                             0.0f};
    context.setVector4("levelOrigin", origin);

    if (auto* parameters = static_cast<NormalLevelParameters*>(
            mapForWriting(context, levelParametersBuffer, logNormalUpdater, "NormalLevelParameters buffer"))) {
        makeOrthographicProjection(0.0f, static_cast<float>(width - 1), 0.0f, static_cast<float>(height - 1), -1.0f,
                                   1.0f, parameters->projection);
        parameters->inverseExtentSize[0] = 1.0f / static_cast<float>(width);
        parameters->inverseExtentSize[1] = 1.0f / static_cast<float>(height);
        parameters->heightScale = worldOptions.heightScale;
        // Posts are square in degrees but not on the ground: scaleX is scaleY times the cosine of
        // the latitude, so each slope takes the spacing of its own axis.
        parameters->postSpacing =
            static_cast<float>(elevation.rasterLevel->getPostDeltaLongitude() * worldOptions.scaleX);
        // For example, at 60 degrees latitude the cosine is 0.5, so with equal steps in degrees
        // postSpacing is half of this value.
        parameters->latitudePostSpacing =
            static_cast<float>(elevation.rasterLevel->getPostDeltaLatitude() * worldOptions.scaleY);
        parameters->padding[0] = parameters->padding[1] = parameters->padding[2] = 0.0f;
        context.unmap(levelParametersBuffer);
    }

    // Suppose a level 8 posts wide has its first post in column 5: posts 2 to 4 of the level lie
    // in columns 7, 0 and 1, so they need two quads, one at column 7 and one over columns 0 and 1.
    for (const LevelRegion& piece : pieces) {
        if (auto* parameters = static_cast<NormalUpdateParameters*>(
                mapForWriting(context, updateParametersBuffer, logNormalUpdater, "NormalUpdateParameters buffer"))) {
            parameters->size[0] = static_cast<float>(piece.getWidth());
            parameters->size[1] = static_cast<float>(piece.getHeight());
            // The first post's texel is enough, because a piece does not cross the wrap and its
            // other texels follow without a gap.
            parameters->destination[0] = static_cast<float>(LevelRegion::textureColumn(elevation, piece.extent.minX));
            parameters->destination[1] = static_cast<float>(LevelRegion::textureRow(elevation, piece.extent.minY));
            context.unmap(updateParametersBuffer);
        }
        // Has to come after the unmap, since all pieces share one buffer and each draw must find
        // its own rectangle there.
        context.draw(PrimitiveTriangleList, 0, 6);
    }
    // The elevation texture is drawn into by later passes; it must not stay bound for sampling.
    context.setTexture(heightTextureBinding, NoHandle);
}
} // namespace Varn
