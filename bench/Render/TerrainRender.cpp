// The whole frame of a terrain on the OpenGL device (llvmpipe here) at 1280 x 720: update,
// pre-render, the depth and the colour pass with the host's terrain effects, post-render, until
// the picture is finished, against a reference that draws every post of the same terrain's finest
// level as one full-resolution mesh through the same view-projection, measured in the same run.
// Counters: milliseconds per frame of each, their ratio, and the terrain's draws and triangles
// per frame (colour pass). The terrain has 5 levels of 2 x 2 tiles of 64 posts at the coarsest,
// 2048 x 2048 posts at the finest (8 million triangles at full resolution); clipmap size 255; the
// camera looks over it at 20 degrees down.
//
// Frame/Full and Frame/Floor (argument: 0 the host's built-in terrain, 1 a DEM with imagery): the
// settled frame as the viewer draws it (update, pre-render, depth and colour passes with the
// host's effects, post-render, at 1280 x 720 with centre search from the depth read-back) against
// the floor, one colour pass of the same draw lists with trivial effects; milliseconds per frame.
// Pass/Tiny (terrain, variant): that colour pass at an 8 x 8 viewport, with its triangles, with
// every triangle clipped away, and with the host's colour effect, to split a pass's cost between
// triangles, vertex work and the rest, with the driver's counts of vertex shader runs and
// triangles. Jump/Refill (argument: terrain): from a settled view the camera jumps a degree east;
// counters are the frames and seconds until the terrain has settled again, the median of 4 jumps.
// Frame/Sizes (clipmap size, picture width): Frame/Full on the built-in terrain at other sizes, and
// Frame/SizesFloor its floor at the same sizes.

#include "Context/TerrainContext.h"
#include "support/TerrainInternals.h"

#include <Common/HostLogSink.h>
#include <Loading/SourceSet.h>
#include <Session/TerrainSession.h>
#include <Session/TerrainView.h>
#include <Varn/Foundation/Log.h>
#include <Varn/Rendering/OpenGLDevice.h>
#include <Varn/Terrain.h>
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <epoxy/gl.h>
#include <filesystem>
#include <gdal.h>
#include <iostream>
#include <map>
#include <memory>
#include <ogr_srs_api.h>
#include <vector>

namespace
{
using namespace Varn;
using Clock = std::chrono::steady_clock;

constexpr int Width = 1280, Height = 720;
constexpr int Levels = 5, PostsPerTile = 64, Tiles = 2;
constexpr double TileDegrees = 0.5;
constexpr double UnitsPerDegree = 100000.0;
constexpr uint64_t ElevationSource = 0xbe7c0001;
constexpr double Pi = 3.14159265358979323846;

double terrainHeight(double longitude, double latitude)
{
    double height = 600.0, amplitude = 400.0, frequency = 2.0;
    for (int octave = 0; octave < 10; ++octave) {
        height += amplitude * std::sin(frequency * 2 * Pi * longitude + octave) *
                  std::cos(frequency * 2 * Pi * latitude * 1.1 + 0.5 * octave);
        amplitude *= 0.5;
        frequency *= 2.03;
    }
    return height;
}

// Tiles are answered on the render thread between frames, so that only the frame is timed.
struct Request
{
    TileLoadClosure* closure;
    TileLoadedFunction tileLoaded;
    int32_t level, x, y;
};
std::vector<Request> requests;

bool loadTile(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x, int32_t y)
{
    requests.push_back({closure, tileLoaded, level, x, y});
    return true;
}

size_t answerTiles()
{
    std::vector<Request> queue;
    queue.swap(requests);
    std::vector<float> posts(size_t(PostsPerTile) * PostsPerTile);
    for (const Request& request : queue) {
        const double spacing = std::ldexp(TileDegrees / PostsPerTile, -request.level);
        float low = INFINITY, high = -INFINITY;
        for (int r = 0; r < PostsPerTile; ++r) {
            for (int c = 0; c < PostsPerTile; ++c) {
                const float value = float(
                    terrainHeight((request.x * PostsPerTile + c) * spacing, (request.y * PostsPerTile + r) * spacing));
                posts[size_t(r) * PostsPerTile + c] = value;
                low = std::min(low, value);
                high = std::max(high, value);
            }
        }
        RasterTileLoadData data;
        data.texels = posts.data();
        data.width = data.height = PostsPerTile;
        data.format = uint16_t(Format::R32_FLOAT);
        data.flags = TileHasRange;
        data.minimum = low;
        data.maximum = high;
        request.tileLoaded(request.closure, request.level, request.x, request.y, &data);
    }
    return queue.size();
}

std::array<double, 16> multiply(const std::array<double, 16>& a, const std::array<double, 16>& b)
{
    std::array<double, 16> product{};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k)
                product[column * 4 + row] += a[k * 4 + row] * b[column * 4 + k];
    return product;
}

struct Scene
{
    std::unique_ptr<IGraphicsDevice> device;
    Terrain* terrain = nullptr;
    FrameRecord record;
    TextureHandle colour = InvalidHandle, depthImage = InvalidHandle;
    RenderTargetHandle target = InvalidHandle;
    DepthStencilTargetHandle depth = InvalidHandle;
    BufferHandle pixel = InvalidHandle;
    EffectHandle colourEffect = InvalidHandle, depthEffect = InvalidHandle;
    std::array<float, 16> viewProjection{};
    double cameraX = 0, cameraY = 0, cameraHeight = 0;
};

void placeCamera(Scene& scene)
{
    // Looking north-east over the terrain from its south-western part, 20 degrees down.
    const double heading = 40 * Pi / 180, pitch = -20 * Pi / 180, height = scene.cameraHeight;
    const double f[3] = {std::sin(heading) * std::cos(pitch), std::cos(heading) * std::cos(pitch), std::sin(pitch)};
    const double r[3] = {std::cos(heading), -std::sin(heading), 0.0};
    const double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    const std::array<double, 16> view = {r[0], u[0], -f[0], 0, r[1],           u[1],           -f[1],         0,
                                         r[2], u[2], -f[2], 0, -r[2] * height, -u[2] * height, f[2] * height, 1};
    const double nearPlane = 5, farPlane = 200000, focal = 1 / std::tan(30 * Pi / 180);
    std::array<double, 16> projection{};
    projection[0] = focal * Height / Width;
    projection[5] = focal;
    projection[10] = farPlane / (nearPlane - farPlane);
    projection[11] = -1;
    projection[14] = nearPlane * farPlane / (nearPlane - farPlane);
    FrameRecord& record = scene.record;
    const double world[3] = {scene.cameraX, scene.cameraY, height};
    std::copy(world, world + 3, record.cameraPosition);
    std::copy(world, world + 3, record.cullingCameraPosition);
    record.renderCameraPosition[0] = record.renderCameraPosition[1] = 0;
    record.renderCameraPosition[2] = height;
    for (int i = 0; i < 16; ++i) {
        record.viewMatrix[i] = float(view[i]);
        record.projectionMatrix[i] = float(projection[i]);
    }
    const std::array<double, 16> clip = multiply(projection, view);
    for (int i = 0; i < 16; ++i)
        scene.viewProjection[i] = float(clip[i]);
    auto row = [&](int i) { return std::array<double, 4>{clip[i], clip[4 + i], clip[8 + i], clip[12 + i]}; };
    const int rows[6][2] = {{3, 0}, {3, 0}, {3, 1}, {3, 1}, {2, -1}, {3, 2}};
    const double signs[6] = {1, -1, 1, -1, 0, -1};
    for (int i = 0; i < 6; ++i) {
        std::array<double, 4> plane = row(rows[i][0]);
        if (rows[i][1] >= 0) {
            const std::array<double, 4> other = row(rows[i][1]);
            for (int k = 0; k < 4; ++k)
                plane[k] += signs[i] * other[k];
        }
        const double length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        for (int k = 0; k < 3; ++k)
            record.cullingPlanes[i][k] = float(-plane[k] / length);
        record.cullingPlanes[i][3] = float(plane[3] / length);
    }
}

// Waits until the GPU has finished the frame: a one-pixel read-back.
void finish(Scene& scene)
{
    IContext& context = *scene.device->getImmediateContext();
    context.setRenderTargets(scene.target, scene.depth);
    context.copyToBuffer(scene.pixel, 0, 0, 1, 1, 0);
    if (context.map(scene.pixel, MapRead, nullptr))
        context.unmap(scene.pixel);
}

void terrainFrame(Scene& scene)
{
    IContext& context = *scene.device->getImmediateContext();
    terrainUpdate(scene.terrain);
    terrainPreRender(scene.terrain, &scene.record);
    const float sky[4] = {0.5f, 0.7f, 0.9f, 1.0f};
    context.setRenderTargets(scene.target, scene.depth);
    context.clearRenderTarget(sky);
    context.clearDepth(1.0f);
    terrainDepthRender(scene.terrain, &scene.record);
    terrainRender(scene.terrain, &scene.record);
    terrainPostRender(scene.terrain, &scene.record);
    finish(scene);
}

// Counts the colour pass's draws and the triangles of the meshes they draw.
class Counting : public IContext
{
public:
    Counting(IContext& wrapped, const Terrain& counted) : inner(wrapped), terrain(counted) {}
    uint64_t draws = 0, triangles = 0;

    void beginScope(StringView name) override
    {
        colourPass = name == "Terrain::render";
        inner.beginScope(name);
    }
    void endScope() override
    {
        colourPass = false;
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
    void setIndexBuffer(IndexBufferHandle b, uint32_t s, uint32_t o) override
    {
        indexBuffer = b;
        inner.setIndexBuffer(b, s, o);
    }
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
        if (colourPass) {
            ++draws;
            for (const Mesh& mesh : internals(terrain).geometry.meshes)
                if (mesh.indexBuffer == indexBuffer)
                    triangles += mesh.indexCount / 3;
        }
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
    const Terrain& terrain;
    IndexBufferHandle indexBuffer = InvalidHandle;
    bool colourPass = false;
};

void terrainAgainstReference(benchmark::State& state)
{
    // Warnings and errors show, so that a frame that draws nothing cannot pass for a fast one.
    Log::setSink([](const LogMessage& message) {
        if (message.category >= Log::Warning)
            std::fprintf(stderr, "%.*s\n", int(message.text.size()), message.text.data());
    });
    const std::filesystem::path here = VARN_BENCH_DIR;
    OpenGLDeviceOptions options;
    // The reference renderer's effect is the GPU tests' own: the benchmark times the same mesh.
    options.effectFolders = {(here / "effects").string(), (here.parent_path() / "tests" / "gpu" / "effects").string(),
                             (here.parent_path() / "Host").string()};
    Scene scene;
    scene.device = createOpenGLDevice(options);
    if (!scene.device) {
        state.SkipWithError("no OpenGL 4.5 device");
        return;
    }
    IGraphicsDevice& device = *scene.device;
    scene.colour =
        device.getTextures()->loadTexture(nullptr, Width, Height, Format::R8G8B8A8_UNORM_SRGB, TextureRenderTarget);
    scene.depthImage =
        device.getTextures()->loadTexture(nullptr, Width, Height, Format::R32G32_FLOAT, TextureRenderTarget);
    const TextureHandle both[2] = {scene.colour, scene.depthImage};
    scene.target = device.getRenderTargets()->createRenderTargets(both, 2);
    scene.depth = device.getRenderTargets()->createDepthStencilTarget(scene.target);
    scene.pixel = device.getBuffers()->loadBuffer(nullptr, 64, UsageStaging, AccessRead, BindNone, 0);

    scene.terrain = terrainCreate();
    terrainInitializeInstance(scene.terrain, &device);
    ClipmapParameters parameters;
    parameters.clipmapSize = 255;
    terrainSetParameters(scene.terrain, &parameters);
    WorldOptions world;
    world.scaleX = world.scaleY = UnitsPerDegree;
    terrainSetWorldOptions(scene.terrain, &world);
    RasterSourceDescriptor elevation;
    elevation.name = "benchmark elevation";
    elevation.id = ElevationSource;
    elevation.format = uint16_t(Format::R32_FLOAT);
    elevation.noData = -32768.0f;
    elevation.east = elevation.north = Tiles * TileDegrees;
    elevation.levelCount = Levels;
    elevation.longitudePostsPerTile = elevation.latitudePostsPerTile = PostsPerTile;
    elevation.tileWidth = elevation.tileHeight = TileDegrees;
    elevation.memoryBudget = 1u << 30;
    elevation.loadTile = loadTile;
    terrainSetRasterSources(scene.terrain, &elevation, nullptr, nullptr, 0);

    IEffects& effects = *device.getEffects();
    const PreprocessorDefinitions definitions = {{"IMAGERY_LAYERS", "0"}, {"NORMAL_MAPS", "0"}};
    scene.colourEffect = effects.loadEffect("Effects/TerrainVS.glsl", "Effects/TerrainColorPS.glsl", definitions, 0);
    scene.depthEffect = effects.loadEffect("Effects/TerrainVS.glsl", "Effects/TerrainDepthPS.glsl", definitions, 0);
    Counting counting(*device.getImmediateContext(), *scene.terrain);
    FrameRecord& record = scene.record;
    record.device = &device;
    record.context = &counting;
    record.colorTarget = scene.target;
    record.depthStencilTarget = scene.depth;
    record.viewport[2] = Width;
    record.viewport[3] = Height;
    record.tileBudget = 1024;
    record.viewEffects = {{scene.colourEffect, scene.depthEffect, InvalidHandle}};
    IContext* context = device.getImmediateContext();
    const std::array<float, 16>* matrix = &scene.viewProjection;
    record.terrainEffectCallback = [context, matrix](EffectHandle) {
        context->setMatrix("viewProjection", matrix->data());
    };
    scene.cameraX = 0.3 * Tiles * TileDegrees * UnitsPerDegree;
    scene.cameraY = 0.25 * Tiles * TileDegrees * UnitsPerDegree;
    scene.cameraHeight = 2500;
    placeCamera(scene);
    for (int quiet = 0, frames = 0; quiet < 2 && frames < 400; ++frames) {
        terrainFrame(scene);
        quiet = answerTiles() == 0 && !terrainRequiresRedraw(scene.terrain) ? quiet + 1 : 0;
    }

    // The reference: every post of the finest level, one mesh, 32-bit indices.
    const int posts = Tiles * PostsPerTile << (Levels - 1);
    const double spacing = std::ldexp(TileDegrees / PostsPerTile, -(Levels - 1));
    std::vector<float> vertices;
    vertices.reserve(size_t(posts) * posts * 3);
    for (int j = 0; j < posts; ++j) {
        for (int i = 0; i < posts; ++i) {
            vertices.push_back(float(i * spacing * UnitsPerDegree - scene.cameraX));
            vertices.push_back(float(j * spacing * UnitsPerDegree - scene.cameraY));
            vertices.push_back(float(terrainHeight(i * spacing, j * spacing)));
        }
    }
    std::vector<uint32_t> indices;
    indices.reserve(size_t(posts - 1) * (posts - 1) * 6);
    for (int j = 0; j + 1 < posts; ++j) {
        for (int i = 0; i + 1 < posts; ++i) {
            const uint32_t h = uint32_t(j * posts + i), up = h + uint32_t(posts);
            for (uint32_t index : {h, h + 1, up + 1, h, up + 1, up})
                indices.push_back(index);
        }
    }
    VertexFormat format;
    format.add(VertexSemantic::Position, Format::R32G32B32_FLOAT, 0);
    IBuffers& buffers = *device.getBuffers();
    const EffectHandle reference = effects.loadEffect("ReferenceTerrainVS.glsl", "ReferenceTerrainPS.glsl", {}, 0);
    const VertexBufferHandle vertexBuffer = buffers.loadVertexBuffer(vertices.data(), uint32_t(posts * posts), format);
    const IndexBufferHandle indexBuffer = buffers.loadIndexBuffer(indices.data(), uint32_t(indices.size()), 4);
    const InputLayoutHandle layout = buffers.loadInputLayout(&format, 1, reference);
    DepthStencilStateDescription depthState;
    depthState.depthEnable = depthState.depthWriteEnable = 1;
    const DepthStencilStateHandle depthTest = device.getRenderTargets()->loadDepthStencilState(depthState);
    const uint64_t referenceTriangles = indices.size() / 3;
    vertices = {};
    indices = {};

    double terrainSeconds = 0, referenceSeconds = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        counting.draws = counting.triangles = 0;
        const auto start = Clock::now();
        terrainFrame(scene);
        const auto middle = Clock::now();
        context->setRenderTargets(scene.target, scene.depth);
        const float sky[4] = {0.5f, 0.7f, 0.9f, 1.0f};
        context->clearRenderTarget(sky);
        context->clearDepth(1.0f);
        context->setViewport(0, 0, Width, Height);
        context->setRasterizerState(NoHandle);
        context->setDepthStencilState(depthTest);
        context->setEffect(reference);
        context->setInputLayout(layout);
        context->setMatrix("viewProjection", scene.viewProjection.data());
        const uint32_t stride = getSize(format);
        context->setVertexBuffers(&vertexBuffer, 1, &stride, nullptr);
        context->setIndexBuffer(indexBuffer, 4, 0);
        context->drawIndexed(0, 0, 0, 0);
        finish(scene);
        const auto end = Clock::now();
        terrainSeconds += std::chrono::duration<double>(middle - start).count();
        referenceSeconds += std::chrono::duration<double>(end - middle).count();
        ++frames;
    }
    state.counters["terrainMs"] = 1000 * terrainSeconds / double(frames);
    state.counters["referenceMs"] = 1000 * referenceSeconds / double(frames);
    state.counters["referenceOverTerrain"] = referenceSeconds / terrainSeconds;
    state.counters["draws"] = double(counting.draws);
    state.counters["triangles"] = double(counting.triangles);
    state.counters["referenceTriangles"] = double(referenceTriangles);

    device.getRenderTargets()->releaseDepthStencilState(depthTest);
    buffers.releaseInputLayout(layout);
    buffers.releaseIndexBuffer(indexBuffer);
    buffers.releaseVertexBuffer(vertexBuffer);
    effects.releaseEffect(reference);
    terrainDestroy(scene.terrain);
    terrainDisposeRasterSource(ElevationSource);
    effects.releaseEffect(scene.colourEffect);
    effects.releaseEffect(scene.depthEffect);
    buffers.releaseBuffer(scene.pixel);
    device.getRenderTargets()->releaseDepthStencilTarget(scene.depth);
    device.getRenderTargets()->releaseRenderTarget(scene.target);
    device.getTextures()->releaseTexture(scene.colour);
    device.getTextures()->releaseTexture(scene.depthImage);
}
} // namespace

BENCHMARK(terrainAgainstReference)->Unit(benchmark::kMillisecond)->Iterations(10);

namespace
{
using namespace Varn::Host;

// The DEM: 4096 x 4096 posts of the same octaves over 5 x 5 degrees (about 120 m between posts),
// and a 4096 x 4096 RGB imagery of the same ground, written once per run into the temporary folder.
constexpr double DemWest = 7.0, DemSouth = 44.0, DemDegrees = 5.0;
constexpr int DemPosts = 4096;

std::string writeRaster(const char* name, int bands, bool imagery)
{
    const std::string file = (std::filesystem::temp_directory_path() / name).string();
    GDALAllRegister();
    const GDALDataType type = imagery ? GDT_Byte : GDT_Float32;
    const char* options[] = {"TILED=YES", nullptr};
    GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), file.c_str(), DemPosts, DemPosts, bands, type,
                                      const_cast<char**>(options));
    double transform[6] = {DemWest, DemDegrees / DemPosts, 0, DemSouth + DemDegrees, 0, -DemDegrees / DemPosts};
    GDALSetGeoTransform(dataset, transform);
    OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(reference, 4326);
    GDALSetSpatialRef(dataset, reference);
    OSRDestroySpatialReference(reference);
    std::vector<float> heights(DemPosts);
    std::vector<uint8_t> bytes(DemPosts);
    for (int y = 0; y < DemPosts; ++y) {
        const double latitude = DemSouth + DemDegrees * (DemPosts - 1 - y) / DemPosts;
        for (int x = 0; x < DemPosts; ++x)
            heights[size_t(x)] = float(terrainHeight(DemWest + DemDegrees * x / DemPosts, latitude));
        for (int band = 1; band <= bands; ++band) {
            void* row = heights.data();
            if (imagery) {
                for (int x = 0; x < DemPosts; ++x)
                    bytes[size_t(x)] = uint8_t(std::clamp(heights[size_t(x)] * (0.1f + 0.05f * band), 0.0f, 255.0f));
                row = bytes.data();
            }
            if (GDALRasterIO(GDALGetRasterBand(dataset, band), GF_Write, 0, y, DemPosts, 1, row, DemPosts, 1, type, 0,
                             0) != CE_None)
                std::abort();
        }
    }
    GDALClose(dataset);
    return file;
}

SourceOptions sourcesOf(int terrain)
{
    SourceOptions options;
    if (terrain == 1) {
        static const std::string elevation = writeRaster("varn-bench-dem.tif", 1, false);
        static const std::string imagery = writeRaster("varn-bench-imagery.tif", 3, true);
        options.elevationPath = elevation;
        options.imageryPaths = {imagery};
    }
    return options;
}

// The viewer's session: 1280 x 720, centre from the depth read-back, the sun shading on, the tile
// budget the viewer gives for 256-post tiles (following the frame times), loader threads one per
// processor.
SessionSettings viewerSettings(double longitude, double latitude)
{
    SessionSettings settings;
    settings.camera = {longitude, latitude, 3000.0};
    settings.orientation = {0.0, -15.0, 60.0};
    settings.render = true;
    settings.centerMode = 0;
    settings.renderOptions.shadingFlag0 = 1;
    settings.tileBudget = SessionSettings::tileBudgetFor(256);
    settings.maximumTileBudget = SessionSettings::maximumTileBudgetFor(256);
    return settings;
}

double startLongitude(int terrain)
{
    return terrain == 1 ? DemWest + 0.5 : 11.5;
}
double startLatitude(int terrain)
{
    return terrain == 1 ? DemSouth + 1.0 : 31.5;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Runs frames until the session has settled, at most `limit`; returns the frames run.
int settle(TerrainSession& session, int limit)
{
    int frames = 0;
    while (frames < limit) {
        session.runFrame();
        ++frames;
        if (session.isSettled())
            break;
    }
    return frames;
}

// Waits until the picture of the frame is finished: a one-pixel read of the view's colour.
class FrameFinish
{
public:
    explicit FrameFinish(TerrainSession& session) : device(*session.getDevice())
    {
        const TextureHandle colour = session.getView()->getColourTexture();
        target = device.getRenderTargets()->createRenderTargets(&colour, 1);
        pixel = device.getBuffers()->loadBuffer(nullptr, 64, UsageStaging, AccessRead, BindNone, 0);
    }
    ~FrameFinish()
    {
        device.getBuffers()->releaseBuffer(pixel);
        device.getRenderTargets()->releaseRenderTarget(target);
    }
    void operator()()
    {
        IContext& context = *device.getImmediateContext();
        context.setRenderTargets(target, NoHandle);
        context.copyToBuffer(pixel, 0, 0, 1, 1, 0);
        if (context.map(pixel, MapRead, nullptr))
            context.unmap(pixel);
    }

private:
    IGraphicsDevice& device;
    RenderTargetHandle target = InvalidHandle;
    BufferHandle pixel = InvalidHandle;
};

// The driver's pipeline statistics of what `work` draws: vertex shader runs, triangles submitted,
// triangles left after clipping and pixel shader runs, as counters. The session's context is
// current on this thread: the statistics are asked of it directly.
template <typename Work> void countPipeline(benchmark::State& state, Work&& work)
{
    const GLenum statistics[4] = {GL_VERTEX_SHADER_INVOCATIONS, GL_PRIMITIVES_SUBMITTED, GL_CLIPPING_OUTPUT_PRIMITIVES,
                                  GL_FRAGMENT_SHADER_INVOCATIONS};
    GLuint queries[4];
    glGenQueries(4, queries);
    for (int i = 0; i < 4; ++i)
        glBeginQuery(statistics[i], queries[i]);
    work();
    GLuint64 values[4] = {};
    for (int i = 0; i < 4; ++i) {
        glEndQuery(statistics[i]);
        glGetQueryObjectui64v(queries[i], GL_QUERY_RESULT, &values[i]);
    }
    glDeleteQueries(4, queries);
    state.counters["vertexShaderRuns"] = double(values[0]);
    state.counters["triangles"] = double(values[1]);
    state.counters["trianglesAfterClipping"] = double(values[2]);
    state.counters["pixelShaderRuns"] = double(values[3]);
}

// Settles `session`, then times its frames to the end of their GPU work: milliseconds per frame,
// with the median and whether the view had settled as counters, and the pipeline statistics of
// one settled frame (all its passes, the sky's included).
void timeSettledFrames(benchmark::State& state, TerrainSession& session)
{
    settle(session, 2000);
    FrameFinish finish(session);
    countPipeline(state, [&] {
        session.runFrame();
        finish();
    });
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        session.runFrame();
        finish();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        times.push_back(1000 * elapsed);
    }
    state.counters["medianMs"] = median(times);
    state.counters["settled"] = session.isSettled() ? 1 : 0;
}

void frameFull(benchmark::State& state)
{
    HostLogSink logs(std::cerr, false);
    const int terrain = int(state.range(0));
    SourceSet sources = SourceSet::open(sourcesOf(terrain));
    TerrainSession session(sources, viewerSettings(startLongitude(terrain), startLatitude(terrain)));
    timeSettledFrames(state, session);
}

// Frame/Sizes (arguments: clipmap size, picture width): the settled frame of Frame/Full on the
// built-in terrain at another clipmap size or picture size (16:9), to set 255 against 511 posts
// and 640 x 360 against 2560 x 1440; milliseconds per frame.
void frameSizes(benchmark::State& state)
{
    HostLogSink logs(std::cerr, false);
    SourceSet sources = SourceSet::open(sourcesOf(0));
    SessionSettings settings = viewerSettings(startLongitude(0), startLatitude(0));
    settings.clipmapSize = uint64_t(state.range(0));
    settings.viewportWidth = int(state.range(1));
    settings.viewportHeight = int(state.range(1) * 9 / 16);
    TerrainSession session(sources, settings);
    timeSettledFrames(state, session);
}

// The colour pass alone with trivial effects (with `hostEffect`, the host's colour effect).
// `viewport`: pixels per side of a square viewport, 0 the whole picture; `reject`: every vertex
// placed outside the clip volume, so that the pass does all its work up to the vertex shader and no
// triangle reaches the rasterizer. Counters from the
// driver's pipeline statistics of one pass: vertex shader runs, triangles submitted and triangles
// left after clipping.
void floorPass(benchmark::State& state, int terrain, int viewport, bool reject, bool hostEffect,
               uint64_t clipmapSize = 255, int pictureWidth = 1280)
{
    HostLogSink logs(std::cerr, false);
    SourceSet sources = SourceSet::open(sourcesOf(terrain));
    SessionSettings settings = viewerSettings(startLongitude(terrain), startLatitude(terrain));
    settings.clipmapSize = clipmapSize;
    settings.viewportWidth = pictureWidth;
    settings.viewportHeight = pictureWidth * 9 / 16;
    TerrainSession session(sources, settings);
    settle(session, 2000);
    FrameFinish finish(session);
    IGraphicsDevice& device = *session.getDevice();
    IContext& context = *device.getImmediateContext();
    const std::filesystem::path effects = std::filesystem::path(VARN_BENCH_DIR) / "effects";
    const PreprocessorDefinitions definitions = {{"REJECT", reject ? "1" : "0"}};
    const EffectHandle floorEffect = device.getEffects()->loadEffect(
        (effects / "FloorVS.glsl").string(), (effects / "FloorPS.glsl").string(), definitions, 0);
    // The session's record as its last frame left it, with the trivial effect for the colour
    // pass. The depth effect stays the host's: the one depth pass that takes the effects up also
    // gives the centre search its ground, so that every variant draws the same levels.
    FrameRecord record = session.getRecord();
    if (!hostEffect)
        record.viewEffects[0].colorEffect = floorEffect;
    const std::array<float, 16> viewProjection = session.getView()->getViewProjection();
    record.terrainEffectCallback = [&context, viewProjection](EffectHandle) {
        context.setMatrix("viewProjection", viewProjection.data());
    };
    if (viewport > 0)
        record.viewport[2] = record.viewport[3] = viewport;
    // The floor is the colour pass alone: no copy of its depth for the terrain's read-back.
    record.colorDepthAttachment = 0;
    Terrain* handle = session.getTerrain();
    auto frame = [&](bool takeUp) {
        terrainUpdate(handle);
        terrainPreRender(handle, &record);
        context.setRenderTargets(record.colorTarget, record.depthStencilTarget);
        const float sky[4] = {0.5f, 0.7f, 0.9f, 1.0f};
        context.clearRenderTarget(sky);
        context.clearDepth(1.0f);
        // The depth pass takes the effects up; the timed frames draw the colour pass alone.
        if (takeUp)
            terrainDepthRender(handle, &record);
        terrainRender(handle, &record);
        terrainPostRender(handle, &record);
    };
    frame(true);
    frame(false);
    countPipeline(state, [&] { frame(false); });
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        frame(false);
        finish();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        times.push_back(1000 * elapsed);
    }
    state.counters["medianMs"] = median(times);
    device.getEffects()->releaseEffect(floorEffect);
}

void frameFloor(benchmark::State& state)
{
    floorPass(state, int(state.range(0)), 0, false, false);
}

// Frame/SizesFloor (clipmap size, picture width): the floor of Frame/Sizes, on the built-in terrain.
void frameSizesFloor(benchmark::State& state)
{
    floorPass(state, 0, 0, false, false, uint64_t(state.range(0)), int(state.range(1)));
}

// The pass of Frame/Floor at an 8 x 8 viewport (argument 1: 0, its triangles drawn; 1, every
// vertex outside the clip volume; 2, the host's colour effect): what a pass costs when the pixels
// cost nothing, how much of that is the triangles themselves and how much the host's vertex work.
void passTiny(benchmark::State& state)
{
    floorPass(state, int(state.range(0)), 8, state.range(1) == 1, state.range(1) == 2);
}

void jumpRefill(benchmark::State& state)
{
    HostLogSink logs(std::cerr, false);
    const int terrain = int(state.range(0));
    SourceSet sources = SourceSet::open(sourcesOf(terrain));
    const double latitude = startLatitude(terrain);
    std::vector<double> frames, seconds;
    for (auto _ : state) {
        double longitude = startLongitude(terrain);
        TerrainSession session(sources, viewerSettings(longitude, latitude));
        settle(session, 2000);
        SessionSettings settings = viewerSettings(longitude, latitude);
        for (int jump = 0; jump < 4; ++jump) {
            longitude += 1.0;
            session.setCamera(HostCamera({longitude, latitude, 3000.0}, settings.orientation, settings.viewportWidth,
                                         settings.viewportHeight));
            const auto start = Clock::now();
            const int count = settle(session, 2000);
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            frames.push_back(count);
        }
        state.SetIterationTime(seconds.back());
    }
    state.counters["frames"] = median(frames);
    state.counters["seconds"] = median(seconds);
}
} // namespace

BENCHMARK(frameFull)
    ->Name("Frame/Full")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);
BENCHMARK(frameSizes)
    ->Name("Frame/Sizes")
    ->Args({255, 1280})
    ->Args({511, 1280})
    ->Args({255, 640})
    ->Args({255, 2560})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);
BENCHMARK(frameFloor)
    ->Name("Frame/Floor")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);
BENCHMARK(frameSizesFloor)
    ->Name("Frame/SizesFloor")
    ->Args({255, 1280})
    ->Args({511, 1280})
    ->Args({255, 640})
    ->Args({255, 2560})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);
BENCHMARK(passTiny)
    ->Name("Pass/Tiny")
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);
BENCHMARK(jumpRefill)
    ->Name("Jump/Refill")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
