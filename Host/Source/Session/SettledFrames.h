#pragma once

#include "HostCamera.h"

#include <Varn/Terrain.h>

namespace Varn::Host
{
class FrameProgress;
class TerrainSession;

/// The terrain's height range once its coarsest level has tiles, with the source's extent, for
/// the camera's near and far planes; true when the range is new or differs from `bounds`, which
/// then holds it. A terrain without a finite, non-empty range leaves `bounds` as it is.
bool readHeightRange(Terrain* terrain, const RasterSourceDescriptor& descriptor, TerrainBounds& bounds);

/// Runs frames until every tile the view needs has arrived (the session settles) or `maxFrames`
/// have run. A frame whose height range changed moves the camera's near and far planes and is
/// drawn again; a frame that is neither waits a while for a tile. `progress`, when given, shows
/// each frame's tile counts. The last frame, settled or not, draws the picture (askForPicture).
/// With `everyTile` the frames wait for every tile asked for rather than the next one
/// (TerrainSession::waitForEveryTile): fewer frames, for a host that shows none of them.
void settleFrames(TerrainSession& session, const RasterSourceDescriptor& descriptor, int maxFrames,
                  FrameProgress* progress = nullptr, bool everyTile = false);
} // namespace Varn::Host
