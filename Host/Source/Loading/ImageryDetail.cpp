#include "ImageryDetail.h"

#include "Common/HostError.h"

#include <Varn/Rendering/Format.h>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Varn::Host
{
namespace
{
// The sides of imagery level j's texture at `detail`, as the module sizes it: the coarsest imagery
// level at least as fine as elevation level j's spacing / detail on both axes (else the finest),
// over elevation level j's ground of `clipmapSize` posts, rounded up.
struct LevelSides
{
    uint64_t width = 0, height = 0;
};

std::vector<LevelSides> levelSides(const TilePyramid& elevation, const TilePyramid& imagery, uint64_t clipmapSize,
                                   int detail)
{
    std::vector<LevelSides> sides;
    if (imagery.getLevelCount() == 0) {
        return sides;
    }
    for (const PyramidLevel& dem : elevation.getLevels()) {
        const double wantedLongitude = dem.postDeltaLongitude / detail;
        const double wantedLatitude = dem.postDeltaLatitude / detail;
        const PyramidLevel* match = &imagery.getLevel(imagery.getLevelCount() - 1);
        for (const PyramidLevel& level : imagery.getLevels()) {
            if (level.postDeltaLongitude <= wantedLongitude && level.postDeltaLatitude <= wantedLatitude) {
                match = &level;
                break;
            }
        }
        sides.push_back({uint64_t(std::ceil(dem.postDeltaLongitude * double(clipmapSize) / match->postDeltaLongitude)),
                         uint64_t(std::ceil(dem.postDeltaLatitude * double(clipmapSize) / match->postDeltaLatitude))});
    }
    return sides;
}

uint64_t largestSide(const std::vector<LevelSides>& sides)
{
    uint64_t largest = 0;
    for (const LevelSides& side : sides) {
        largest = std::max({largest, side.width, side.height});
    }
    return largest;
}

// Bytes a layer holds: its level textures and the tiles that cover them, each level's sides in
// tiles plus one for the edges that straddle tile borders. The tiles of all levels are held at
// once while the camera stays, so they must fit the layer's budget, or the cache would evict
// tiles that the next frame asks for again.
uint64_t layerBytes(const TileSource& imagery, const std::vector<LevelSides>& sides)
{
    const RasterSourceDescriptor& descriptor = imagery.getDescriptor();
    const uint64_t texelBytes = std::max<uint64_t>(1, getBpp(static_cast<Format>(descriptor.format)));
    const uint64_t tileColumns = uint64_t(std::max(1, descriptor.longitudePostsPerTile));
    const uint64_t tileRows = uint64_t(std::max(1, descriptor.latitudePostsPerTile));
    uint64_t bytes = 0;
    for (const LevelSides& side : sides) {
        const uint64_t tiles =
            ((side.width + tileColumns - 1) / tileColumns + 1) * ((side.height + tileRows - 1) / tileRows + 1);
        bytes += (side.width * side.height + tiles * tileColumns * tileRows) * texelBytes;
    }
    return bytes;
}
} // namespace

bool ImageryDetail::isValidDetail(int detail)
{
    return detail >= 1 && detail <= MaxDetail && (detail & (detail - 1)) == 0;
}

ImageryDetailChoice ImageryDetail::choose(const TileSource& elevation, const TileSource& imagery, uint64_t clipmapSize,
                                          int largestTexture, int requested)
{
    ImageryDetailChoice choice;
    const TilePyramid& demLevels = elevation.getPyramid();
    const TilePyramid& imageryLevels = imagery.getPyramid();
    if (demLevels.getLevelCount() > 0 && imageryLevels.getLevelCount() > 0) {
        const PyramidLevel& dem = demLevels.getLevel(demLevels.getLevelCount() - 1);
        const PyramidLevel& finest = imageryLevels.getLevel(imageryLevels.getLevelCount() - 1);
        // The smaller of the two axes: a detail beyond it on one axis finds no imagery level fine
        // enough there, and the module then takes the finest level at textures larger than needed.
        choice.ownDetail = std::min(dem.postDeltaLongitude / finest.postDeltaLongitude,
                                    dem.postDeltaLatitude / finest.postDeltaLatitude);
    }
    const auto sidesAt = [&](int detail) {
        return levelSides(elevation.getPyramid(), imagery.getPyramid(), clipmapSize, detail);
    };
    const auto fitsTexture = [&](int detail) {
        return largestTexture <= 0 || largestSide(sidesAt(detail)) <= uint64_t(largestTexture);
    };
    // A chosen detail also keeps the level textures within ChosenTextureSide, the module's own cap
    // on imagery base levels: every texel of a level is written again as the camera crosses it.
    const auto fitsChosen = [&](int detail) {
        return fitsTexture(detail) && largestSide(sidesAt(detail)) <= uint64_t(ChosenTextureSide);
    };
    if (requested > 0) {
        if (!fitsTexture(requested)) {
            throw HostError("--imagery-detail " + std::to_string(requested) + " needs level textures of " +
                            std::to_string(largestSide(sidesAt(requested))) +
                            " texels a side; the device's largest is " + std::to_string(largestTexture));
        }
        choice.detail = requested;
        choice.limitedBy = "--imagery-detail";
        return choice;
    }
    choice.detail = 1;
    choice.limitedBy = "own detail";
    // A ratio within a hair of a power of two (spacings that are not exact in binary) counts as it.
    while (choice.detail * 2 <= MaxDetail && double(choice.detail * 2) <= choice.ownDetail * (1.0 + 1e-6)) {
        const int next = choice.detail * 2;
        if (!fitsChosen(next)) {
            choice.limitedBy = "largest texture";
            break;
        }
        if (layerBytes(imagery, sidesAt(next)) > imagery.getDescriptor().memoryBudget) {
            choice.limitedBy = "memory budget";
            break;
        }
        choice.detail = next;
    }
    return choice;
}

std::string ImageryDetail::describe(const std::vector<ImageryDetailChoice>& choices)
{
    std::string text;
    for (size_t layer = 0; layer < choices.size(); ++layer) {
        char line[160];
        std::snprintf(line, sizeof(line), "imagery %zu: detail %d (own detail %.3g, limited by %s)\n", layer,
                      choices[layer].detail, choices[layer].ownDetail, choices[layer].limitedBy.c_str());
        text += line;
    }
    return text;
}

nlohmann::ordered_json ImageryDetail::toJson(const std::vector<ImageryDetailChoice>& choices)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (size_t layer = 0; layer < choices.size(); ++layer) {
        list.push_back({{"layer", layer},
                        {"detail", choices[layer].detail},
                        {"ownDetail", choices[layer].ownDetail},
                        {"limitedBy", choices[layer].limitedBy}});
    }
    return list;
}
} // namespace Varn::Host
