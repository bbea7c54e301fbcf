#pragma once

namespace Varn::Host
{
/// `longitude` moved by whole turns of 360 degrees into the span [west, east] of a terrain, so that
/// a point at -179.5 finds a raster that spans 179 to 181 degrees as 180.5 does. When no turn
/// brings it inside, the turn that brings it nearest the span's middle. A value that is not finite
/// comes back as it is.
double intoLongitudeSpan(double longitude, double west, double east);
} // namespace Varn::Host
