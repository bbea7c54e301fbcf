// Throughput of the OpenGL device: texture uploads of elevation tiles against a plain copy of
// the same bytes, and indexed draws as the terrain issues them.
#include <Varn/Rendering/OpenGLDevice.h>
#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace
{
using namespace Varn;

constexpr int TileSize = 256;
constexpr size_t TileBytes = TileSize * TileSize * sizeof(float);

IGraphicsDevice* getDevice()
{
    static std::unique_ptr<IGraphicsDevice> device = [] {
        OpenGLDeviceOptions options;
        options.effectFolders.push_back((std::filesystem::path(VARN_BENCH_DIR) / "effects").string());
        return createOpenGLDevice(options);
    }();
    return device.get();
}

const std::vector<float>& getTile()
{
    static std::vector<float> tile = [] {
        std::vector<float> values(TileSize * TileSize);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(i % 4093) * 0.25f;
        return values;
    }();
    return tile;
}

// One 256 x 256 float tile made into a texture and released again, as a loader thread does.
void textureUpload(benchmark::State& state)
{
    IGraphicsDevice* device = getDevice();
    if (!device) {
        state.SkipWithError("no OpenGL 4.5 context");
        return;
    }
    const std::vector<float>& tile = getTile();
    device->beginResourceUpload();
    for (auto _ : state) {
        TextureHandle texture =
            device->getTextures()->loadTexture(tile.data(), TileSize, TileSize, Format::R32_FLOAT, 0);
        benchmark::DoNotOptimize(texture);
        device->getTextures()->releaseTexture(texture);
    }
    device->endResourceUpload();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TileBytes));
}
BENCHMARK(textureUpload)->Name("TextureUpload/256x256xR32F")->UseRealTime();
BENCHMARK(textureUpload)->Name("TextureUpload/256x256xR32F/loaders")->Threads(8)->UseRealTime();

// The same bytes copied in memory: what an upload costs at least.
void tileCopy(benchmark::State& state)
{
    const std::vector<float>& tile = getTile();
    std::vector<float> destination(tile.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), tile.data(), TileBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TileBytes));
}
BENCHMARK(tileCopy)->Name("Memcpy/256x256xR32F")->UseRealTime();
BENCHMARK(tileCopy)->Name("Memcpy/256x256xR32F/loaders")->Threads(8)->UseRealTime();

// A grid mesh of cells x cells, as the clipmap geometry builds its blocks.
struct Mesh
{
    VertexBufferHandle vertices = InvalidHandle;
    IndexBufferHandle indices = InvalidHandle;
};

Mesh buildGrid(IBuffers& buffers, const VertexFormat& format, int cells)
{
    std::vector<float> positions;
    for (int y = 0; y <= cells; ++y) {
        for (int x = 0; x <= cells; ++x)
            positions.insert(positions.end(), {float(x), float(y)});
    }
    std::vector<uint16_t> indices;
    for (int y = 0; y < cells; ++y) {
        for (int x = 0; x < cells; ++x) {
            auto h = static_cast<uint16_t>(y * (cells + 1) + x);
            auto up = static_cast<uint16_t>(h + cells + 1);
            indices.insert(indices.end(), {h, uint16_t(h + 1), uint16_t(up + 1), h, uint16_t(up + 1), up});
        }
    }
    Mesh mesh;
    mesh.vertices = buffers.loadVertexBuffer(positions.data(), static_cast<uint32_t>(positions.size() / 2), format);
    mesh.indices = buffers.loadIndexBuffer(indices.data(), static_cast<uint32_t>(indices.size()), 2);
    return mesh;
}

// Per draw, as the terrain draws a block: an 8-byte write-discard constant buffer, the mesh's
// buffers, drawIndexed of the whole index buffer. Batches of 64 draws end in a read-back so that
// the rendering itself is counted, not only the queueing.
void blockDraws(benchmark::State& state)
{
    IGraphicsDevice* device = getDevice();
    if (!device) {
        state.SkipWithError("no OpenGL 4.5 context");
        return;
    }
    const int cells = static_cast<int>(state.range(0));
    const bool writePatch = state.range(1) != 0;
    IContext& context = *device->getImmediateContext();
    IBuffers& buffers = *device->getBuffers();
    VertexFormat format;
    format.add(VertexSemantic::Position, Format::R32G32_FLOAT, 0);
    Mesh mesh = buildGrid(buffers, format, cells);
    EffectHandle effect = device->getEffects()->loadEffect("BlockVS.glsl", "BlockPS.glsl", {}, 0);
    InputLayoutHandle layout = buffers.loadInputLayout(&format, 1, effect);
    BufferHandle patch = buffers.loadBuffer(nullptr, 8, UsageDynamic, AccessWrite, BindConstantBuffer, 0);
    ConstantBufferBindingHandle binding = device->getEffects()->getConstantBufferBinding(effect, "PatchParameters");
    TextureHandle texture =
        device->getTextures()->loadTexture(nullptr, 256, 256, Format::R32_FLOAT, TextureRenderTarget);
    RenderTargetHandle target = device->getRenderTargets()->createRenderTarget(texture);
    BufferHandle readBack = buffers.loadBuffer(nullptr, 4, UsageStaging, AccessRead, BindNone, 0);
    if (!HandleIsValid(effect) || !HandleIsValid(target)) {
        state.SkipWithError("the benchmark's effect or target could not be made");
        return;
    }
    context.setRenderTargets(target, NoHandle);
    context.setViewport(0, 0, 256, 256);
    context.setEffect(effect);
    context.setInputLayout(layout);
    context.setConstantBuffer(binding, patch, 0, 0);
    const uint32_t stride = 8;
    int64_t draws = 0;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i, ++draws) {
            if (writePatch) {
                auto* offset = static_cast<float*>(context.map(patch, MapWriteDiscard, nullptr));
                if (offset) {
                    offset[0] = static_cast<float>((i % 4) * 64);
                    offset[1] = static_cast<float>((i / 4 % 4) * 64);
                }
                context.unmap(patch);
            }
            context.setVertexBuffers(&mesh.vertices, 1, &stride, nullptr);
            context.setIndexBuffer(mesh.indices, 2, 0);
            context.drawIndexed(PrimitiveTriangleList, 0, 0, 0);
        }
        context.copyToBuffer(readBack, 0, 0, 1, 1, 0);
        benchmark::DoNotOptimize(context.map(readBack, MapRead, nullptr));
        context.unmap(readBack);
    }
    state.SetItemsProcessed(draws);
    context.resetState();
    buffers.releaseBuffer(readBack);
    device->getRenderTargets()->releaseRenderTarget(target);
    device->getTextures()->releaseTexture(texture);
    buffers.releaseBuffer(patch);
    buffers.releaseInputLayout(layout);
    device->getEffects()->releaseEffect(effect);
    buffers.releaseVertexBuffer(mesh.vertices);
    buffers.releaseIndexBuffer(mesh.indices);
}
// One cell (call overhead) and the 63 x 63 cells of a block of the default 255-post clipmap.
BENCHMARK(blockDraws)
    ->Name("DrawIndexed")
    ->ArgNames({"cells", "patchWrite"})
    ->ArgsProduct({{1, 63}, {1, 0}})
    ->UseRealTime();
} // namespace
