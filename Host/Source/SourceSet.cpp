/*
 * Turns a command's options into opened tile sources. The settings shared by all sources are
 * checked first, so a bad value throws before anything is opened. The elevation source follows,
 * then the imagery in the order of its paths, and all() hands them out in that same order.
 */
#include "SourceSet.h"

#include "GdalRasterSource.h"
#include "HostError.h"
#include "ProceduralElevationSource.h"

namespace Varn::Host
{
SourceSet SourceSet::open(const SourceOptions& options)
{
    const SourceSettings& settings = options.settings;
    if (settings.tilePosts < 2 || settings.tilePosts > 4096) {
        throw HostError("the tile size must be between 2 and 4096 posts, not " + std::to_string(settings.tilePosts));
    }
    // Block compression works on 4 x 4 texels, so a tile side must divide evenly: 256 passes, 258
    // leaves 2 over and is refused.
    if (settings.compressImagery && settings.tilePosts % 4 != 0) {
        throw HostError("block-compressed imagery needs a tile size that is a multiple of 4, not " +
                        std::to_string(settings.tilePosts));
    }
    if (settings.memoryBudget == 0) {
        throw HostError("the memory budget must be at least 1 MiB");
    }
    SourceSet sources;
    if (options.elevationPath.empty()) {
        sources.elevation = ProceduralElevationSource::create(settings);
    } else {
        sources.elevation = GdalRasterSource::openElevation(options.elevationPath, settings);
    }
    for (const std::string& path : options.imageryPaths) {
        sources.imagery.push_back(GdalRasterSource::openImagery(path, settings));
    }
    return sources;
}

// The list shares ownership with the set, and imagery layer i stands at index i + 1.
std::vector<std::shared_ptr<TileSource>> SourceSet::all() const
{
    std::vector<std::shared_ptr<TileSource>> sources{elevation};
    sources.insert(sources.end(), imagery.begin(), imagery.end());
    return sources;
}
} // namespace Varn::Host
