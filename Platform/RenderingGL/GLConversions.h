#pragma once

#include <Varn/Rendering/Format.h>
#include <Varn/Rendering/States.h>
#include <Varn/Rendering/VertexFormat.h>
#include <cstdint>
#include <epoxy/gl.h>

// Conversions from the device's numeric values to OpenGL enumerants. Each returns 0
// (GL_NONE) for a value the device does not know, so that callers can refuse it.
namespace Varn
{
constexpr GLenum toGLAddressMode(uint32_t mode)
{
    switch (mode) {
    case AddressWrapDefault:
    case AddressWrap:
        return GL_REPEAT;
    case AddressClamp:
        return GL_CLAMP_TO_EDGE;
    case AddressMirror:
        return GL_MIRRORED_REPEAT;
    case AddressBorder:
        return GL_CLAMP_TO_BORDER;
    default:
        return 0;
    }
}

/// Minification filter; point filtering takes the nearest mip level, linear blends two.
constexpr GLenum toGLMinFilter(uint32_t filter)
{
    switch (filter) {
    case FilterPoint:
        return GL_NEAREST_MIPMAP_NEAREST;
    case FilterLinear:
        return GL_LINEAR_MIPMAP_LINEAR;
    default:
        return 0;
    }
}

constexpr GLenum toGLMagFilter(uint32_t filter)
{
    switch (filter) {
    case FilterPoint:
        return GL_NEAREST;
    case FilterLinear:
        return GL_LINEAR;
    default:
        return 0;
    }
}

constexpr GLenum toGLComparison(uint32_t function)
{
    switch (function) {
    case CompareNever:
        return GL_NEVER;
    case CompareLess:
        return GL_LESS;
    case CompareLessEqual:
        return GL_LEQUAL;
    case CompareEqual:
        return GL_EQUAL;
    case CompareGreaterEqual:
        return GL_GEQUAL;
    case CompareGreater:
        return GL_GREATER;
    case CompareNotEqual:
        return GL_NOTEQUAL;
    case CompareAlways:
        return GL_ALWAYS;
    default:
        return 0;
    }
}

/// The face culled for a CullMode; GL_NONE (0) for the two modes that draw every face, and
/// GL_INVALID_ENUM for values that are no cull mode.
constexpr GLenum toGLCullFace(int32_t mode)
{
    switch (mode) {
    case CullNone:
    case CullNoneExplicit:
        return GL_NONE;
    case CullBack:
        return GL_BACK;
    case CullFront:
        return GL_FRONT;
    default:
        return GL_INVALID_ENUM;
    }
}

constexpr GLenum toGLBlendFactor(uint8_t factor)
{
    switch (factor) {
    case BlendZero:
        return GL_ZERO;
    case BlendOne:
        return GL_ONE;
    case BlendSourceColor:
        return GL_SRC_COLOR;
    case BlendInverseSourceColor:
        return GL_ONE_MINUS_SRC_COLOR;
    case BlendSourceAlpha:
        return GL_SRC_ALPHA;
    case BlendInverseSourceAlpha:
        return GL_ONE_MINUS_SRC_ALPHA;
    case BlendDestinationAlpha:
        return GL_DST_ALPHA;
    case BlendInverseDestinationAlpha:
        return GL_ONE_MINUS_DST_ALPHA;
    case BlendDestinationColor:
        return GL_DST_COLOR;
    case BlendInverseDestinationColor:
        return GL_ONE_MINUS_DST_COLOR;
    default:
        return GL_INVALID_ENUM;
    }
}

constexpr GLenum toGLBlendEquation(uint8_t operation)
{
    switch (operation) {
    case BlendAdd:
        return GL_FUNC_ADD;
    case BlendSubtract:
        return GL_FUNC_SUBTRACT;
    case BlendReverseSubtract:
        return GL_FUNC_REVERSE_SUBTRACT;
    case BlendMinimum:
        return GL_MIN;
    case BlendMaximum:
        return GL_MAX;
    default:
        return 0;
    }
}

constexpr GLenum toGLPrimitive(uint32_t primitiveType)
{
    switch (primitiveType) {
    case PrimitiveTriangleList:
        return GL_TRIANGLES;
    case PrimitiveTriangleStrip:
        return GL_TRIANGLE_STRIP;
    case PrimitiveLineList:
        return GL_LINES;
    case PrimitivePointList:
        return GL_POINTS;
    default:
        return GL_INVALID_ENUM;
    }
}

constexpr GLenum toGLIndexType(uint32_t indexSize)
{
    switch (indexSize) {
    case 2:
        return GL_UNSIGNED_SHORT;
    case 4:
        return GL_UNSIGNED_INT;
    default:
        return 0;
    }
}

/// How a vertex element of a format is fed to its attribute.
struct GLAttributeFormat
{
    GLint size = 0;  ///< components, or GL_BGRA for the exchanged byte order
    GLenum type = 0; ///< 0: the format cannot feed an attribute
    GLboolean normalized = GL_FALSE;
};

constexpr GLAttributeFormat toGLAttributeFormat(Format format)
{
    switch (format) {
    case Format::R32_FLOAT:
        return {1, GL_FLOAT, GL_FALSE};
    case Format::R32G32_FLOAT:
        return {2, GL_FLOAT, GL_FALSE};
    case Format::R32G32B32_FLOAT:
        return {3, GL_FLOAT, GL_FALSE};
    case Format::R32G32B32A32_FLOAT:
        return {4, GL_FLOAT, GL_FALSE};
    case Format::R16G16B16A16_FLOAT:
        return {4, GL_HALF_FLOAT, GL_FALSE};
    case Format::R8G8B8A8_UNORM:
        return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case Format::B8G8R8A8_UNORM:
        return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
    default:
        return {};
    }
}

/// Attribute location of a vertex element: Position 0, Normal 1, Color 2, TextureCoordinate 3,
/// plus the semantic index.
constexpr uint32_t toGLAttributeLocation(const VertexElement& element)
{
    return static_cast<uint32_t>(element.semantic) + element.semanticIndex;
}

static_assert(toGLAttributeLocation({VertexSemantic::TextureCoordinate, 1, Format::R32G32_FLOAT, 0}) == 4);
static_assert(toGLCullFace(CullNoneExplicit) == GL_NONE);
} // namespace Varn
