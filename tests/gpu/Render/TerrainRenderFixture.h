#pragma once

#include "gpu/OpenGLDeviceFixture.h"

#include <Varn/Terrain.h>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Varn::Testing
{
/// The host's side of tile loading for the picture tests: every post of every level holds an
/// analytic function of its longitude and latitude. Requests are queued and answered on the test's
/// thread between frames, so that every run sees the same tiles in the same frames.
class AnalyticLoader
{
public:
    static constexpr uint64_t ElevationSource = 0xa7a10001;
    static constexpr uint64_t ImagerySource = 0xa7a10002;

    AnalyticLoader();
    ~AnalyticLoader();

    /// The loadTile callback of both descriptors.
    static bool loadTile(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x, int32_t y);

    /// Answers every queued request; returns how many.
    size_t answerAll();

    /// Height in metres (before the height scale) and imagery RGBA bytes (as a little-endian word)
    /// at a longitude and latitude.
    std::function<double(double longitude, double latitude)> height;
    std::function<uint32_t(double longitude, double latitude)> colour;

    /// Degrees between posts of level 0; each level halves it.
    double levelZeroSpacing = 0;
    int postsPerTile = 0;

private:
    struct Request
    {
        TileLoadClosure* closure;
        TileLoadedFunction tileLoaded;
        int32_t level, x, y;
    };
    std::vector<Request> queue;
};

/// A camera of the picture tests, computed independently of the host's: render space is world
/// space moved so that the camera stands above its origin (render offset z = 0).
struct TestCamera
{
    double x = 0, y = 0, height = 1000; ///< world units: x, y in metres of the test's world scale
    double heading = 0, pitch = -90, fieldOfView = 60;
    double nearPlane = 1, farPlane = 100000;

    std::array<double, 16> view() const;
    std::array<double, 16> projection(double aspect) const;
};

/// What a picture test's terrain looks like.
struct TerrainSetup
{
    int levels = 4;
    int postsPerTile = 32;
    double tileDegrees = 0.05; ///< a level-0 tile, both ways
    int tilesWide = 2, tilesHigh = 2;
    uint64_t clipmapSize = 63;
    bool imagery = false;
    bool normalMaps = false;
    float heightScale = 1.0f;
    float noData = -32768.0f;
    std::function<double(double, double)> height = [](double, double) { return 0.0; };
    std::function<uint32_t(double, double)> colour;
};

/// A terrain on the OpenGL device drawn with the host's terrain effects (Effects/ of the host)
/// into an sRGB colour target and a depth image (window depth, distance), as `varn-terrain` draws
/// it, through the C interface. Pictures are read back bottom row first.
class TerrainRenderTest : public OpenGLDeviceTest
{
protected:
    static constexpr double UnitsPerDegree = 100000.0;
    static constexpr int Width = 160;
    static constexpr int Height = 120;

    void TearDown() override;

    /// Creates the terrain of `setup` (destroying one made before).
    void createTerrain(const TerrainSetup& setup);
    void destroyTerrain();

    /// One frame with both passes (the loader answers the tiles asked for afterwards, in settle);
    /// returns the pre-render's finest active level.
    uint64_t frame();
    /// Frames until two in a row applied nothing and asked for nothing.
    void settle();

    /// The colour as RGBA bytes and the depth image as (window depth, distance) pairs, bottom row first.
    std::vector<uint32_t> readColour();
    std::vector<float> readDepth();

    /// projection x view of the camera, as the effect callback sets it.
    std::array<float, 16> viewProjection() const;
    /// The render-space offset of the world: the camera's x and y.
    double offsetX() const { return camera.x; }
    double offsetY() const { return camera.y; }

    /// The render-space point a pixel (column, row from the bottom) sees at window depth `depth`.
    std::array<double, 3> unproject(int column, int row, double depth) const;
    /// The window depth at which a pixel's ray (through its centre) meets the plane
    /// z = a x + b y + c (render space); false when it does not meet it in front of the camera.
    bool rayPlaneDepth(int column, int row, double a, double b, double c, double& depth,
                       std::array<double, 3>& hit) const;

    /// Draws into the frame targets with plain GL a full-resolution mesh of the posts of raster
    /// level `level` (all of them) with heights from the setup's function, through the same
    /// view-projection. Clears first when asked.
    void drawReference(int level, bool clear);

    TerrainSetup setup;
    TestCamera camera;
    RenderOptions renderOptions;
    std::array<float, 4> background{1.0f, 0.0f, 1.0f, 1.0f}; // magenta
    Terrain* terrain = nullptr;
    std::unique_ptr<AnalyticLoader> loader;
    FrameRecord record;
    /// The context the passes draw on; a test may wrap the device's.
    IContext* passContext = nullptr;

    EffectHandle colourEffect = InvalidHandle;
    EffectHandle depthEffect = InvalidHandle;
    TextureHandle colourTexture = InvalidHandle;
    TextureHandle depthTexture = InvalidHandle;
    RenderTargetHandle frameTarget = InvalidHandle;
    RenderTargetHandle colourTarget = InvalidHandle;
    RenderTargetHandle depthImageTarget = InvalidHandle;
    DepthStencilTargetHandle depthStencil = InvalidHandle;
    std::array<float, 16> matrix{};

private:
    void createTargets();
    void releaseTargets();
    void placeCamera();
};

/// Counts the draws of the colour pass ("Terrain::render") and forwards every call.
class DrawCountingContext : public IContext
{
public:
    explicit DrawCountingContext(IContext& wrapped) : inner(wrapped) {}
    uint64_t colourDraws = 0;

    void beginScope(StringView name) override
    {
        if (name == "Terrain::render")
            inColour = true;
        inner.beginScope(name);
    }
    void endScope() override
    {
        inColour = false;
        inner.endScope();
    }
    void setRenderTargets(RenderTargetHandle t, DepthStencilTargetHandle d) override { inner.setRenderTargets(t, d); }
    void setViewport(float x, float y, float w, float h) override { inner.setViewport(x, y, w, h); }
    void clearRenderTarget(const float c[4]) override { inner.clearRenderTarget(c); }
    void clearDepth(float d) override { inner.clearDepth(d); }
    void setDepthStencilState(DepthStencilStateHandle s) override { inner.setDepthStencilState(s); }
    void setBlendState(BlendStateHandle s, uint32_t m) override { inner.setBlendState(s, m); }
    void setRasterizerState(RasterizerStateHandle s) override { inner.setRasterizerState(s); }
    void setEffect(EffectHandle e) override { inner.setEffect(e); }
    void setInputLayout(InputLayoutHandle l) override { inner.setInputLayout(l); }
    void setVertexBuffers(const VertexBufferHandle* b, uint32_t n, const uint32_t* s, const uint32_t* o) override
    {
        inner.setVertexBuffers(b, n, s, o);
    }
    void setIndexBuffer(IndexBufferHandle b, uint32_t s, uint32_t o) override { inner.setIndexBuffer(b, s, o); }
    void setConstantBuffer(ConstantBufferBindingHandle b, BufferHandle h, size_t o, size_t s) override
    {
        inner.setConstantBuffer(b, h, o, s);
    }
    void setTexture(TextureBindingHandle b, TextureHandle t) override { inner.setTexture(b, t); }
    void setTextureByName(StringView n, uint32_t s, TextureHandle t) override { inner.setTextureByName(n, s, t); }
    void setSamplerState(SamplerStateBindingHandle b, SamplerStateHandle s) override { inner.setSamplerState(b, s); }
    void setSamplerStateByName(StringView n, uint32_t slot, SamplerStateHandle s) override
    {
        inner.setSamplerStateByName(n, slot, s);
    }
    void setVariableInt(VariableBindingHandle b, int v) override { inner.setVariableInt(b, v); }
    void setVariableFloat(VariableBindingHandle b, float v) override { inner.setVariableFloat(b, v); }
    void setMatrix(StringView n, const float m[16]) override { inner.setMatrix(n, m); }
    void setVector4(StringView n, const float v[4]) override { inner.setVector4(n, v); }
    void draw(uint32_t p, uint32_t s, uint32_t c) override { inner.draw(p, s, c); }
    void drawIndexed(uint32_t p, uint32_t s, uint32_t c, int32_t b) override
    {
        colourDraws += inColour ? 1 : 0;
        inner.drawIndexed(p, s, c, b);
    }
    void copyToBuffer(BufferHandle b, int x, int y, int w, int h, uint32_t a) override
    {
        inner.copyToBuffer(b, x, y, w, h, a);
    }
    void* map(BufferHandle b, uint32_t m, uint32_t* r) override { return inner.map(b, m, r); }
    void unmap(BufferHandle b) override { inner.unmap(b); }
    void resetState() override { inner.resetState(); }

private:
    IContext& inner;
    bool inColour = false;
};
} // namespace Varn::Testing
