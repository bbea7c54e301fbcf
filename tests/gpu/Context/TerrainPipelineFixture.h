#pragma once

#include "Context/TerrainContext.h"
#include "gpu/OpenGLDeviceFixture.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace Varn::Testing
{
/// The host's side of tile loading for the pipeline tests: a few loader threads of its own that
/// answer the module's requests with synthetic posts. Elevation post (x, y) of level l holds
/// elevation(l, x, y); imagery posts hold colour(l, x, y). Tiles may be held back and released
/// later.
class SyntheticLoader
{
public:
    static constexpr uint64_t ElevationSource = 0x5e1e0001;
    static constexpr uint64_t ImagerySource = 0x5e1e0002;
    static constexpr int PostsPerTile = 16;

    explicit SyntheticLoader(int threads);
    ~SyntheticLoader();

    /// The loadTile callback of both descriptors; it queues the request for the loader threads.
    static bool loadTile(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x, int32_t y);

    /// The elevation of a post; noData where `missing` says so.
    float elevation(int level, int x, int y) const;
    /// The four bytes (red, green, blue, alpha) of an imagery post, as a little-endian word.
    static uint32_t colour(int level, int x, int y);

    /// Requests for elevation tiles for which this is true wait until released.
    void holdBack(std::function<bool(int level, int x, int y)> predicate);
    /// Answers the held-back requests for which `predicate` is true, and no longer holds those.
    void release(std::function<bool(int level, int x, int y)> predicate);
    /// Waits until every request not held back has been answered.
    void waitUntilIdle();
    /// Requests answered so far.
    uint64_t answered() const;

    /// Posts of elevation that hold no data; none by default.
    std::function<bool(int level, int x, int y)> missing;
    static constexpr float NoData = -1.0f;

private:
    struct Request
    {
        TileLoadClosure* closure;
        TileLoadedFunction tileLoaded;
        int32_t level, x, y;
    };
    void run();
    void answer(const Request& request);
    bool isHeld(const Request& request) const;

    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<Request> queue;
    std::vector<Request> held;
    std::function<bool(int, int, int)> holding;
    int busy = 0;
    uint64_t answers = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
};

/// Notes which texels of which level textures the updater and the upsampler draw on the frame's
/// context (both draw non-wrapping rectangles of texels). Forwards every call.
class CountingContext : public IContext
{
public:
    CountingContext(IContext& wrapped, const Terrain& counted) : inner(wrapped), terrain(counted) {}

    /// Texels (column, row) drawn into each render target since the last clear.
    std::map<RenderTargetHandle, std::set<std::pair<int, int>>> drawn;

    void beginScope(StringView name) override { inner.beginScope(name); }
    void endScope() override { inner.endScope(); }
    void setRenderTargets(RenderTargetHandle handle, DepthStencilTargetHandle depth) override
    {
        target = handle;
        inner.setRenderTargets(handle, depth);
    }
    void setViewport(float x, float y, float width, float height) override { inner.setViewport(x, y, width, height); }
    void clearRenderTarget(const float color[4]) override { inner.clearRenderTarget(color); }
    void clearDepth(float depth) override { inner.clearDepth(depth); }
    void setDepthStencilState(DepthStencilStateHandle state) override { inner.setDepthStencilState(state); }
    void setBlendState(BlendStateHandle state, uint32_t mask) override { inner.setBlendState(state, mask); }
    void setRasterizerState(RasterizerStateHandle state) override { inner.setRasterizerState(state); }
    void setEffect(EffectHandle handle) override
    {
        effect = handle;
        inner.setEffect(handle);
    }
    void setInputLayout(InputLayoutHandle layout) override { inner.setInputLayout(layout); }
    void setVertexBuffers(const VertexBufferHandle* buffers, uint32_t count, const uint32_t* strides,
                          const uint32_t* offsets) override
    {
        inner.setVertexBuffers(buffers, count, strides, offsets);
    }
    void setIndexBuffer(IndexBufferHandle buffer, uint32_t size, uint32_t offset) override
    {
        inner.setIndexBuffer(buffer, size, offset);
    }
    void setConstantBuffer(ConstantBufferBindingHandle binding, BufferHandle buffer, size_t offset,
                           size_t size) override
    {
        inner.setConstantBuffer(binding, buffer, offset, size);
    }
    void setTexture(TextureBindingHandle binding, TextureHandle texture) override
    {
        inner.setTexture(binding, texture);
    }
    void setTextureByName(StringView name, uint32_t slot, TextureHandle texture) override
    {
        inner.setTextureByName(name, slot, texture);
    }
    void setSamplerState(SamplerStateBindingHandle binding, SamplerStateHandle sampler) override
    {
        inner.setSamplerState(binding, sampler);
    }
    void setSamplerStateByName(StringView name, uint32_t slot, SamplerStateHandle sampler) override
    {
        inner.setSamplerStateByName(name, slot, sampler);
    }
    void setVariableInt(VariableBindingHandle binding, int value) override { inner.setVariableInt(binding, value); }
    void setVariableFloat(VariableBindingHandle binding, float value) override
    {
        inner.setVariableFloat(binding, value);
    }
    void setMatrix(StringView name, const float matrix[16]) override { inner.setMatrix(name, matrix); }
    void setVector4(StringView name, const float vector[4]) override { inner.setVector4(name, vector); }
    void draw(uint32_t primitive, uint32_t start, uint32_t count) override;
    void drawIndexed(uint32_t primitive, uint32_t start, uint32_t count, int32_t base) override
    {
        inner.drawIndexed(primitive, start, count, base);
    }
    void copyToBuffer(BufferHandle buffer, int x, int y, int width, int height, uint32_t attachment) override
    {
        inner.copyToBuffer(buffer, x, y, width, height, attachment);
    }
    void* map(BufferHandle buffer, uint32_t mode, uint32_t* rowPitch) override;
    void unmap(BufferHandle buffer) override;
    void resetState() override { inner.resetState(); }

private:
    IContext& inner;
    const Terrain& terrain;
    EffectHandle effect = NoHandle;
    RenderTargetHandle target = NoHandle;
    void* mapped = nullptr;
    float region[4] = {};   ///< size and destination of the last RegionParameters written
    float upsample[4] = {}; ///< the same of the last UpsampleParameters
};

/// A terrain on the OpenGL device fed by the synthetic loader through the C interface: an
/// elevation source and one RGBA imagery source, both of 4 levels of 2 x 2 tiles of 16 posts
/// over 0..2 degrees (32 to 256 posts square), clipmap size 31, normal maps on. A derived fixture
/// may move the sources and change their tile size in its constructor.
class TerrainPipelineTest : public OpenGLDeviceTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// Camera position in world units (degrees times 100) and height; the projection sees 60
    /// degrees vertically.
    void placeCamera(double x, double y, double height);
    /// One frame: update, pre-render, post-render. Returns the pre-render's active level.
    uint64_t frame();
    /// Frames until every tile asked for (and not held back) has arrived and been applied.
    void settle();

    /// The level's texels as read back, one float (R32F), four bytes (RGBA8) or four floats
    /// (RGBA16F) per texel, rows bottom-up.
    std::vector<float> readFloats(const ClipmapLevel& level);
    std::vector<uint32_t> readColours(const ClipmapLevel& level);
    std::vector<float> readNormals(const ClipmapLevel& level);

    /// Every texel of every active level, of the base levels and of their imagery, against the
    /// posts they must hold; the normal maps against finite differences.
    void expectEveryLevelHoldsItsPosts();

    /// The sources' south-west corner and the degrees of a level-0 tile side.
    double sourceWest = 0.0;
    double sourceSouth = 0.0;
    double tileDegrees = 1.0;

    static constexpr double WorldUnitsPerDegree = 100.0;
    static constexpr float HeightScale = 2.0f;

    Terrain* terrain = nullptr;
    SyntheticLoader loader{2};
    FrameRecord record;
    std::unique_ptr<CountingContext> counting;
};
} // namespace Varn::Testing
