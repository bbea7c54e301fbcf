// Tile textures made by loader threads as the module's completions make them on the OpenGL
// device: each tile in an upload bracket of its own (beginResourceUpload, loadTexture of a
// 256 x 256 float tile on the thread's shared context, which waits on a fence for the upload,
// endResourceUpload), on 1, 2, 4 and 8 loader threads while the render thread waits.
//  - LoaderUpload/Create:  the render thread releases the batch's textures between batches, as
//                          it does for evicted tiles;
//  - LoaderUpload/Release: each loader also releases its texture inside its bracket (a deletion
//                          on its shared context).
// Each iteration is a batch of 64 tiles split evenly over the threads; the time is the batch's
// wall time. Tiles per second across the thread counts show how far loader uploads scale.

#include <Varn/Rendering/OpenGLDevice.h>
#include <barrier>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using namespace Varn;

constexpr int TileSide = 256;
constexpr int Batch = 64;

IGraphicsDevice* getDevice()
{
    static std::unique_ptr<IGraphicsDevice> device = createOpenGLDevice(OpenGLDeviceOptions());
    return device.get();
}

void loaderUpload(benchmark::State& state, bool releaseOnLoader)
{
    IGraphicsDevice* device = getDevice();
    if (!device) {
        state.SkipWithError("no OpenGL 4.5 context");
        return;
    }
    const int threadCount = int(state.range(0));
    std::vector<float> tile(size_t(TileSide) * TileSide);
    for (size_t i = 0; i < tile.size(); ++i)
        tile[i] = float(i % 4093) * 0.25f;
    std::vector<TextureHandle> made(Batch, InvalidHandle);
    std::barrier<> start(threadCount + 1);
    std::barrier<> finish(threadCount + 1);
    bool stopping = false;
    std::vector<std::thread> loaders;
    for (int t = 0; t < threadCount; ++t) {
        loaders.emplace_back([&, t] {
            ITextures& textures = *device->getTextures();
            for (;;) {
                start.arrive_and_wait();
                if (stopping)
                    return;
                for (int item = t; item < Batch; item += threadCount) {
                    device->beginResourceUpload();
                    TextureHandle texture = textures.loadTexture(tile.data(), TileSide, TileSide, Format::R32_FLOAT, 0);
                    if (releaseOnLoader) {
                        textures.releaseTexture(texture);
                        texture = InvalidHandle;
                    }
                    device->endResourceUpload();
                    made[size_t(item)] = texture;
                }
                finish.arrive_and_wait();
            }
        });
    }
    ITextures& textures = *device->getTextures();
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        start.arrive_and_wait();
        finish.arrive_and_wait();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        for (TextureHandle& texture : made) {
            if (HandleIsValid(texture))
                textures.releaseTexture(texture);
            texture = InvalidHandle;
        }
    }
    stopping = true;
    start.arrive_and_wait();
    for (std::thread& loader : loaders)
        loader.join();
    state.SetItemsProcessed(state.iterations() * Batch);
    state.SetBytesProcessed(state.iterations() * Batch * int64_t(tile.size() * sizeof(float)));
}

void threadCounts(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
}
} // namespace

BENCHMARK_CAPTURE(loaderUpload, create, false)->Name("LoaderUpload/Create")->Apply(threadCounts);
BENCHMARK_CAPTURE(loaderUpload, release, true)->Name("LoaderUpload/Release")->Apply(threadCounts);
