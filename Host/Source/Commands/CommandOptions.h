#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Varn::Host
{
/// Reads the whole of `text` as a finite number in range; false for an empty text, trailing
/// characters, infinities, NaN, and values beyond what a double holds (over- or underflow).
bool parseNumber(const std::string& text, double& value);

/// The view options that `render`, `pick` and `view` share.
struct ViewOptionValues
{
    uint64_t clipmapSize = 0;
    size_t imageryLayers = 0; ///< imagery rasters given
    double fieldOfView = 0;   ///< degrees
    double heading = 0;       ///< degrees
    double pitch = 0;         ///< degrees
    int centerMode = 0;
    std::optional<double> heightScale; ///< for the commands that take one
};

/// Throws HostError, naming the option, for the first of the shared view options that is out of
/// range: the clipmap size, the imagery layer count, the field of view, the height scale, the
/// pitch and heading, the centre mode.
void checkViewOptions(const ViewOptionValues& values);

/// checkViewOptions on the options of a command (`render`, `pick`, `view`): the height scale is
/// checked where the command has one.
template <typename CommandOptions> void checkCommandViewOptions(const CommandOptions& options)
{
    ViewOptionValues values;
    values.clipmapSize = options.clipmapSize;
    values.imageryLayers = options.sources.imageryPaths.size();
    values.fieldOfView = options.fieldOfView;
    values.heading = options.heading;
    values.pitch = options.pitch;
    values.centerMode = options.centerMode;
    if constexpr (requires { options.heightScale; })
        values.heightScale = options.heightScale;
    checkViewOptions(values);
}
} // namespace Varn::Host
