#pragma once

#include <memory>

namespace Varn
{
class RasterSource;

/// A terrain's hold on one raster source: it keeps the source alive while the terrain uses it.
/// The source is shared with the module-wide registry and with every other terrain using it.
class RasterSourceSubscription
{
public:
    /// Takes the reference to `source`; the subscription must not have a source yet.
    void setup(std::shared_ptr<RasterSource> source);

    /// Drops the reference, which may destroy the source. Owners call it before destruction.
    void reset();

    /// True while the subscription holds a source.
    bool hasSource() const { return rasterSource != nullptr; }

    /// The subscribed source; empty when none is set.
    std::shared_ptr<RasterSource> rasterSource;
};
} // namespace Varn
