// Tile ingest through tileLoaded, as host loader threads drive it, on 1, 2, 4 and 8 threads:
//  - Ingest/Float:     256 x 256 R32_FLOAT elevation tiles of a source that keeps a CPU copy for
//                      queries (budget check and eviction, texture, copy, store, notices);
//  - Ingest/Rgba:      256 x 256 R8G8B8A8 imagery tiles of a source that block-compresses them;
//  - Bare/Memcpy:      memcpy of the same float tiles into buffers that rotate through as many
//                      tiles as the budget holds (as cold as the copies the source keeps);
//  - Bare/StbDxt:      stb_dxt alone on the same RGBA tiles, 4 x 4 blocks gathered as the module
//                      gathers them, into a buffer of each thread.
// Each iteration is a batch of 64 tiles split evenly over the threads; the time is the batch's
// wall time. Bytes per second count the host's texels (256 KiB per tile). The device creates
// textures for free (it hands out handles and records nothing), so what is measured is the
// module's own work; the steady state evicts one tile per upload (budget of 256 tiles).
// The module's overhead is the ratio Ingest/Float : Bare/Memcpy and Ingest/Rgba : Bare/StbDxt at
// the same thread count.

#include "Raster/BridgeRasterSource.h"
#include "Raster/RasterSourceRegistry.h"
#include "Raster/RasterSourceSubscription.h"
#include "support/RecordingDevice.h"
#include "support/TileHost.h"

#include <atomic>
#include <barrier>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stb/stb_dxt.h>
#include <thread>
#include <vector>

namespace
{
using namespace Varn;
using Testing::TileHost;
using Testing::TileRequest;
using Testing::TileTexels;

constexpr int TileSide = 256;
constexpr int Batch = 64;
constexpr size_t TileBytes = size_t(TileSide) * TileSide * 4;

// Textures cost nothing: handles from a counter, no call recorded, no lock.
class FreeTextureDevice final : public Testing::RecordingDevice
{
public:
    ITextures* getTextures() override { return this; }
    void beginResourceUpload() override {}
    void endResourceUpload() override {}
    TextureHandle loadTexture(const void*, int, int, Format, uint32_t) override { return ++nextTexture; }
    void releaseTexture(TextureHandle) override {}

private:
    std::atomic<TextureHandle> nextTexture{1u << 20};
};

// Loader threads that run one batch at a time, each taking every n-th item of it.
class LoaderPool
{
public:
    explicit LoaderPool(int loaderCount) : threadCount(loaderCount), start(loaderCount + 1), finish(loaderCount + 1)
    {
        for (int i = 0; i < threadCount; ++i) {
            threads.emplace_back([this, i] {
                for (;;) {
                    start.arrive_and_wait();
                    if (stopping) {
                        return;
                    }
                    for (int item = i; item < Batch; item += this->threadCount) {
                        work(item, i);
                    }
                    finish.arrive_and_wait();
                }
            });
        }
    }
    ~LoaderPool()
    {
        stopping = true;
        start.arrive_and_wait();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    // Runs `function` (item, thread) over one batch; returns its wall time in seconds.
    double run(std::function<void(int, int)> function)
    {
        work = std::move(function);
        const auto begin = std::chrono::steady_clock::now();
        start.arrive_and_wait();
        finish.arrive_and_wait();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }

private:
    int threadCount;
    std::barrier<> start;
    std::barrier<> finish;
    std::vector<std::thread> threads;
    std::function<void(int, int)> work;
    bool stopping = false;
};

// A source of 64 x 64 tiles of 256 posts at its finest level, fed by the test host, with one
// subscription as a terrain has.
struct IngestSource
{
    explicit IngestSource(uint32_t flags)
    {
        RasterSourceDescriptor descriptor = host.descriptor(1, 2, TileSide, 256 * TileBytes, flags);
        descriptor.east = descriptor.north = 128; // 32 x 32 tiles at level 0
        descriptor.tileWidth = descriptor.tileHeight = 4;
        source = BridgeRasterSource::create(descriptor);
        source->setDevice(&device);
        subscription.setup(source);
    }
    ~IngestSource()
    {
        subscription.reset();
        source.reset();
        RasterSourceRegistry::instance().releaseRetired();
    }

    // The updater's part between batches: requests the next tiles, whose data went long ago.
    std::vector<TileRequest> requestBatch()
    {
        {
            std::lock_guard<std::mutex> guard(source->getCacheLock());
            for (int i = 0; i < Batch; ++i, ++next) {
                RasterTile* tile = source->getTile({1, int(next % 64), int(next / 64 % 64)});
                tile->setFlags(RasterTile::Requested);
                source->requestTile(tile);
            }
        }
        return host.takeRequests();
    }

    // The terrain's part: notices taken, sources its completions retired let go of.
    void afterBatch()
    {
        subscription.takeNotifications(notices, 1u << 20);
        RasterSourceRegistry::instance().releaseRetired();
    }

    FreeTextureDevice device;
    TileHost host;
    std::shared_ptr<BridgeRasterSource> source;
    RasterSourceSubscription subscription;
    std::vector<TileNotification> notices;
    uint64_t next = 0;
};

TileTexels imageryTile()
{
    TileTexels texels = TileTexels::make(TileSide, TileSide, Format::R8G8B8A8_UNORM);
    for (size_t i = 0; i < texels.bytes.size(); ++i) {
        const size_t texel = i / 4;
        texels.bytes[i] = uint8_t((texel % TileSide) * (1 + i % 4) + (texel / TileSide) * 3);
    }
    return texels;
}

void report(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * Batch);
    state.SetBytesProcessed(state.iterations() * Batch * int64_t(TileBytes));
}

void ingest(benchmark::State& state, uint32_t flags, TileTexels texels)
{
    IngestSource ingestSource(flags);
    LoaderPool pool(int(state.range(0)));
    const RasterTileLoadData* data = texels.record();
    for (auto _ : state) {
        std::vector<TileRequest> requests = ingestSource.requestBatch();
        state.SetIterationTime(pool.run([&](int item, int) { requests[size_t(item)].complete(data); }));
        ingestSource.afterBatch();
    }
    report(state);
}

void IngestFloat(benchmark::State& state)
{
    ingest(state, SourceKeepTileData, TileTexels::make(TileSide, TileSide, Format::R32_FLOAT));
}

void IngestRgba(benchmark::State& state)
{
    ingest(state, SourceCompressTiles, imageryTile());
}

void BareMemcpy(benchmark::State& state)
{
    const TileTexels texels = TileTexels::make(TileSide, TileSide, Format::R32_FLOAT);
    // The destinations rotate through as many tiles as the ingest source's budget holds, so that
    // they are as cold as the copies the source keeps.
    std::vector<std::vector<uint8_t>> destinations(256, std::vector<uint8_t>(TileBytes));
    LoaderPool pool(int(state.range(0)));
    size_t next = 0;
    for (auto _ : state) {
        state.SetIterationTime(pool.run([&](int item, int) {
            std::memcpy(destinations[(next + size_t(item)) % destinations.size()].data(), texels.bytes.data(),
                        TileBytes);
            benchmark::ClobberMemory();
        }));
        next += Batch;
    }
    report(state);
}

void BareStbDxt(benchmark::State& state)
{
    const TileTexels texels = imageryTile();
    const int threads = int(state.range(0));
    std::vector<std::vector<uint8_t>> destinations(static_cast<size_t>(threads), std::vector<uint8_t>(TileBytes / 4));
    LoaderPool pool(threads);
    for (auto _ : state) {
        state.SetIterationTime(pool.run([&](int, int thread) {
            uint8_t* output = destinations[size_t(thread)].data();
            uint8_t block[64];
            const size_t rowBytes = TileSide * 4;
            for (int blockY = 0; blockY < TileSide / 4; ++blockY) {
                for (int blockX = 0; blockX < TileSide / 4; ++blockX, output += 16) {
                    const uint8_t* first = texels.bytes.data() + size_t(blockY) * 4 * rowBytes + size_t(blockX) * 16;
                    for (int row = 0; row < 4; ++row) {
                        std::memcpy(block + row * 16, first + row * rowBytes, 16);
                    }
                    stb_compress_dxt_block(output, block, 1, STB_DXT_NORMAL);
                }
            }
            benchmark::ClobberMemory();
        }));
    }
    report(state);
}

void threadCounts(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
}
} // namespace

BENCHMARK(IngestFloat)->Name("Ingest/Float")->Apply(threadCounts);
BENCHMARK(BareMemcpy)->Name("Bare/Memcpy")->Apply(threadCounts);
BENCHMARK(IngestRgba)->Name("Ingest/Rgba")->Apply(threadCounts);
BENCHMARK(BareStbDxt)->Name("Bare/StbDxt")->Apply(threadCounts);
