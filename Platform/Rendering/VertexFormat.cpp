/*
 * Builds vertex element lists and works out their stride; elements beyond MaxElements are dropped
 * without a report, both by the constructor and by add.
 */
#include <Varn/Rendering/VertexFormat.h>
#include <algorithm>

namespace Varn
{
VertexFormat::VertexFormat(const VertexElement* first, uint32_t elementCount)
{
    count = std::min(elementCount, MaxElements);
    std::copy(first, first + count, elements);
}

VertexFormat& VertexFormat::add(VertexSemantic semantic, Format format, uint32_t offset, uint32_t semanticIndex)
{
    if (count < MaxElements) {
        elements[count++] = VertexElement{semantic, semanticIndex, format, offset};
    }
    return *this;
}

uint32_t getSize(const VertexFormat& format)
{
    uint32_t size = 0;
    for (uint32_t i = 0; i < format.count; ++i) {
        // The furthest element end counts, whatever the order: a 12-byte element at offset 0 and a
        // 4-byte one at offset 12 give 16. An empty format gives 0.
        size = std::max(size, format.elements[i].offset + getBpp(format.elements[i].format));
    }
    return size;
}
} // namespace Varn
