#pragma once

#include "Session/CameraPosition.h"
#include "Session/HostCamera.h"

namespace Varn::Host
{
class GroundQuery;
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

    /// Takes the ground the terrain last answered for the camera. Unknown ground (no answer yet,
    /// outside the elevation, no-data) keeps the last height known for the status line; the speed
    /// then goes by sea level.
    void followGround(const GroundQuery& ground);

    /// True when the ground under the camera was known the last time.
    bool isGroundKnown() const { return groundKnown; }
    /// The height of the ground under the camera last known, metres.
    double getGroundHeight() const { return groundHeight; }

private:
    double speedFactor = 0.5; ///< the wheel's scale of the speed
    double groundHeight = 0;
    bool groundKnown = false;
};
} // namespace Varn::Host
