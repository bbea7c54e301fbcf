#pragma once

#include <Varn/Rendering/Format.h>
#include <cstdint>
#include <epoxy/gl.h>

namespace Varn
{
/// Levels of a full mip chain of a width x height texture.
int getFullMipCount(int width, int height);

/// Bytes of one level of a width x height texture (4 x 4 blocks of 16 bytes for BC3).
uint64_t getLevelBytes(const FormatInfo& info, int width, int height);

/// Bytes of `levels` levels starting with a width x height level 0.
uint64_t getTextureBytes(const FormatInfo& info, int width, int height, int levels);

/// Makes a GL texture with immutable storage of `levels` levels, nearest-texel clamped
/// sampling for use without a sampler state, and level 0 filled from `texels` (rows bottom
/// first, tightly packed) or with zeros. Lower levels are generated from `texels` when given.
/// Runs on whichever thread has a context of the device current. Returns 0 on failure.
GLuint createGLTexture(const FormatInfo& info, int width, int height, int levels, const void* texels);
} // namespace Varn
