#pragma once

#include "Rasters/TileSource.h"

#include <Varn/Terrain.h>
#include <memory>

namespace Varn::Host
{
/// One tile request of the module, as the loader pool queues it.
struct TileRequest
{
    TileLoadClosure* closure = nullptr;      ///< the module's; handed back to tileLoaded exactly once
    TileLoadedFunction tileLoaded = nullptr; ///< the module's completion function
    int32_t level = 0;
    int32_t x = 0;
    int32_t y = 0;
    /// Kept alive while the request waits or is read, even if the source is unregistered meanwhile.
    std::shared_ptr<const TileSource> source;
};
} // namespace Varn::Host
