#pragma once

#include "support/LevelSource.h"

#include <cstddef>

namespace Varn
{
class ClipmapLevel;
}

namespace Varn::Testing
{
/// Plays a host's loaders for a LevelSource on the calling thread, between frames: every tile
/// requested since the last call gets a texture (no CPU copy) and the source's subscribers hear of
/// it, as a completion on a loader thread would do.
class ImmediateLoader
{
public:
    explicit ImmediateLoader(LevelSource& levelSource);

    /// Loads every tile requested since the last call; returns how many.
    size_t loadRequested();

    /// Marks the tile under the middle of `level` stale, so that it is requested and loaded again.
    void invalidateMiddleOf(const ClipmapLevel& level);

private:
    LevelSource& source;
    size_t loaded = 0;
};
} // namespace Varn::Testing
