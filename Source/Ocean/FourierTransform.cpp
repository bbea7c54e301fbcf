/*
 * Runs an unnormalised inverse Fourier transform of a square texture on the GPU as a chain of
 * full-screen draws. A table of butterflies is computed on the CPU, narrowed to float and uploaded
 * as a texture, and each draw applies one radix-2 step while intermediate results swap between two
 * textures. Effects come first through initialize, then resize makes the table and targets, and
 * only then does transform draw. The stored size exponent doubles as the readiness flag: 0 means
 * there is no grid. Both variants share the table and the size, so a resize rebuilds the targets
 * of both.
 */
#include "FourierTransform.h"

#include "FullScreenPass.h"
#include "Support/DeviceFailures.h"
#include "Support/Logs.h"

#include <Varn/Terrain.h>
#include <cmath>

namespace Varn
{
namespace
{
constexpr const char* PassThroughVertexShader = "Terrain/GPGPUPassThroughVS.hlsl";
constexpr const char* TransformPixelShader = "Terrain/FourierTransformPS.hlsl";

/// The low `bits` bits of `value` in reverse order.
uint32_t reverseBits(uint32_t value, int bits)
{
    // Bit `bit` of the value lands at position bits - 1 - bit, so with 3 bits 6 (110) becomes 3
    // (011). Bits above the low `bits` are dropped.
    uint32_t reversed = 0;
    for (int bit = 0; bit < bits; ++bit)
        reversed |= ((value >> bit) & 1u) << (bits - 1 - bit);
    return reversed;
}
} // namespace

std::vector<FourierButterfly> FourierTransform::bakeTable(int log2Size)
{
    std::vector<FourierButterfly> table;
    // An exponent outside 1 to 16 yields an empty table, which also keeps the shift below within
    // 32 bits.
    if (log2Size < 1 || log2Size > 16)
        return table;
    const uint32_t size = 1u << log2Size;
    table.resize(size_t(size) * size_t(log2Size));
    for (uint32_t j = 0; j < size; ++j) {
        // The first pass gathers the bit-reversed pairs into butterflies of two.
        FourierButterfly& first = table[j];
        // Outputs j and j ^ 1 share one input pair and differ only in the sign of b. For N = 8, j
        // = 6 and j = 7 both read a = 3 and b = 7, with weights +1 and -1.
        first.a = reverseBits(j & ~1u, log2Size);
        first.b = reverseBits(j | 1u, log2Size);
        first.wr = (j & 1u) ? -1.0 : 1.0;
        first.wi = 0.0;
    }
    for (int pass = 1; pass < log2Size; ++pass) {
        // Pass p joins halves of c = 2^p outputs each into blocks of 2c.
        const uint32_t half = 1u << pass;
        for (uint32_t j = 0; j < size; ++j) {
            FourierButterfly& entry = table[size_t(pass) * size + j];
            const uint32_t inHalf = j % half;
            // Both halves of a block read the same pair. For N = 8 in pass 1, half is 2, and j = 7
            // has inHalf 1, so a = 7 - 3 + 1 = 5 and b = 7.
            entry.a = j - (j % (2 * half)) + inHalf;
            entry.b = entry.a + half;
            const double angle = M_PI * double(inHalf) / double(half);
            // Outputs in the upper half of a block lie half a turn further on, and e^(i(angle +
            // pi)) = -e^(i angle), so negating the lower half's factor is enough. The positive
            // sine makes this the inverse transform.
            const double sign = (j & half) ? -1.0 : 1.0;
            entry.wr = sign * std::cos(angle);
            entry.wi = sign * std::sin(angle);
        }
    }
    return table;
}

void FourierTransform::initialize(IGraphicsDevice& graphicsDevice, const VertexFormat& vertexFormat)
{
    device = &graphicsDevice;
    // The one-value variant goes first and decides whether the other is tried. If it fails, both
    // variants stay without an effect and transform refuses either.
    loadVariant(oneValue, vertexFormat, {}, "Error loading passRadix2x2 effect.");
    // The two-value variant is the same pass compiled for four floats per texel.
    if (HandleIsValid(oneValue.effect))
        loadVariant(twoValues, vertexFormat, {{"DOUBLE", "1"}}, "Error loading passRadix2x2Double effect.");
}

void FourierTransform::loadVariant(Variant& variant, const VertexFormat& vertexFormat,
                                   const PreprocessorDefinitions& definitions, const char* errorText)
{
    IEffects* effects = device->getEffects();
    IBuffers* buffers = device->getBuffers();
    if (!effects || !buffers) {
        VARN_LOG(logFourierTransform, Log::Error, "%s", errorText);
        return;
    }
    variant.effect = effects->loadEffect(PassThroughVertexShader, TransformPixelShader, definitions, 0);
    if (!HandleIsValid(variant.effect)) {
        VARN_LOG(logFourierTransform, Log::Error, "%s", errorText);
        return;
    }
    // The binding and the input layout are both obtained from the loaded effect, so they must
    // follow the check above.
    variant.passBinding =
        bound(logFourierTransform, effects->getVariableBinding(variant.effect, "fourierPass"), "fourierPass");
    variant.inputLayout =
        made(logFourierTransform, buffers->loadInputLayout(&vertexFormat, 1, variant.effect), "transform input layout");
}

bool FourierTransform::resize(int newLog2Size)
{
    // All the refusals come before releaseTargets, so a false return leaves the existing table,
    // targets and size in place.
    if (newLog2Size < MinLog2Size || newLog2Size > MaxLog2Size) {
        VARN_LOG(logFourierTransform, Log::Error,
                 "Transform size exponent %d is outside %d to %d; the previous size is kept.", newLog2Size, MinLog2Size,
                 MaxLog2Size);
        return false;
    }
    if (!device)
        return false;
    ITextures* textures = device->getTextures();
    IRenderTargets* targets = device->getRenderTargets();
    if (!textures || !targets)
        return false;
    // This must precede the assignment of log2Size, because releaseTargets sets it back to 0.
    releaseTargets();
    log2Size = newLog2Size;
    const int size = 1 << log2Size;

    const std::vector<FourierButterfly> table = bakeTable(log2Size);
    std::vector<float> texels(table.size() * 4);
    for (size_t entry = 0; entry < table.size(); ++entry) {
        // The indices are stored as floats without loss: the largest is 4095, and a float holds
        // every integer up to 2^24.
        texels[entry * 4 + 0] = static_cast<float>(table[entry].a);
        texels[entry * 4 + 1] = static_cast<float>(table[entry].b);
        texels[entry * 4 + 2] = static_cast<float>(table[entry].wr);
        texels[entry * 4 + 3] = static_cast<float>(table[entry].wi);
    }
    // The table texture is N texels wide and log2 N high, one row per pass, matching the order of
    // bakeTable's entries.
    bakedTable =
        made(logFourierTransform, textures->loadTexture(texels.data(), size, log2Size, Format::R32G32B32A32_FLOAT, 0),
             "transform table texture");

    // A render target is made only over a texture the device made.
    auto targetOver = [&](TextureHandle texture) {
        return HandleIsValid(texture)
                   ? made(logFourierTransform, targets->createRenderTarget(texture), "transform render target")
                   : InvalidHandle;
    };
    for (int k = 0; k < 2; ++k) {
        // No initial texels are given: a pass draws over the whole N x N target before the next
        // pass reads it.
        oneValue.pingPong[k] = made(
            logFourierTransform, textures->loadTexture(nullptr, size, size, Format::R32G32_FLOAT, TextureRenderTarget),
            "transform texture");
        oneValue.pingPongTargets[k] = targetOver(oneValue.pingPong[k]);
        twoValues.pingPong[k] =
            made(logFourierTransform,
                 textures->loadTexture(nullptr, size, size, Format::R32G32B32A32_FLOAT, TextureRenderTarget),
                 "transform texture");
        twoValues.pingPongTargets[k] = targetOver(twoValues.pingPong[k]);
    }
    return true;
}

void FourierTransform::transform(FrameRecord& record, const FullScreenPass& pass, RenderTargetHandle destination,
                                 TextureHandle source, bool useTwoValues)
{
    Variant& variant = useTwoValues ? twoValues : oneValue;
    if (!HandleIsValid(variant.effect)) {
        // The flag limits the error to one per variant, since transform may run every frame. Only
        // release clears it.
        if (!variant.reportedMissingEffect) {
            VARN_LOG(logFourierTransform, Log::Error, "The %s transform effect is not loaded; nothing is transformed.",
                     useTwoValues ? "passRadix2x2Double" : "passRadix2x2");
            variant.reportedMissingEffect = true;
        }
        return;
    }
    if (log2Size < MinLog2Size || !record.context)
        return;
    IContext& context = *record.context;
    const float size = static_cast<float>(1 << log2Size);
    // With the viewport at N x N, the quad covers each texel of the target with exactly one pixel.
    context.setViewport(0.0f, 0.0f, size, size);
    context.setEffect(variant.effect);
    for (int p = 0; p < log2Size; ++p) {
        const bool last = p == log2Size - 1;
        // Pass p writes target p % 2 and reads the other, which pass p - 1 wrote. For N = 8 the
        // path is source, texture 0, texture 1, destination. For N = 2 the single pass goes
        // straight from source to destination and touches neither ping-pong texture.
        context.setRenderTargets(last ? destination : variant.pingPongTargets[p % 2], NoHandle);
        pass.bind(context);
        context.setTextureByName("bakedTable", 0, bakedTable);
        context.setTextureByName("source", 1, p == 0 ? source : variant.pingPong[(p + 1) % 2]);
        context.setVariableInt(variant.passBinding, p);
        context.setInputLayout(variant.inputLayout);
        context.draw(PrimitiveTriangleList, 0, FullScreenPass::VertexCount);
    }
    // The last target must not stay bound: its texture is read next.
    context.setRenderTargets(NoHandle, NoHandle);
}

void FourierTransform::releaseTargets()
{
    if (!device)
        return;
    ITextures* textures = device->getTextures();
    IRenderTargets* targets = device->getRenderTargets();
    for (Variant* variant : {&oneValue, &twoValues}) {
        for (int k = 0; k < 2; ++k) {
            // Each render target is released before the texture it was made over.
            if (targets && HandleIsValid(variant->pingPongTargets[k]))
                targets->releaseRenderTarget(variant->pingPongTargets[k]);
            if (textures && HandleIsValid(variant->pingPong[k]))
                textures->releaseTexture(variant->pingPong[k]);
            // Clearing the handles keeps a later resize or release from releasing the same objects
            // twice.
            variant->pingPongTargets[k] = variant->pingPong[k] = InvalidHandle;
        }
    }
    if (textures && HandleIsValid(bakedTable))
        textures->releaseTexture(bakedTable);
    bakedTable = InvalidHandle;
    // A size of 0 makes transform return without drawing until the next successful resize.
    log2Size = 0;
}

void FourierTransform::release()
{
    if (!device)
        return;
    // This needs the device pointer, which is why the pointer is cleared only at the end. A second
    // release then returns at once.
    releaseTargets();
    IBuffers* buffers = device->getBuffers();
    IEffects* effects = device->getEffects();
    for (Variant* variant : {&oneValue, &twoValues}) {
        if (buffers && HandleIsValid(variant->inputLayout))
            buffers->releaseInputLayout(variant->inputLayout);
        if (effects && HandleIsValid(variant->effect))
            effects->releaseEffect(variant->effect);
        variant->inputLayout = variant->effect = variant->passBinding = InvalidHandle;
        variant->reportedMissingEffect = false;
    }
    device = nullptr;
}
} // namespace Varn
