#pragma once

#include <Varn/RasterLevel.h>
#include <atomic>
#include <cstdint>

namespace Varn
{
struct RasterTileData;

/// The cache record of one tile. Its address is stable from creation until the cache is purged
/// or the source destroyed, so users keep plain pointers to it across eviction and reload.
struct RasterTile
{
    /// A load has been requested and has not completed.
    static constexpr int32_t Requested = 1;
    /// The tile lies outside its level's whole-tile grid; it shows the source's placeholder.
    static constexpr int32_t OutsideGrid = 2;
    /// The tile was invalidated: its data, if any, is stale until newer data is stored.
    static constexpr int32_t Invalidated = 4;
    /// The source refused the tile's last load (the host declined it, or its texels could not be
    /// used); no data will come until the tile is invalidated or loads again. Queries settle on it
    /// instead of waiting.
    static constexpr int32_t Refused = 8;

    uint64_t code = 0; ///< the record's key in the cache
    int32_t level = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t x0 = 0;                 ///< first post column, level indices
    int32_t y0 = 0;                 ///< first post row
    int32_t x1 = 0;                 ///< last post column, clipped to the level
    int32_t y1 = 0;                 ///< last post row, clipped to the level
    RasterTileData* data = nullptr; ///< null until data arrives and after eviction; cache lock

    /// Advanced by one on every invalidation; loads remember it to recognise stale completions.
    std::atomic<uint64_t> generation{1};
    /// Pin count: a pinned tile is never evicted.
    std::atomic<int32_t> usage{0};
    /// Requested, OutsideGrid and Invalidated; changed only by atomic or and and.
    std::atomic<int32_t> flags{0};

    RasterTileIdentifier getIdentifier() const { return {level, x, y}; }
    bool hasFlags(int32_t mask) const { return (flags.load(std::memory_order_acquire) & mask) != 0; }
    void setFlags(int32_t mask) { flags.fetch_or(mask, std::memory_order_acq_rel); }
    void clearFlags(int32_t mask) { flags.fetch_and(~mask, std::memory_order_acq_rel); }
};
} // namespace Varn
