#pragma once

#include <Varn/ClipmapLevel.h>
#include <Varn/Rendering/Format.h>

namespace Varn
{
class IGraphicsDevice;

/// Everything the terrain needs on the GPU for drawing, apart from the contents of the level
/// textures and the meshes. For now it makes, clears and releases the level textures on behalf of
/// the level set-up; one per terrain context, used on the render thread only.
class ClipmapRenderer
{
public:
    ClipmapRenderer() = default;
    ClipmapRenderer(const ClipmapRenderer&) = delete;
    ClipmapRenderer& operator=(const ClipmapRenderer&) = delete;

    /// Makes a level's texture (a render target, with a mip chain when `mipmaps` is set) and its
    /// render target, records size, dimensions and clear value in `texture`, and clears it. A
    /// texture or render target the device fails to make is reported; the record then keeps the
    /// failure value and a size of 0, so that the metrics and the release stay right.
    void createLevelTexture(LevelTexture& texture, IGraphicsDevice& device, int width, int height, Format format,
                            bool mipmaps, const float clearValue[4]);

    /// Clears a level's texture to its stored clear value.
    void clearLevelTexture(const LevelTexture& texture, IGraphicsDevice& device);

    /// Releases a level's render target and texture (each when valid) and leaves the record without
    /// them, so that releasing it again does nothing.
    void releaseLevelTexture(IGraphicsDevice& device, LevelTexture& texture);
};
} // namespace Varn
