#include "Raster/RasterSourceSubscription.h"

#include <cassert>
#include <utility>

namespace Varn
{
void RasterSourceSubscription::setup(std::shared_ptr<RasterSource> source)
{
    assert(!rasterSource && "Raster source already setup.");
    rasterSource = std::move(source);
}

void RasterSourceSubscription::reset()
{
    rasterSource.reset();
}
} // namespace Varn
