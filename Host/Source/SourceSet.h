#pragma once

#include "SourceSettings.h"
#include "TileSource.h"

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

    /// Opens every source the options name. Throws HostError with the first failure.
    static SourceSet open(const SourceOptions& options);

    /// Elevation first, then the imagery layers.
    std::vector<std::shared_ptr<TileSource>> all() const;
};
} // namespace Varn::Host
