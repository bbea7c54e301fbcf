#pragma once

#include "Session/CameraPosition.h"
#include "Session/HostCamera.h"

namespace Varn::Host
{
class GroundHeight;
class Window;

/// The user's flight: W/S forward and back, A/D sideways, E/Q up and down at a speed that follows
/// the height above the ground (the wheel scales it), the arrows or a drag with the left button to
/// turn and pitch. Also keeps the height of the ground under the camera, which the speed and the
/// viewer's status line go by.
class FlightControl
{
public:
    /// Moves the camera by the keys held, the drag and the wheel over the last `seconds`.
    void fly(const Window& window, double seconds, CameraPosition& position, CameraOrientation& orientation);

    /// Reads the ground under `position`. A tile that does not read leaves the height unknown
    /// (the last one known is kept for the status line, the speed goes by sea level).
    void followGround(GroundHeight& ground, const CameraPosition& position);

    /// True when the ground under the camera was read the last time.
    bool isGroundKnown() const { return groundKnown; }
    /// The height of the ground under the camera last read, metres.
    double getGroundHeight() const { return groundHeight; }

private:
    double speedFactor = 0.5; ///< the wheel's scale of the speed
    double groundHeight = 0;
    bool groundKnown = false;
};
} // namespace Varn::Host
