#include "Longitudes.h"

#include <cmath>
#include <initializer_list>

namespace Varn::Host
{
double intoLongitudeSpan(double longitude, double west, double east)
{
    if (!std::isfinite(longitude) || !std::isfinite(west) || !std::isfinite(east))
        return longitude;
    if (longitude >= west && longitude <= east)
        return longitude; // untouched: a turn there and back would cost the last bits
    const double middle = 0.5 * (west + east);
    const double nearest = longitude + 360.0 * std::round((middle - longitude) / 360.0);
    // A span wider than a turn may hold the point one turn from the one nearest its middle.
    for (const double turned : {nearest, nearest - 360.0, nearest + 360.0}) {
        if (turned >= west && turned <= east)
            return turned;
    }
    return nearest;
}
} // namespace Varn::Host
