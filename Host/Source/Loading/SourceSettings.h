#pragma once

#include <cstdint>

namespace Varn::Host
{
/// What the host's options decide about every source it opens.
struct SourceSettings
{
    int tilePosts = 256;                          ///< posts per tile side, all levels
    uint32_t memoryBudget = 256u * 1024u * 1024u; ///< texture bytes each source may hold before the module evicts
    bool compressImagery = false;                 ///< imagery tiles are block-compressed by the module
    double gdalCacheMiB = 0;                      ///< GDAL's block cache; 0: GDAL_CACHEMAX, else 64 MiB
    bool keepImageryCopies = false;               ///< imagery tiles keep a CPU copy, for colour queries
    int imageryDetail = 0; ///< imagery posts per elevation post, a power of two; 0: the host chooses per layer
};
} // namespace Varn::Host
