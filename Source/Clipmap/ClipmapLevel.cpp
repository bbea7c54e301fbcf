/*
 * Gives indexed access to an origin's two coordinates: index 0 selects x, any other y, and the
 * non-const overload allows writing in place.
 */
#include <Varn/ClipmapLevel.h>

namespace Varn
{
TextureOrigin::TextureOrigin(int32_t originX, int32_t originY) : x(originX), y(originY) {}

TextureOrigin& TextureOrigin::operator=(const TextureOrigin& other) = default;
TextureOrigin& TextureOrigin::operator=(TextureOrigin&& other) noexcept = default;

int32_t& TextureOrigin::operator[](uint64_t index)
{
    return index ? y : x;
}
const int32_t& TextureOrigin::operator[](uint64_t index) const
{
    return index ? y : x;
}
} // namespace Varn
