#pragma once

#include <Varn/ClipmapLevel.h>
#include <Varn/Rendering/Format.h>

namespace Varn
{
class IGraphicsDevice;

/// Makes, clears and releases the level textures of the level stacks: render targets the level
/// updates draw into, sized and formatted per stack, cleared to their stored clear value.
class LevelTextures
{
public:
    /// Makes a level's texture (a render target, with a mip chain when `mipmaps` is set) and its
    /// render target, records size, dimensions and clear value in `texture`, and clears it. A
    /// texture or render target the device fails to make is reported; the record then keeps the
    /// failure value and a size of 0, so that the metrics and the release stay right.
    static void create(LevelTexture& texture, IGraphicsDevice& device, int width, int height, Format format,
                       bool mipmaps, const float clearValue[4]);

    /// Clears a level's texture to its stored clear value.
    static void clear(const LevelTexture& texture, IGraphicsDevice& device);

    /// Releases a level's render target and texture (each when valid) and leaves the record without
    /// them, so that releasing it again does nothing.
    static void release(IGraphicsDevice& device, LevelTexture& texture);
};
} // namespace Varn
