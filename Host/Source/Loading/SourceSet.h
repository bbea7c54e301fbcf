#pragma once

#include "Rasters/TileSource.h"
#include "SourceSettings.h"

#include <memory>
#include <string>
#include <vector>

namespace Varn::Host
{
/// The sources a command was asked for.
struct SourceOptions
{
    std::string elevationPath;             ///< empty: the built-in procedural terrain
    std::vector<std::string> imageryPaths; ///< in layer order
    SourceSettings settings;
};

/// The opened sources of one command: one elevation source and the imagery layers.
struct SourceSet
{
    std::shared_ptr<TileSource> elevation;
    std::vector<std::shared_ptr<TileSource>> imagery;
    /// What the user should know about the sources but need not fix (imagery beside the elevation).
    std::vector<std::string> warnings;
    /// The imagery detail the options asked for (SourceSettings::imageryDetail; 0: chosen per layer).
    int imageryDetail = 0;

    /// Opens every source the options name. Throws HostError with the first failure.
    static SourceSet open(const SourceOptions& options);

    /// True when the extents of two descriptors share ground (also 360 degrees of longitude apart).
    static bool overlaps(const RasterSourceDescriptor& a, const RasterSourceDescriptor& b);

    /// Elevation first, then the imagery layers.
    std::vector<std::shared_ptr<TileSource>> all() const;
};
} // namespace Varn::Host
