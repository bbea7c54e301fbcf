/*
 * Creates 2D textures with fixed storage and computes how many bytes their levels take. Storage
 * for the whole mip chain is allocated first, then filled from the given texels or with zeros. The
 * level size serves both the memory total and the length of compressed uploads, so the two agree.
 */
#include "GLTextureUpload.h"

#include "GLCheck.h"

#include <algorithm>
#include <vector>

namespace Varn
{
// Halves the larger side down to 1, rounding down: 256 x 64 gives 9 levels, 5 x 3 gives 3 (5, 2,
// 1).
int getFullMipCount(int width, int height)
{
    int levels = 1;
    for (int size = std::max(width, height); size > 1; size /= 2)
        ++levels;
    return levels;
}

uint64_t getLevelBytes(const FormatInfo& info, int width, int height)
{
    if (info.blockCompressed) {
        // Partial blocks count as whole ones, at 16 bytes each: 5 x 5 texels need 2 x 2 blocks, 64
        // bytes.
        uint64_t blocksWide = (static_cast<uint64_t>(width) + 3) / 4;
        uint64_t blocksHigh = (static_cast<uint64_t>(height) + 3) / 4;
        return blocksWide * blocksHigh * 16;
    }
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * info.bytesPerTexel;
}

uint64_t getTextureBytes(const FormatInfo& info, int width, int height, int levels)
{
    uint64_t bytes = 0;
    for (int level = 0; level < levels; ++level) {
        bytes += getLevelBytes(info, width, height);
        // A side stops at 1 while the other keeps shrinking: 8 x 2 at 4 bytes per texel over 4
        // levels is 64 + 16 + 8 + 4 = 92 bytes.
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
    }
    return bytes;
}

// Needs a current context; returns 0 when no name could be made.
GLuint createGLTexture(const FormatInfo& info, int width, int height, int levels, const void* texels)
{
    GLuint name = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &name);
    if (name == 0)
        return 0;
    glTextureStorage2D(name, levels, info.glInternalFormat, width, height);
    // Sampled without a sampler state (the full-screen passes bind none), a texture gives its
    // nearest texel and clamps at the edges.
    glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
    glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    if (texels) {
        if (info.blockCompressed) {
            glCompressedTextureSubImage2D(name, 0, 0, 0, width, height, info.glInternalFormat,
                                          static_cast<GLsizei>(getLevelBytes(info, width, height)), texels);
        } else {
            // The texels cover level 0 only; the driver derives the smaller levels from it.
            glTextureSubImage2D(name, 0, 0, 0, width, height, info.glFormat, info.glType, texels);
            if (levels > 1)
                glGenerateTextureMipmap(name);
        }
    } else if (info.blockCompressed) {
        // Zero blocks decode to transparent black, like the zeros of the other formats.
        std::vector<uint8_t> zeros(getLevelBytes(info, width, height));
        glCompressedTextureSubImage2D(name, 0, 0, 0, width, height, info.glInternalFormat,
                                      static_cast<GLsizei>(zeros.size()), zeros.data());
    } else {
        // A texture made without texels reads as zeros rather than as whatever memory held.
        for (int level = 0; level < levels; ++level) {
            glClearTexImage(name, level, info.glFormat, info.glType, nullptr);
        }
    }
    VARN_GL_CHECK("creating a texture");
    return name;
}
} // namespace Varn
