#pragma once

#include "Loading/SourceSet.h"
#include "Session/CameraPosition.h"

#include <cstdint>
#include <ostream>
#include <vector>

namespace Varn::Host
{
/// A camera under the ground sees the terrain from below, which neither the levels nor a picture
/// show: the run is still made, with a warning on `progress` saying why it looks wrong.
/// `heightScale` multiplies the ground's heights as the terrain draws them.
void warnIfBelowGround(const CameraPosition& camera, const TileSource& elevation, double heightScale,
                       std::ostream& progress);

/// The warnings opening the sources gave (imagery that does not overlap the elevation).
void printSourceWarnings(const SourceSet& sources, std::ostream& progress);

/// Warns once per source whose texture memory reached its budget in a run that did not settle:
/// the view needs more tiles than the budget holds.
void warnIfBudgetBelowView(const SourceSet& sources, const std::vector<uint64_t>& peakSourceBytes, bool settled,
                           std::ostream& progress);
} // namespace Varn::Host
