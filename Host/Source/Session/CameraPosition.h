#pragma once

namespace Varn::Host
{
/// Where the camera of `varn-terrain levels` looks down from.
struct CameraPosition
{
    double longitude = 0; ///< degrees
    double latitude = 0;  ///< degrees
    double height = 0;    ///< metres above sea level
};
} // namespace Varn::Host
