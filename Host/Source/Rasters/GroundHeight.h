#pragma once

#include "TileData.h"
#include "TileReader.h"
#include "TileSource.h"

#include <memory>
#include <optional>

namespace Varn::Host
{
/// The ground under points of an elevation source: the height of the finest level's post nearest
/// to a point, read through a reader of the source's own. The last tile read is kept, so that a
/// caller asking about nearby points (the viewer, every frame) reads a tile only when the points
/// move onto another one. For the status line and warnings, not for rendering.
class GroundHeight
{
public:
    explicit GroundHeight(const TileSource& elevationSource);
    ~GroundHeight();
    GroundHeight(const GroundHeight&) = delete;
    GroundHeight& operator=(const GroundHeight&) = delete;

    /// The height under a point; empty when the point lies outside the source, its post is
    /// no-data or not finite, or the source is not an elevation source. A failed read throws the
    /// reader's error; its tile then counts as one without data until the points leave it.
    std::optional<double> at(double longitude, double latitude);

private:
    const TileSource& elevation;
    std::unique_ptr<TileReader> reader;
    TileData tile;
    int loadedX = -1;
    int loadedY = -1;
};

/// The ground under one point (GroundHeight::at with a reader made for it).
std::optional<double> groundHeightAt(const TileSource& elevation, double longitude, double latitude);
} // namespace Varn::Host
