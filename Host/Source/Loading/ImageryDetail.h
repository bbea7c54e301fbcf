#pragma once

#include "Rasters/TileSource.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace Varn::Host
{
/// How finely the terrain shows one imagery layer: its `imageryResolution`, the imagery posts per
/// elevation post of every level, and why it is not finer.
struct ImageryDetailChoice
{
    int detail = 1;        ///< the power of two given to the terrain as the layer's imageryResolution
    double ownDetail = 1;  ///< the imagery's own detail: finest elevation spacing / finest imagery spacing
    std::string limitedBy; ///< "own detail", "largest texture", "memory budget" or "--imagery-detail"
};

/// Chooses each imagery layer's detail. By default the terrain would draw imagery level j at
/// elevation level j's spacing, so that imagery finer than its elevation model never shows; the
/// host asks for the largest power of two up to the imagery's own detail that the device's largest
/// texture and the layer's memory budget allow.
class ImageryDetail
{
public:
    /// Largest detail a user may ask for.
    static constexpr int MaxDetail = 64;
    /// Largest side of a level texture the host chooses on its own, in texels.
    static constexpr int ChosenTextureSide = 4096;

    /// The choice for `imagery` over `elevation` with level textures of `clipmapSize` posts.
    /// `largestTexture` (0: not known) bounds the side of a level texture as the module sizes it
    /// (about detail x clipmapSize texels; a chosen detail also ChosenTextureSide); the layer's
    /// memory budget bounds its level textures and the tiles that cover them. `requested` (0:
    /// choose) is the user's own power of two, taken as it stands unless the device cannot hold
    /// its textures (HostError).
    static ImageryDetailChoice choose(const TileSource& elevation, const TileSource& imagery, uint64_t clipmapSize,
                                      int largestTexture, int requested);

    /// True for 1, 2, 4, ... up to MaxDetail.
    static bool isValidDetail(int detail);

    /// One line per layer for people: "imagery 0: detail 8 (own detail 8.00, limited by own detail)".
    static std::string describe(const std::vector<ImageryDetailChoice>& choices);
    /// The choices as a JSON array, layer order: {"layer", "detail", "ownDetail", "limitedBy"}.
    static nlohmann::ordered_json toJson(const std::vector<ImageryDetailChoice>& choices);
};
} // namespace Varn::Host
