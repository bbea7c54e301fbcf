#pragma once

#include <cstdint>

namespace Varn
{
/// Every device object is named by an opaque 64-bit handle.
using Handle = uint64_t;

/// Names no object: unbinds a slot, or selects the device default state.
constexpr Handle NoHandle = 0;
/// Names no object: marks a failed or absent object.
constexpr Handle InvalidHandle = ~Handle(0);

/// True for every handle that may name an object.
constexpr bool HandleIsValid(Handle handle)
{
    return handle != NoHandle && handle != InvalidHandle;
}

using TextureHandle = Handle;
using BufferHandle = Handle; ///< constant and read-back buffers
using VertexBufferHandle = Handle;
using IndexBufferHandle = Handle;
using VertexFormatHandle = Handle;
using InputLayoutHandle = Handle;
using EffectHandle = Handle;
using RenderTargetHandle = Handle; ///< one or several colour textures drawn into together
using DepthStencilTargetHandle = Handle;
using SamplerStateHandle = Handle;
using RasterizerStateHandle = Handle;
using DepthStencilStateHandle = Handle;
using BlendStateHandle = Handle;
using ConstantBufferBindingHandle = Handle; ///< a named uniform block of an effect
using TextureBindingHandle = Handle;        ///< a named texture unit of an effect
using SamplerStateBindingHandle = Handle;   ///< a named sampler unit of an effect
using VariableBindingHandle = Handle;       ///< a named single uniform of an effect
} // namespace Varn
