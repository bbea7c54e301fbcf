/*
 * Turns the keys, drag and wheel of one frame into a new camera position and orientation. Rotation
 * is applied first, so the movement already follows the new heading, while the pitch has no
 * influence on it. The speed uses the ground height that followGround stored, which must be
 * refreshed between calls to stay current.
 */
#include "FlightControl.h"

#include "GroundQuery.h"
#include "Window.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Varn::Host
{
namespace
{
constexpr double TurnDegreesPerSecond = 60.0;
constexpr double DragDegreesPerPixel = 0.2;
constexpr double MinimumSpeed = 20.0; // metres per second near the ground

double wrapDegrees(double value)
{
    // fmod keeps the sign of its input, so -10 stays -10 and needs the added turn to become 350.
    value = std::fmod(value, 360.0);
    return value < 0 ? value + 360.0 : value;
}
} // namespace

void FlightControl::fly(const Window& window, double seconds, CameraPosition& position, CameraOrientation& orientation)
{
    const double ground = groundKnown ? groundHeight : 0.0;
    // Steps multiply: a wheel value of 3 scales the speed by about 1.95, and -3 takes that back.
    speedFactor *= std::pow(1.25, window.wheel());
    speedFactor = std::clamp(speedFactor, 1e-3, 1e3);
    auto axis = [&](Window::Key plus, Window::Key minus) {
        return (window.isHeld(plus) ? 1.0 : 0.0) - (window.isHeld(minus) ? 1.0 : 0.0);
    };
    orientation.heading =
        wrapDegrees(orientation.heading + window.dragX() * DragDegreesPerPixel +
                    axis(Window::Key::TurnRight, Window::Key::TurnLeft) * TurnDegreesPerSecond * seconds);
    orientation.pitch =
        std::clamp(orientation.pitch - window.dragY() * DragDegreesPerPixel +
                       axis(Window::Key::TurnUp, Window::Key::TurnDown) * TurnDegreesPerSecond * seconds,
                   -90.0, 90.0);
    // With the initial factor 0.5, 1000 m above ground gives 500 m/s; the floor of 20 keeps the
    // camera moving at ground level.
    const double speed = std::max(MinimumSpeed, std::abs(position.height - ground)) * speedFactor;
    const double forward = axis(Window::Key::Forward, Window::Key::Back) * speed * seconds;
    const double sideways = axis(Window::Key::Right, Window::Key::Left) * speed * seconds;
    const double up = axis(Window::Key::Up, Window::Key::Down) * speed * seconds;
    const double heading = orientation.heading * M_PI / 180.0;
    const double east = forward * std::sin(heading) + sideways * std::cos(heading);
    const double north = forward * std::cos(heading) - sideways * std::sin(heading);
    // Stopping at 89 degrees keeps the cosine that divides the eastward step away from zero.
    position.latitude = std::clamp(position.latitude + north / HostCamera::MetresPerDegree, -89.0, 89.0);
    position.longitude += east / (HostCamera::MetresPerDegree * std::cos(position.latitude * M_PI / 180.0));
    position.height += up;
}

void FlightControl::followGround(const GroundQuery& ground)
{
    const std::optional<double> height = ground.get();
    groundKnown = height.has_value();
    groundHeight = height.value_or(groundHeight);
}
} // namespace Varn::Host
