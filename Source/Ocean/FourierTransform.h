#pragma once

#include <Varn/Rendering/GraphicsDevice.h>
#include <cstdint>
#include <vector>

namespace Varn
{
class FullScreenPass;
struct FrameRecord;

/// One butterfly of the baked table: output j of a pass is x[a] + (wr + i wi) x[b], x being the
/// pass's input along one axis.
struct FourierButterfly
{
    uint32_t a = 0;
    uint32_t b = 0;
    double wr = 0.0;
    double wi = 0.0;
};

/// Two-dimensional inverse discrete Fourier transforms of N x N complex textures on the GPU:
/// y(m) = sum over k of x(k) e^(+2 pi i k.m / N) along both axes, without the 1/N factors. Each of
/// the log2 N passes is one full-screen draw doing one radix-2 step along both axes at once,
/// driven by the baked table; passes alternate between two ping-pong targets per variant. One
/// variant holds one complex value per texel (two floats), the other two (four floats).
/// Render thread only.
class FourierTransform
{
public:
    /// Grid exponents the transform takes: N runs from 2 to 4096.
    static constexpr int MinLog2Size = 1;
    static constexpr int MaxLog2Size = 12;

    FourierTransform() = default;
    FourierTransform(const FourierTransform&) = delete;
    FourierTransform& operator=(const FourierTransform&) = delete;

    /// The butterflies of every pass, pass p's N entries at p * N. Row 0 reads its input in
    /// bit-reversed order; rows applied in order give the unnormalised inverse transform. The
    /// twiddle factors are exact to double precision (the texture holds them narrowed to float).
    static std::vector<FourierButterfly> bakeTable(int log2Size);

    /// Loads both variants' effects with their input layouts (from `vertexFormat`, the full-screen
    /// pass's) and pass bindings. A failed load is logged and leaves that variant without an effect.
    void initialize(IGraphicsDevice& device, const VertexFormat& vertexFormat);

    /// Sets the grid to 2^log2Size per side: uploads the baked table and makes the ping-pong
    /// targets, releasing those of the previous size. An exponent outside MinLog2Size to
    /// MaxLog2Size is logged and refused (false), keeping the previous grid.
    bool resize(int log2Size);

    /// Writes the inverse transform of `source` (N x N, two or four floats per texel) into
    /// `destination` (a render target over a texture of the same form), on the record's context.
    /// Draws nothing, after one logged error per variant, when that variant's effect is missing,
    /// and nothing before the first resize.
    void transform(FrameRecord& record, const FullScreenPass& pass, RenderTargetHandle destination,
                   TextureHandle source, bool twoValues);

    /// Releases every device object the transform holds.
    void release();

    int getLog2Size() const { return log2Size; }
    int getSize() const { return log2Size > 0 ? 1 << log2Size : 0; }

    /// The objects of one variant of the pass.
    struct Variant
    {
        EffectHandle effect = InvalidHandle;
        InputLayoutHandle inputLayout = InvalidHandle;
        VariableBindingHandle passBinding = InvalidHandle; ///< "fourierPass"
        TextureHandle pingPong[2] = {InvalidHandle, InvalidHandle};
        RenderTargetHandle pingPongTargets[2] = {InvalidHandle, InvalidHandle};
        bool reportedMissingEffect = false;
    };

    IGraphicsDevice* device = nullptr; ///< the host's; not owned
    int log2Size = 0;                  ///< 0 until the first resize
    Variant oneValue;                  ///< one complex value per texel (format 46)
    Variant twoValues;                 ///< two complex values per texel (format 48), "DOUBLE" = "1"
    TextureHandle bakedTable = InvalidHandle;

private:
    void loadVariant(Variant& variant, const VertexFormat& vertexFormat, const PreprocessorDefinitions& definitions,
                     const char* errorText);
    void releaseTargets();
};
} // namespace Varn
