#include "SettledFrames.h"

#include "Output/FrameProgress.h"
#include "TerrainSession.h"

#include <chrono>
#include <cmath>

namespace Varn::Host
{
namespace
{
// Frames with nothing new wait this long at most for a tile before the next frame.
constexpr std::chrono::milliseconds TileWait(100);
} // namespace

bool readHeightRange(Terrain* terrain, const RasterSourceDescriptor& descriptor, TerrainBounds& bounds)
{
    double values[6] = {0, 0, std::nan(""), 0, 0, std::nan("")};
    terrainGetBounds(terrain, values);
    if (!std::isfinite(values[2]) || !std::isfinite(values[5]) || !(values[5] > values[2]))
        return false;
    const bool changed = !bounds.known || values[2] != bounds.minimumHeight || values[5] != bounds.maximumHeight;
    bounds.known = true;
    bounds.west = descriptor.west;
    bounds.south = descriptor.south;
    bounds.east = descriptor.east;
    bounds.north = descriptor.north;
    bounds.minimumHeight = values[2];
    bounds.maximumHeight = values[5];
    return changed;
}

void settleFrames(TerrainSession& session, const RasterSourceDescriptor& descriptor, int maxFrames,
                  FrameProgress* progress, bool everyTile)
{
    TerrainBounds bounds;
    for (int frame = 1; frame <= maxFrames; ++frame) {
        // The last frame has its picture, settled or not.
        if (frame == maxFrames)
            session.askForPicture();
        session.runFrame();
        if (progress) {
            const LoaderPool::Statistics loading = session.getLoading();
            progress->update(frame, loading.accepted, loading.loaded);
        }
        // New height bounds move the near and far planes: the picture is drawn again.
        if (readHeightRange(session.getTerrain(), descriptor, bounds)) {
            HostCamera camera = session.getCamera();
            camera.setTerrainBounds(bounds);
            session.setCamera(camera);
            continue;
        }
        if (session.isSettled())
            break;
        if (frame < maxFrames && everyTile)
            session.waitForEveryTile(TileWait);
        else if (frame < maxFrames)
            session.waitForTiles(TileWait);
    }
}
} // namespace Varn::Host
