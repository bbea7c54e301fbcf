#include "OceanAnimation.h"

#include "Common/HostError.h"

#include <cmath>
#include <cstdlib>

namespace Varn::Host
{
OceanAnimation::OceanAnimation() : clock(std::make_shared<ManualClock>(0.0))
{
    Clock::setCurrent(clock);
}

OceanAnimation::~OceanAnimation()
{
    Clock::setCurrent(nullptr);
}

void OceanAnimation::parseWind(const std::string& text, double& speed, double& direction)
{
    const size_t comma = text.find(',');
    auto number = [](const std::string& part, double& value) {
        char* end = nullptr;
        value = std::strtod(part.c_str(), &end);
        return !part.empty() && end == part.c_str() + part.size() && std::isfinite(value);
    };
    if (comma == std::string::npos || !number(text.substr(0, comma), speed) ||
        !number(text.substr(comma + 1), direction) || speed < 0.5 || speed > 60) {
        throw HostError("--wind takes SPEED,DIRECTION: metres per second (0.5 to 60) and degrees clockwise from "
                        "north that the wind blows from, not \"" +
                        text + "\"");
    }
}

OceanOptions OceanAnimation::optionsForWind(double speed, double direction)
{
    OceanOptions options;
    options.peakPeriod = static_cast<float>(2.0 * M_PI * speed / (PeakFrequencyFactor * Gravity));
    // The patch follows the waves: PatchWavelengths peak wavelengths, as the default 500 m are
    // for the default 6 s. A fixed patch would hold only two of a strong wind's long waves, and
    // so few wave vectors near the peak that the drawn sea's height strays from the spectrum's
    // (12 % low at 15 m/s on 450 m). The module's patch is the power-of-two multiple of the
    // peak wavelength nearest the request, so the request sits between two of them.
    const double wavelength = Gravity * double(options.peakPeriod) * double(options.peakPeriod) / (2.0 * M_PI);
    options.patchSize = static_cast<float>(PatchWavelengths * wavelength);
    // The waves run towards the azimuth opposite the wind's origin; the ocean effect takes that
    // direction in radians from east towards north.
    const double towards = direction + 180.0;
    double radians = (90.0 - towards) * M_PI / 180.0;
    radians -= 2.0 * M_PI * std::floor(radians / (2.0 * M_PI));
    options.waveDirection = static_cast<float>(radians);
    return options;
}
} // namespace Varn::Host
