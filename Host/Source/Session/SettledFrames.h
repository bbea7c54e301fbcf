#pragma once

#include "HostCamera.h"

#include <Varn/Terrain.h>

namespace Varn::Host
{
class FrameProgress;
class TerrainSession;

/// The height range of the terrain's coarsest tiles once they have arrived
/// (TerrainSession::getCoarsestHeightRange), with the source's extent, for the camera's near and
/// far planes; true when the range is new or differs from `bounds`, which then holds it. A session
/// without a finite, non-empty range leaves `bounds` as it is.
///
/// The terrain's own bounds are not taken: its coarsest level's range starts from whatever the
/// source had seen when the level first had a range, finer tiles included, so that the planes,
/// and every depth of a settled picture, would depend on the order in which the tiles arrived.
bool readHeightRange(const TerrainSession& session, const RasterSourceDescriptor& descriptor, TerrainBounds& bounds);

/// Runs frames until every tile the view needs has arrived (the session settles) or `maxFrames`
/// have run. A frame whose height range changed moves the camera's near and far planes and is
/// drawn again; a frame that is neither waits a while for a tile. `progress`, when given, shows
/// each frame's tile counts. The last frame, settled or not, draws the picture (askForPicture).
/// With `everyTile` the frames wait for every tile asked for rather than the next one
/// (TerrainSession::waitForEveryTile): fewer frames, for a host that shows none of them.
void settleFrames(TerrainSession& session, const RasterSourceDescriptor& descriptor, int maxFrames,
                  FrameProgress* progress = nullptr, bool everyTile = false);
} // namespace Varn::Host
