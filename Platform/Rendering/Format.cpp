/*
 * Describes each supported texel format by its size and OpenGL enumerants in one constant table
 * sorted by format code. findFormat bisects that table and getBpp reads the size through it, so
 * both depend on the order that a compile-time check enforces.
 */
#include <Varn/Rendering/Format.h>
#include <algorithm>
#include <iterator>

namespace Varn
{
namespace
{
// OpenGL enumerants, spelled as numbers so that this table needs no GL header.
constexpr uint32_t GL_UNSIGNED_BYTE_ = 0x1401;
constexpr uint32_t GL_FLOAT_ = 0x1406;
constexpr uint32_t GL_HALF_FLOAT_ = 0x140B;
constexpr uint32_t GL_RED_ = 0x1903;
constexpr uint32_t GL_RG_ = 0x8227;
constexpr uint32_t GL_RGB_ = 0x1907;
constexpr uint32_t GL_RGBA_ = 0x1908;
// BGRA only describes the byte order of the pixels handed to GL; the table pairs it with the same
// RGBA8 and SRGB8_ALPHA8 storage that the RGBA formats use.
constexpr uint32_t GL_BGRA_ = 0x80E1;
constexpr uint32_t GL_RGB8_ = 0x8051;
constexpr uint32_t GL_RGBA8_ = 0x8058;
constexpr uint32_t GL_SRGB8_ALPHA8_ = 0x8C43;
constexpr uint32_t GL_RGBA16F_ = 0x881A;
constexpr uint32_t GL_R32F_ = 0x822E;
constexpr uint32_t GL_RG32F_ = 0x8230;
constexpr uint32_t GL_RGB32F_ = 0x8815;
constexpr uint32_t GL_RGBA32F_ = 0x8814;
constexpr uint32_t GL_COMPRESSED_RGBA_S3TC_DXT5_ = 0x83F3;
constexpr uint32_t GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_ = 0x8C4F;

// In code order, so that lookups can bisect.
constexpr FormatInfo formatTable[] = {
    {Format::R8G8B8_UNORM, "R8G8B8_UNORM", 3, false, false, GL_RGB8_, GL_RGB_, GL_UNSIGNED_BYTE_},
    {Format::R8G8B8A8_UNORM, "R8G8B8A8_UNORM", 4, false, true, GL_RGBA8_, GL_RGBA_, GL_UNSIGNED_BYTE_},
    {Format::R16G16B16A16_FLOAT, "R16G16B16A16_FLOAT", 8, false, true, GL_RGBA16F_, GL_RGBA_, GL_HALF_FLOAT_},
    {Format::R32_FLOAT, "R32_FLOAT", 4, false, true, GL_R32F_, GL_RED_, GL_FLOAT_},
    {Format::R32G32_FLOAT, "R32G32_FLOAT", 8, false, true, GL_RG32F_, GL_RG_, GL_FLOAT_},
    {Format::R32G32B32_FLOAT, "R32G32B32_FLOAT", 12, false, false, GL_RGB32F_, GL_RGB_, GL_FLOAT_},
    {Format::R32G32B32A32_FLOAT, "R32G32B32A32_FLOAT", 16, false, true, GL_RGBA32F_, GL_RGBA_, GL_FLOAT_},
    {Format::B8G8R8A8_UNORM, "B8G8R8A8_UNORM", 4, false, true, GL_RGBA8_, GL_BGRA_, GL_UNSIGNED_BYTE_},
    {Format::B8G8R8A8_UNORM_SRGB, "B8G8R8A8_UNORM_SRGB", 4, false, true, GL_SRGB8_ALPHA8_, GL_BGRA_, GL_UNSIGNED_BYTE_},
    {Format::BC3_UNORM, "BC3_UNORM", 1, true, false, GL_COMPRESSED_RGBA_S3TC_DXT5_, 0, 0},
    {Format::BC3_UNORM_SRGB, "BC3_UNORM_SRGB", 1, true, false, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_, 0, 0},
    {Format::R8G8B8A8_UNORM_SRGB, "R8G8B8A8_UNORM_SRGB", 4, false, true, GL_SRGB8_ALPHA8_, GL_RGBA_, GL_UNSIGNED_BYTE_},
};

// The comparison is strict, so a code listed twice fails as well as one out of order.
constexpr bool tableIsOrdered()
{
    for (size_t i = 1; i < std::size(formatTable); ++i) {
        if (formatTable[i - 1].format >= formatTable[i].format)
            return false;
    }
    return true;
}
static_assert(tableIsOrdered(), "format table must be in code order");
} // namespace

const FormatInfo* findFormat(Format format)
{
    // lower_bound stops at the first entry whose code is not below the one sought, so a code
    // missing from the table lands on its larger neighbour or on the end; hence the test for
    // equality below.
    auto found = std::lower_bound(std::begin(formatTable), std::end(formatTable), format,
                                  [](const FormatInfo& info, Format code) { return info.format < code; });
    if (found == std::end(formatTable) || found->format != format)
        return nullptr;
    return found;
}

// The table is static, so the pointer stays valid for the life of the program and the caller must
// not free it.
const FormatInfo* getFormatTable(uint32_t& count)
{
    count = static_cast<uint32_t>(std::size(formatTable));
    return formatTable;
}

// The result is in bytes, not bits: R32G32B32_FLOAT gives 12. BC3 gives 1 because its 16-byte
// block covers 4 by 4 texels. A format outside the table gives 0.
uint32_t getBpp(Format format)
{
    const FormatInfo* info = findFormat(format);
    return info ? info->bytesPerTexel : 0;
}
} // namespace Varn
