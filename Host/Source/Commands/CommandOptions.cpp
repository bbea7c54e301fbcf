#include "CommandOptions.h"

#include "Common/HostError.h"

#include <TerrainInspection.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace Varn::Host
{
bool parseNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

void checkViewOptions(const ViewOptionValues& values)
{
    if (!TerrainInspection::isClipmapSizeSupported(values.clipmapSize)) {
        throw HostError("--clipmap-size must be one less than a multiple of 4 (7, 11, ..., 255, ..., 1023), not " +
                        std::to_string(values.clipmapSize));
    }
    // The terrain effects bind at most four imagery layers.
    const size_t maxLayers = std::min<uint64_t>(4, TerrainInspection::getMaxImageryLayers());
    if (values.imageryLayers > maxLayers) {
        throw HostError("the terrain draws at most " + std::to_string(maxLayers) + " imagery layers, not " +
                        std::to_string(values.imageryLayers));
    }
    if (!(values.fieldOfView > 0 && values.fieldOfView < 180))
        throw HostError("--fov must lie between 0 and 180 degrees");
    if (values.heightScale && (!(*values.heightScale > 0) || !std::isfinite(*values.heightScale)))
        throw HostError("--height-scale must be a positive number");
    if (!(values.pitch >= -90 && values.pitch <= 90) || !std::isfinite(values.heading))
        throw HostError("--pitch must lie between -90 and 90 degrees and --heading must be a number");
    if (values.centerMode != 0 && values.centerMode != 2)
        throw HostError("--center-mode takes 0 (the ground nearest the camera) or 2 (below the camera)");
}
} // namespace Varn::Host
