#pragma once

#include "LevelRegion.h"

namespace Varn
{
class IGraphicsDevice;
class Terrain;
struct FrameRecord;

/// Recomputes the normal map of an elevation level over a region after its heights changed.
class NormalUpdater
{
public:
    /// Creates the normal effect and its resources.
    void initialize(IGraphicsDevice& device);

    /// Recomputes the normals of `region` (of an elevation level) into `normalLevel`.
    void update(FrameRecord& record, Terrain& terrain, const LevelRegion& region, ClipmapLevel& normalLevel);
};
} // namespace Varn
