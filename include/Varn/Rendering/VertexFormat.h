#pragma once

#include <Varn/Rendering/Export.h>
#include <Varn/Rendering/Format.h>
#include <cstdint>

namespace Varn
{
/// What a vertex element feeds in the shader (its attribute location in the OpenGL device).
enum class VertexSemantic : uint32_t
{
    Position = 0,
    Normal = 1,
    Color = 2,
    TextureCoordinate = 3,
};

/// One attribute of a vertex.
struct VertexElement
{
    VertexSemantic semantic = VertexSemantic::Position;
    uint32_t semanticIndex = 0; ///< added to the semantic's attribute location
    Format format = Format::R32G32_FLOAT;
    uint32_t offset = 0; ///< bytes from the vertex start
};

/// The layout of one vertex stream: up to eight elements, held by value.
struct VARN_RENDERING_API VertexFormat
{
    static constexpr uint32_t MaxElements = 8;

    VertexElement elements[MaxElements] = {};
    uint32_t count = 0;

    VertexFormat() = default;
    VertexFormat(const VertexElement* first, uint32_t elementCount);

    /// Appends an element; elements beyond MaxElements are ignored.
    VertexFormat& add(VertexSemantic semantic, Format format, uint32_t offset, uint32_t semanticIndex = 0);
};

/// Bytes per vertex: the end of the furthest element.
VARN_RENDERING_API uint32_t getSize(const VertexFormat& format);
} // namespace Varn
