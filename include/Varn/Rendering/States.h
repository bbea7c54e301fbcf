#pragma once

#include <cstdint>

namespace Varn
{
// Plain descriptions of the device's fixed-function states. The numeric values are the
// ones the terrain passes; the comments say what each means to the device.

/// Texture addressing outside [0, 1]. The terrain reads its level textures toroidally and the
/// ocean's wave patches periodically, and passes 1 for both, so 1 wraps; 0, the value of a zeroed
/// description, wraps too.
enum AddressMode : uint32_t
{
    AddressWrapDefault = 0, ///< repeats the texture, as AddressWrap
    AddressWrap = 1,        ///< repeats the texture
    AddressMirror = 2,      ///< repeats the texture mirrored every other time
    AddressClamp = 3,       ///< repeats the edge texel
    AddressBorder = 4,      ///< returns the description's border colour
};

/// Texture filtering. Linear filtering with maxAnisotropy above 1 samples anisotropically.
enum Filter : uint32_t
{
    FilterPoint = 0,  ///< nearest texel, nearest mip level
    FilterLinear = 1, ///< bilinear within a level, linear between mip levels
};

/// Comparison functions for depth tests and comparison samplers.
enum ComparisonFunction : uint32_t
{
    CompareNever = 0,
    CompareLess = 1,
    CompareLessEqual = 2,
    CompareEqual = 3,
    CompareGreaterEqual = 4,
    CompareGreater = 5,
    CompareNotEqual = 6,
    CompareAlways = 7,
};

/// Sampler state: ten 32-bit fields.
struct SamplerStateDescription
{
    uint32_t addressU = AddressWrapDefault;
    uint32_t addressV = AddressWrapDefault;
    uint32_t addressW = AddressWrapDefault;
    uint32_t filter = FilterPoint;
    uint32_t comparisonFunction = 0; ///< 0: no comparison; otherwise a ComparisonFunction
    uint32_t maxAnisotropy = 0;      ///< 0 or 1: isotropic
    float borderColor[4] = {0, 0, 0, 0};
};
static_assert(sizeof(SamplerStateDescription) == 40);

/// Which faces are discarded. The values 0 and 1 both draw every face.
enum CullMode : int32_t
{
    CullNone = 0,
    CullNoneExplicit = 1,
    CullBack = 2,
    CullFront = 3,
};

/// Rasterizer state: (wireframe, cull mode, front counter-clockwise, depth clip, depth bias,
/// depth bias clamp, slope-scaled depth bias, scissor, conservative depth).
struct RasterizerStateDescription
{
    uint8_t wireframe = 0; ///< byte 0: draw triangle edges only
    uint8_t padding0[3] = {};
    int32_t cullMode = CullNone;       ///< offset 4: a CullMode
    uint8_t frontCounterClockwise = 0; ///< byte 8: counter-clockwise triangles face the viewer
    uint8_t depthClipEnable = 0;       ///< byte 9: clip against the near and far planes (off: clamp depth)
    uint8_t padding1[2] = {};
    float depthBias = 0;            ///< offset 12: constant depth offset, in units of the depth resolution
    float depthBiasClamp = 0;       ///< offset 16: largest offset magnitude; 0 means no clamp
    float slopeScaledDepthBias = 0; ///< offset 20: offset per unit of depth slope
    uint8_t scissorEnable = 0;      ///< byte 24: clip to the scissor rectangle (the viewport)
    uint8_t conservativeDepth = 0;  ///< byte 25: the depth query rasterizer sets it; the device treats it as a hint
    uint8_t padding2[2] = {};
};
static_assert(sizeof(RasterizerStateDescription) == 28);

/// Depth-stencil state {depth test, depth write, comparison}.
struct DepthStencilStateDescription
{
    uint8_t depthEnable = 0;      ///< test fragments against the depth target
    uint8_t depthWriteEnable = 0; ///< write passing fragments' depth
    uint8_t padding[2] = {};
    uint32_t comparisonFunction = CompareLess; ///< a ComparisonFunction
};
static_assert(sizeof(DepthStencilStateDescription) == 8);

/// Blend factors.
enum BlendFactor : uint8_t
{
    BlendZero = 0,
    BlendOne = 1,
    BlendSourceColor = 2,
    BlendInverseSourceColor = 3,
    BlendSourceAlpha = 4,
    BlendInverseSourceAlpha = 5,
    BlendDestinationAlpha = 6,
    BlendInverseDestinationAlpha = 7,
    BlendDestinationColor = 8,
    BlendInverseDestinationColor = 9,
};

/// Blend operations.
enum BlendOperation : uint8_t
{
    BlendAdd = 0,
    BlendSubtract = 1,
    BlendReverseSubtract = 2,
    BlendMinimum = 3,
    BlendMaximum = 4,
};

/// Blend state of every colour target. The first four bytes are (enable, source factor,
/// destination factor, operation) for colour; alpha uses the same unless alphaSeparate is set.
struct BlendStateDescription
{
    uint8_t enable = 0;
    uint8_t sourceBlend = BlendOne;
    uint8_t destinationBlend = BlendZero;
    uint8_t operation = BlendAdd;
    uint8_t alphaSeparate = 0;
    uint8_t sourceBlendAlpha = BlendOne;
    uint8_t destinationBlendAlpha = BlendZero;
    uint8_t operationAlpha = BlendAdd;
    uint8_t writeMask = 0xF; ///< bit 0 red, 1 green, 2 blue, 3 alpha
    uint8_t padding[3] = {};
};
static_assert(sizeof(BlendStateDescription) == 12);

/// Primitive topologies of draw calls.
enum PrimitiveType : uint32_t
{
    PrimitiveTriangleList = 0,
    PrimitiveTriangleStrip = 1,
    PrimitiveLineList = 2,
    PrimitivePointList = 3,
};

/// Buffer usages of IBuffers::loadBuffer.
enum BufferUsage : uint32_t
{
    UsageDefault = 0,
    UsageStatic = 1,
    UsageDynamic = 2, ///< rewritten by the CPU, typically every frame
    UsageStaging = 3, ///< read back by the CPU (copyToBuffer, then map for reading)
};

/// CPU access of IBuffers::loadBuffer.
enum BufferAccess : uint32_t
{
    AccessNone = 0,
    AccessRead = 1,
    AccessWrite = 2,
    AccessReadWrite = 3,
};

/// Bind flags of IBuffers::loadBuffer.
enum BufferBinding : uint32_t
{
    BindNone = 0,
    BindVertexBuffer = 1,
    BindIndexBuffer = 2,
    BindConstantBuffer = 4,
};

/// Map modes of IContext::map.
enum MapMode : uint32_t
{
    MapRead = 0,
    MapWrite = 1,
    MapReadWrite = 2,
    MapWriteDiscard = 3, ///< the previous contents are discarded; the caller writes the whole buffer
};

/// Texture flags of ITextures::loadTexture.
enum TextureFlags : uint32_t
{
    TextureRenderTarget = 2, ///< may be drawn into through a render target
    TextureMipmaps = 8,      ///< has a mip chain that generateMipmaps rebuilds from level 0
};

/// Kinds of device object, for the live-object bookkeeping.
enum class DeviceObjectKind : uint32_t
{
    Texture,
    VertexBuffer,
    IndexBuffer,
    Buffer,
    VertexFormat,
    InputLayout,
    Effect,
    SamplerState,
    RasterizerState,
    DepthStencilState,
    BlendState,
    RenderTarget,
    DepthStencilTarget,
    Count
};

/// Objects a device holds for its users, and the bytes of its textures.
struct DeviceStatistics
{
    uint64_t liveObjects[static_cast<uint32_t>(DeviceObjectKind::Count)] = {};
    uint64_t textureBytes = 0;

    uint64_t live(DeviceObjectKind kind) const { return liveObjects[static_cast<uint32_t>(kind)]; }
    uint64_t totalLiveObjects() const
    {
        uint64_t total = 0;
        for (uint64_t count : liveObjects)
            total += count;
        return total;
    }
};
} // namespace Varn
