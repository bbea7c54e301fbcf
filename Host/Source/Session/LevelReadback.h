#pragma once

#include "LevelImage.h"

#include <Varn/ClipmapLevel.h>
#include <Varn/Rendering/GraphicsDevice.h>

namespace Varn::Host
{
/// Reads a clipmap level's texture back through the device and puts its posts in extent order.
class LevelReadback
{
public:
    /// The level's texture as an image: heights (one 32-bit float per texel) when `elevation`,
    /// else RGBA bytes. A clipmap level is unrolled from its toroidal origin; a base level, which
    /// holds its whole extent at a reduced size, keeps its texels and gets the spacing of its
    /// texels. Posts outside the raster level (where the terrain shows its placeholder) become
    /// no-data, transparent for imagery. Runs on the device's render thread; throws HostError when
    /// the texture cannot be read.
    static LevelImage read(IGraphicsDevice& device, const ClipmapLevel& level, bool elevation);
};
} // namespace Varn::Host
