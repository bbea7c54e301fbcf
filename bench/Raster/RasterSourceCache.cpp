// Cost of the tile cache's operations as the number of tile records grows: find-or-create of an
// existing record, pin and unpin of a loaded tile, and eviction of the least recently used tile.
// Each runs at 10^4, 10^5 and 10^6 records, all loaded, with tiles taken in code order (second
// argument 0: neighbouring tiles, as a level's extent walks them, mostly in cache) and in random
// order (1: every step a cache miss once the tables outgrow the caches). Ordered maps keep every
// operation logarithmic: per-operation time should grow by a small step per tenfold of records,
// not tenfold.
// The reported time is per operation (per pin and unpin pair).

#include "Raster/RasterSource.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <mutex>
#include <random>
#include <vector>

namespace
{
using namespace Varn;

// A source of one level of 1024 x 1024 tiles of 16 posts; loads nothing.
class BenchmarkSource : public RasterSource
{
public:
    BenchmarkSource()
    {
        longitudePostsPerTile = latitudePostsPerTile = 16;
        levels.emplace_back(this, 0, GeodeticExtent(0, 0, 1024, 1024), 0.0f, 1024 * 16, 1024 * 16, 16, 16, 1.0 / 16,
                            1.0 / 16);
    }

    void requestTile(RasterTile* const&) override {}
    void allocateData(size_t size, ByteBuffer& data) override { data.assign(size, 0); }
    void releaseData(ByteBuffer& data) override { ByteBuffer().swap(data); }

    /// Creates `count` records and stores data into each (no texture, no CPU copy), in code
    /// order or in random order, so that all of them are loaded and in the recency order in that
    /// order. Returns the records in that order.
    std::vector<RasterTile*> fill(int64_t count, bool randomOrder)
    {
        std::vector<RasterTile*> records;
        records.reserve(size_t(count));
        for (int64_t i = 0; i < count; ++i) {
            records.push_back(getTile({0, int32_t(i % 1024), int32_t(i / 1024)}));
        }
        if (randomOrder) {
            std::shuffle(records.begin(), records.end(), std::mt19937_64(7));
        }
        for (RasterTile* tile : records) {
            store(tile);
        }
        return records;
    }

    void store(RasterTile* tile)
    {
        ByteBuffer bytes;
        storeTileData(tile, tile->generation.load(), bytes, NoHandle, Format::R32_FLOAT, 0);
    }

    size_t evictionCandidates() const { return lruList.size(); }
};

void FindOrCreate(benchmark::State& state)
{
    BenchmarkSource source;
    const std::vector<RasterTile*> records = source.fill(state.range(0), state.range(1) != 0);
    std::vector<RasterTileIdentifier> ids;
    for (const RasterTile* tile : records) {
        ids.push_back(tile->getIdentifier());
    }
    std::mutex& lock = source.getCacheLock();
    size_t next = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(lock);
        benchmark::DoNotOptimize(source.getTile(ids[next]));
        next = next + 1 == ids.size() ? 0 : next + 1;
    }
}

void PinUnpin(benchmark::State& state)
{
    BenchmarkSource source;
    const std::vector<RasterTile*> records = source.fill(state.range(0), state.range(1) != 0);
    std::mutex& lock = source.getCacheLock();
    size_t next = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(lock);
        RasterTile* tile = records[next];
        source.acquireTile(tile); // leaves the recency order
        source.releaseTile(tile); // re-enters it at the front
        next = next + 1 == records.size() ? 0 : next + 1;
    }
}

void Evict(benchmark::State& state)
{
    BenchmarkSource source;
    const std::vector<RasterTile*> records = source.fill(state.range(0), state.range(1) != 0);
    std::mutex& lock = source.getCacheLock();
    for (auto _ : state) {
        if (source.evictionCandidates() == 0) {
            // Stored again in the same order: eviction walks the order from its back.
            state.PauseTiming();
            for (RasterTile* tile : records) {
                source.store(tile);
            }
            state.ResumeTiming();
        }
        std::lock_guard<std::mutex> guard(lock);
        source.evictLeastRecentlyUsed();
    }
}

void recordCounts(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"records", "random"});
    for (int64_t random : {0, 1}) {
        for (int64_t records : {10'000, 100'000, 1'000'000}) {
            benchmark->Args({records, random});
        }
    }
}

BENCHMARK(FindOrCreate)->Apply(recordCounts);
BENCHMARK(PinUnpin)->Apply(recordCounts);
BENCHMARK(Evict)->Apply(recordCounts);
} // namespace
