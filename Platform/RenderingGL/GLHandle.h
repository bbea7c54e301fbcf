#pragma once

#include <Varn/Rendering/Handles.h>
#include <Varn/Rendering/States.h>
#include <cstdint>

namespace Varn
{
/// What a handle of the OpenGL device names. The first thirteen follow DeviceObjectKind;
/// the binding kinds name an entry of an effect and are not counted as live objects.
enum class GLObjectKind : uint8_t
{
    None = 0,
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
    ConstantBufferBinding,
    TextureBinding,
    SamplerStateBinding,
    VariableBinding,
    Count
};

/// The device object kind of the bookkeeping, for the thirteen object kinds.
constexpr DeviceObjectKind toDeviceObjectKind(GLObjectKind kind)
{
    return static_cast<DeviceObjectKind>(static_cast<uint32_t>(kind) - 1);
}

static_assert(toDeviceObjectKind(GLObjectKind::DepthStencilTarget) == DeviceObjectKind::DepthStencilTarget &&
                  toDeviceObjectKind(GLObjectKind::SamplerState) == DeviceObjectKind::SamplerState,
              "the counted kinds follow DeviceObjectKind");

constexpr bool isCountedKind(GLObjectKind kind)
{
    return kind >= GLObjectKind::Texture && kind <= GLObjectKind::DepthStencilTarget;
}

/// A readable name of a kind, for messages.
const char* getKindName(GLObjectKind kind);

/// The fields packed into a handle: kind (8 bits), generation (16), slot index (24) and a
/// sub-index (16) that binding handles use for their entry inside the effect. The kind is never
/// 0 or 0xFF, so no handle equals NoHandle or InvalidHandle.
struct GLHandleFields
{
    GLObjectKind kind = GLObjectKind::None;
    uint16_t generation = 0;
    uint32_t index = 0;
    uint16_t sub = 0;
};

constexpr uint32_t MaxHandleIndex = (1u << 24) - 1;

constexpr Handle packHandle(const GLHandleFields& fields)
{
    return (Handle(static_cast<uint8_t>(fields.kind)) << 56) | (Handle(fields.generation) << 40) |
           (Handle(fields.index & MaxHandleIndex) << 16) | Handle(fields.sub);
}

constexpr GLHandleFields unpackHandle(Handle handle)
{
    GLHandleFields fields;
    uint8_t kind = static_cast<uint8_t>(handle >> 56);
    fields.kind =
        kind < static_cast<uint8_t>(GLObjectKind::Count) ? static_cast<GLObjectKind>(kind) : GLObjectKind::None;
    fields.generation = static_cast<uint16_t>(handle >> 40);
    fields.index = static_cast<uint32_t>(handle >> 16) & MaxHandleIndex;
    fields.sub = static_cast<uint16_t>(handle);
    return fields;
}

constexpr GLObjectKind getHandleKind(Handle handle)
{
    return unpackHandle(handle).kind;
}

static_assert(packHandle({GLObjectKind::VariableBinding, 0xFFFF, MaxHandleIndex, 0xFFFF}) != InvalidHandle);
static_assert(unpackHandle(packHandle({GLObjectKind::Effect, 7, 12345, 3})).index == 12345);
} // namespace Varn
