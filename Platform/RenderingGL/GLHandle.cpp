/*
 * Turns the kind of a device object or effect binding into a fixed English phrase that log
 * messages can print, with one shared phrase for values that name nothing.
 */
#include "GLHandle.h"

namespace Varn
{
const char* getKindName(GLObjectKind kind)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a kind added to the enum but not here.
    switch (kind) {
    case GLObjectKind::None:
        return "unknown object";
    case GLObjectKind::Texture:
        return "texture";
    case GLObjectKind::VertexBuffer:
        return "vertex buffer";
    case GLObjectKind::IndexBuffer:
        return "index buffer";
    case GLObjectKind::Buffer:
        return "buffer";
    case GLObjectKind::VertexFormat:
        return "vertex format";
    case GLObjectKind::InputLayout:
        return "input layout";
    case GLObjectKind::Effect:
        return "effect";
    case GLObjectKind::SamplerState:
        return "sampler state";
    case GLObjectKind::RasterizerState:
        return "rasterizer state";
    case GLObjectKind::DepthStencilState:
        return "depth-stencil state";
    case GLObjectKind::BlendState:
        return "blend state";
    case GLObjectKind::RenderTarget:
        return "render target";
    case GLObjectKind::DepthStencilTarget:
        return "depth-stencil target";
    case GLObjectKind::ConstantBufferBinding:
        return "constant buffer binding";
    case GLObjectKind::TextureBinding:
        return "texture binding";
    case GLObjectKind::SamplerStateBinding:
        return "sampler state binding";
    case GLObjectKind::VariableBinding:
        return "variable binding";
    case GLObjectKind::Count:
        break;
    }
    // Reached for Count and for a value cast from outside the enumerators, so the caller gets a
    // printable text even then.
    return "unknown object";
}
} // namespace Varn
