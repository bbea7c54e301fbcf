#pragma once

#include "TileSource.h"

#include <optional>

namespace Varn::Host
{
/// The ground under a point of an elevation source: the height of the finest level's post nearest
/// to it, read through a reader of the source's own. Empty when the point lies outside the source
/// or its post is no-data. For warnings, not for rendering: it reads a whole tile.
std::optional<double> groundHeightAt(const TileSource& elevation, double longitude, double latitude);
} // namespace Varn::Host
