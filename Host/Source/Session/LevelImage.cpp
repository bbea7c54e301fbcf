#include "LevelImage.h"

#include <cstring>

namespace Varn::Host
{
void LevelImage::unroll(const uint8_t* texels, int textureWidth, int textureHeight, int bytesPerTexel, int originX,
                        int originY, uint8_t* out)
{
    auto wrap = [](int value, int size) { return ((value % size) + size) % size; };
    const size_t texelBytes = size_t(bytesPerTexel);
    const size_t rowBytes = size_t(textureWidth) * texelBytes;
    const int firstColumn = wrap(originX, textureWidth);
    // Each level row is at most two runs of texels: from the origin to the texture's east edge,
    // then from its west edge.
    const size_t eastRun = size_t(textureWidth - firstColumn) * texelBytes;
    for (int row = 0; row < textureHeight; ++row) {
        const uint8_t* source = texels + size_t(wrap(originY + row, textureHeight)) * rowBytes;
        uint8_t* target = out + size_t(row) * rowBytes;
        std::memcpy(target, source + size_t(firstColumn) * texelBytes, eastRun);
        std::memcpy(target + eastRun, source, rowBytes - eastRun);
    }
}
} // namespace Varn::Host
