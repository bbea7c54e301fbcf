/*
 * Writes advisory lines to a progress stream about a camera under the ground, about notes
 * collected with the sources, and about memory budgets too small for the view. The functions share
 * no state and return nothing, so a caller cannot tell whether a warning was printed. When its
 * condition does not hold, each one prints nothing.
 */
#include "ViewWarnings.h"

#include "Rasters/GroundHeight.h"

#include <cstdio>
#include <exception>
#include <optional>

namespace Varn::Host
{
void warnIfBelowGround(const CameraPosition& camera, const TileSource& elevation, double heightScale,
                       std::ostream& progress)
{
    std::optional<double> ground;
    try {
        ground = groundHeightAt(elevation, camera.longitude, camera.latitude);
    } catch (const std::exception&) {
        return; // a read failure shows in the frames, with its cause
    }
    // No ground height means nothing to compare. The negated test also returns when either side is
    // NaN, and a camera exactly at ground level gets no warning. With ground 1500 m and scale 2, a
    // camera at 2500 m is below the drawn 3000 m and is warned about.
    if (!ground || !(camera.height < *ground * heightScale))
        return;
    char message[320];
    if (heightScale == 1.0) {
        std::snprintf(message, sizeof(message),
                      "varn-terrain: warning: the camera at %.6g m lies below the ground under it (%.6g m); give a "
                      "higher HEIGHT with --camera LON,LAT,HEIGHT\n",
                      camera.height, *ground);
    } else {
        // The scaled height comes first because it is what the camera was compared with; the
        // unscaled one follows in the brackets.
        std::snprintf(message, sizeof(message),
                      "varn-terrain: warning: the camera at %.6g m lies below the ground under it (%.6g m, %.6g m "
                      "with --height-scale %.6g); give a higher HEIGHT with --camera LON,LAT,HEIGHT\n",
                      camera.height, *ground * heightScale, *ground, heightScale);
    }
    progress << message;
}

void printSourceWarnings(const SourceSet& sources, std::ostream& progress)
{
    for (const std::string& warning : sources.warnings)
        progress << "varn-terrain: warning: " << warning << "\n";
}

void warnIfBudgetBelowView(const SourceSet& sources, const std::vector<uint64_t>& peakSourceBytes, bool settled,
                           std::ostream& progress)
{
    // A budget smaller than the active levels' tiles evicts tiles that are still needed, which are
    // then asked for again: the frames never settle, and the picture is drawn from coarser levels.
    if (settled)
        return;
    const std::vector<std::shared_ptr<TileSource>> all = sources.all();
    // Peaks are matched to sources by index, so the caller must fill them in the order of all();
    // entries without a partner are ignored.
    for (size_t i = 0; i < all.size() && i < peakSourceBytes.size(); ++i) {
        const uint64_t budget = all[i]->getDescriptor().memoryBudget;
        // A peak equal to the budget already counts as reached.
        if (peakSourceBytes[i] < budget)
            continue;
        char message[512];
        std::snprintf(message, sizeof(message),
                      "varn-terrain: warning: %s reached its memory budget of %.4g MiB before every tile of the view "
                      "arrived: the view needs more tiles than the budget holds, so they are loaded again and again "
                      "and the picture shows coarser levels (raise --memory-budget)\n",
                      all[i]->getName().c_str(), double(budget) / (1024.0 * 1024.0));
        progress << message;
    }
}
} // namespace Varn::Host
