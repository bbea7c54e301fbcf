#pragma once

#include <Varn/Rendering/Format.h>
#include <Varn/Rendering/Handles.h>
#include <atomic>
#include <cstdint>
#include <vector>

namespace Varn
{
/// A tile's CPU copy of its samples. allocateData sizes it exactly; releaseData leaves it empty
/// with no storage.
using ByteBuffer = std::vector<uint8_t>;

/// The data of a loaded tile, held by its source's cache from the first store until eviction,
/// purge or the source's destruction. Guarded by the cache lock, except `generation`.
struct RasterTileData
{
    ByteBuffer bytes; ///< CPU copy for queries; empty unless the source keeps one
    TextureHandle texture = InvalidHandle;
    Format format = Format::Unknown; ///< format of `bytes`, before any block compression
    uint64_t size = 0;               ///< bytes charged to the source's memory usage for `texture`
    int32_t width = 0;               ///< texels per row as delivered; edge tiles may be narrower
    int32_t height = 0;              ///< rows as delivered
    float minimum = 0;               ///< value range, when the host supplied one
    float maximum = 0;
    /// The tile generation this data was loaded for; compared without the cache lock.
    std::atomic<uint64_t> generation{0};
};
} // namespace Varn
