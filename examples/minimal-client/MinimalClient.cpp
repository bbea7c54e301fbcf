// A minimal engine-side client of the terrain module, written against the installed package's
// headers and its effects' contract only. It draws an analytic terrain (a sloping coast with
// gentle hills) with one imagery layer on the headless OpenGL device, writes the picture, checks a
// height query and a ray pick against the analytic surface, turns the ocean on and shuts down with
// no device object alive. Exit status 0 when every check holds.
#include <Varn/Foundation/Log.h>
#include <Varn/Rendering/OpenGLDevice.h>
#include <Varn/Terrain.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The PNG writer's implementation lives in this one file.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

using namespace Varn;

namespace
{
// --- The analytic terrain ------------------------------------------------------------------------

// Sources cover 1 x 1 degrees in 6 levels of 64-post tiles: level 0 is one tile (posts 1/64 degree
// apart), each finer level halves the spacing (level 5: 1/2048 degree, about 54 m).
constexpr double West = 8.0, South = 44.0, East = 9.0, North = 45.0;
constexpr int PostsPerTile = 64;
constexpr int LevelCount = 6;
constexpr uint64_t ElevationId = 1, ImageryId = 2;

// World units are metres: a degree of latitude on a sphere of the Earth's mean radius, a degree
// of longitude that times the cosine of the middle latitude.
const double MetresPerDegreeY = 6371008.8 * M_PI / 180.0;
const double MetresPerDegreeX = MetresPerDegreeY * std::cos(44.5 * M_PI / 180.0);

// Metres above sea level: a plane falling 8000 m per degree towards the north (the coast lies at
// latitude 44.5625) with hills of 30 m whose curvature is small against the post spacing, so the
// drawn triangles lie within centimetres of the surface (drawnHeight gives them exactly).
double height(double longitude, double latitude)
{
    return 500.0 - 8000.0 * (latitude - 44.5) +
           30.0 * std::sin(2.0 * M_PI * (longitude - West) / 0.2) * std::cos(2.0 * M_PI * (latitude - South) / 0.15);
}

double spacing(int level)
{
    return 1.0 / PostsPerTile / double(1 << level);
}

// The surface the terrain draws from level `level`: that level's posts of the analytic terrain, each
// cell split into two triangles along its south-west to north-east diagonal, as the terrain's meshes
// split it. Between posts it lies a few centimetres off the analytic surface at coarse levels.
double drawnHeight(double longitude, double latitude, int level)
{
    const double s = spacing(level);
    const double x = (longitude - West) / s, y = (latitude - South) / s;
    const double column = std::floor(x), row = std::floor(y);
    const double fx = x - column, fy = y - row;
    auto post = [&](double i, double j) { return height(West + i * s, South + j * s); };
    const double southWest = post(column, row), northEast = post(column + 1, row + 1);
    if (fx >= fy)
        return southWest + fx * (post(column + 1, row) - southWest) + fy * (northEast - post(column + 1, row));
    return southWest + fy * (post(column, row + 1) - southWest) + fx * (northEast - post(column, row + 1));
}

// --- Loader thread: answers the module's tile requests -------------------------------------------

struct Request
{
    uint64_t sourceId;
    TileLoadClosure* closure;
    TileLoadedFunction tileLoaded;
    int32_t level, x, y;
};

// The host's loader. loadTile has no user-data pointer: the callbacks reach it through this one
// process-wide instance, and tell sources apart by TileLoadClosure::sourceId.
class Loader
{
public:
    void start()
    {
        thread = std::thread([this] { run(); });
    }

    // Completes every queued request without data (the module stores nothing for them) and joins.
    void stop()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    bool enqueue(const Request& request)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping)
            return false;
        queue.push_back(request);
        ++accepted;
        wake.notify_one();
        return true;
    }

    uint64_t getAccepted() const { return accepted.load(); }
    uint64_t getCompleted() const { return completed.load(); }

private:
    void run()
    {
        std::vector<uint8_t> texels;
        for (;;) {
            Request request{};
            bool unread = false;
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [this] { return stopping || !queue.empty(); });
                if (queue.empty())
                    return;
                request = queue.front();
                queue.pop_front();
                unread = stopping;
            }
            RasterTileLoadData data;
            if (!unread)
                fill(request, texels, data);
            // The texels may be reused once tileLoaded returns: the module has copied them.
            request.tileLoaded(request.closure, request.level, request.x, request.y, &data);
            ++completed;
        }
    }

    // Tile (level, x, y) holds posts x * 64 ... x * 64 + 63 and y * 64 ... of its level, rows from
    // the south; post (i, j) lies at West + i * spacing, South + j * spacing.
    static void fill(const Request& request, std::vector<uint8_t>& texels, RasterTileLoadData& data)
    {
        const double delta = spacing(request.level);
        const bool elevation = request.sourceId == ElevationId;
        texels.resize(size_t(PostsPerTile) * PostsPerTile * 4);
        float minimum = INFINITY, maximum = -INFINITY;
        for (int row = 0; row < PostsPerTile; ++row) {
            for (int column = 0; column < PostsPerTile; ++column) {
                const double longitude = West + (request.x * PostsPerTile + column) * delta;
                const double latitude = South + (request.y * PostsPerTile + row) * delta;
                uint8_t* texel = texels.data() + (size_t(row) * PostsPerTile + column) * 4;
                if (elevation) {
                    const float value = float(height(longitude, latitude));
                    std::memcpy(texel, &value, 4);
                    minimum = std::min(minimum, value);
                    maximum = std::max(maximum, value);
                } else {
                    // A field pattern of 0.01-degree squares, sRGB bytes.
                    const bool odd = (int(std::floor(longitude * 100)) + int(std::floor(latitude * 100))) % 2 != 0;
                    texel[0] = odd ? 150 : 110;
                    texel[1] = odd ? 160 : 130;
                    texel[2] = odd ? 90 : 70;
                    texel[3] = 255;
                }
            }
        }
        data.texels = texels.data();
        data.width = PostsPerTile;
        data.height = PostsPerTile;
        data.format = elevation ? 45 : 78; // R32_FLOAT, R8G8B8A8_UNORM_SRGB
        if (elevation) {
            data.flags = TileHasRange;
            data.minimum = minimum;
            data.maximum = maximum;
        }
    }

    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Request> queue;
    bool stopping = false;
    std::atomic<uint64_t> accepted{0}, completed{0};
};

Loader loader;

bool loadTile(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x, int32_t y)
{
    return loader.enqueue({closure->sourceId, closure, tileLoaded, level, x, y});
}

RasterSourceDescriptor describe(const char* name, uint64_t id, uint16_t format, uint32_t flags)
{
    RasterSourceDescriptor source;
    source.name = name;
    source.id = id;
    source.format = format;
    source.noData = -32768.0f;
    source.west = West;
    source.south = South;
    source.east = East;
    source.north = North;
    source.levelCount = LevelCount;
    source.longitudePostsPerTile = PostsPerTile;
    source.latitudePostsPerTile = PostsPerTile;
    source.tileWidth = 1.0; // degrees of a level-0 tile
    source.tileHeight = 1.0;
    source.memoryBudget = 64u << 20;
    source.flags = flags;
    source.loadTile = &loadTile;
    return source;
}

// --- Query answers: the callback has no user data either; answers are kept by query id ----------

std::mutex answersLock;
std::map<uint64_t, std::pair<int32_t, std::vector<double>>> answers; // id: level, heights

void hearAnswer(const QueryResult* result)
{
    const double* heights = static_cast<const double*>(result->results);
    std::lock_guard<std::mutex> guard(answersLock);
    answers[result->id] = {result->level, std::vector<double>(heights, heights + result->count)};
}

// --- Matrices: 4 x 4, column by column, as the frame record holds them --------------------------

using Matrix = std::array<double, 16>;

Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix m{};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k)
                m[column * 4 + row] += a[k * 4 + row] * b[column * 4 + k];
    return m;
}

// Inverse by cofactors; the matrices here are far from singular.
Matrix invert(const Matrix& m)
{
    Matrix inverse{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            double minor[9];
            int n = 0;
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r)
                    if (c != row && r != column)
                        minor[n++] = m[c * 4 + r];
            const double determinant = minor[0] * (minor[4] * minor[8] - minor[5] * minor[7]) -
                                       minor[3] * (minor[1] * minor[8] - minor[2] * minor[7]) +
                                       minor[6] * (minor[1] * minor[5] - minor[2] * minor[4]);
            inverse[column * 4 + row] = ((row + column) % 2 == 0 ? 1.0 : -1.0) * determinant;
        }
    }
    double determinant = 0;
    for (int k = 0; k < 4; ++k)
        determinant += m[k * 4] * inverse[k];
    for (double& value : inverse)
        value /= determinant;
    return inverse;
}

void toFloats(const Matrix& m, float out[16])
{
    for (int k = 0; k < 16; ++k)
        out[k] = float(m[k]);
}

// The camera: heading clockwise from north, pitch above the horizontal, 60 degrees vertical field.
struct Camera
{
    double world[3];       // metres
    double heading, pitch; // degrees
    int width = 640, height = 360;
    double nearPlane = 20.0, farPlane = 200000.0;
    Matrix view{}, projection{};

    // Render space is world space less the camera's x and y: the render camera stands at (0, 0, z),
    // so the offset between world and render space has no z part.
    void build()
    {
        const double h = heading * M_PI / 180, p = pitch * M_PI / 180;
        const double forward[3] = {std::sin(h) * std::cos(p), std::cos(h) * std::cos(p), std::sin(p)};
        const double right[3] = {std::cos(h), -std::sin(h), 0.0};
        const double up[3] = {right[1] * forward[2] - right[2] * forward[1],
                              right[2] * forward[0] - right[0] * forward[2],
                              right[0] * forward[1] - right[1] * forward[0]};
        const double eye[3] = {0.0, 0.0, world[2]};
        auto dot = [&](const double* a) { return a[0] * eye[0] + a[1] * eye[1] + a[2] * eye[2]; };
        view = {right[0], up[0], -forward[0], 0, right[1],    up[1],    -forward[1],  0,
                right[2], up[2], -forward[2], 0, -dot(right), -dot(up), dot(forward), 1};
        // Depth 0 at the near plane, 1 at the far plane (the device's depth range).
        const double f = 1.0 / std::tan(30.0 * M_PI / 180), aspect = double(width) / height;
        const double n = nearPlane, r = farPlane;
        projection = {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, r / (n - r), -1, 0, 0, n * r / (n - r), 0};
    }
};

// Fills the record's camera, matrices and culling planes. The planes are the frustum's sides in
// render space with outward unit normals: a point p is inside when dot(normal, p) <= distance.
void placeCamera(FrameRecord& record, const Camera& camera, const Matrix& viewProjection)
{
    for (int k = 0; k < 3; ++k) {
        record.cameraPosition[k] = camera.world[k];
        record.cullingCameraPosition[k] = camera.world[k];
    }
    record.renderCameraPosition[0] = 0.0;
    record.renderCameraPosition[1] = 0.0;
    record.renderCameraPosition[2] = camera.world[2];
    toFloats(camera.view, record.viewMatrix);
    toFloats(camera.projection, record.projectionMatrix);
    auto row = [&](int r, int k) { return viewProjection[k * 4 + r]; };
    // Clip-space inequalities w + x >= 0, w - x >= 0, w + y >= 0, w - y >= 0, z >= 0, w - z >= 0.
    const int rows[6][2] = {{0, 1}, {0, -1}, {1, 1}, {1, -1}, {2, 0}, {2, -1}};
    for (int plane = 0; plane < 6; ++plane) {
        double a[4];
        for (int k = 0; k < 4; ++k) {
            const int sign = rows[plane][1];
            a[k] = sign == 0 ? row(rows[plane][0], k) : row(3, k) + sign * row(rows[plane][0], k);
        }
        const double length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        for (int k = 0; k < 3; ++k)
            record.cullingPlanes[plane][k] = float(-a[k] / length);
        record.cullingPlanes[plane][3] = float(a[3] / length);
    }
}

int failures = 0;

void check(bool condition, const char* what)
{
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
    failures += condition ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path out = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(out);

    // The log sink is process-wide: one sink for every terrain and the device. Errors are counted.
    std::atomic<int> errors{0};
    Log::setSink([&errors](const LogMessage& message) {
        if (message.category >= Log::Warning)
            std::fprintf(stderr, "[%.*s] %.*s\n", int(message.logName.size()), message.logName.data(),
                         int(message.text.size()), message.text.data());
        if (message.category == Log::Error)
            ++errors;
    });

    OpenGLDeviceOptions deviceOptions;
    deviceOptions.effectFolders = {VARN_EFFECT_DIR};
    std::unique_ptr<IGraphicsDevice> device = createOpenGLDevice(deviceOptions);
    if (!device)
        return 1;
    IContext* context = device->getImmediateContext();

    Terrain* terrain = terrainCreate();
    terrainInitializeInstance(terrain, device.get());
    WorldOptions world;
    world.scaleX = MetresPerDegreeX;
    world.scaleY = MetresPerDegreeY;
    world.centerMode = 2; // the centre below the camera: no depth read-back needed
    terrainSetWorldOptions(terrain, &world);
    ClipmapParameters parameters;
    parameters.clipmapSize = 127;
    parameters.imageryResolution[0] = 1.0; // one imagery post per elevation post
    terrainSetParameters(terrain, &parameters);
    RenderOptions render;
    const float sun[3] = {0.5f, -0.4f, 0.75f};
    std::memcpy(render.shadingValues, sun, sizeof sun); // the host effects read xyz as the sun
    render.shadingValues[3] = 0.8f;
    terrainSetRenderOptions(terrain, &render);
    // Elevation keeps a CPU copy of its tiles: queries read them.
    const RasterSourceDescriptor elevation = describe("coast", ElevationId, 45, SourceKeepTileData);
    const RasterSourceDescriptor imagery = describe("fields", ImageryId, 78, 0);
    loader.start();
    terrainSetRasterSources(terrain, &elevation, nullptr, &imagery, 1);

    // The host's targets: an sRGB colour texture with a depth target of its size.
    Camera camera{{MetresPerDegreeX * 8.5, MetresPerDegreeY * 44.48, 1900.0}, 0.0, -25.0};
    camera.build();
    const Matrix viewProjection = multiply(camera.projection, camera.view);
    float viewProjectionFloats[16];
    toFloats(viewProjection, viewProjectionFloats);
    TextureHandle colourTexture = device->getTextures()->loadTexture(nullptr, camera.width, camera.height,
                                                                     Format::R8G8B8A8_UNORM_SRGB, TextureRenderTarget);
    RenderTargetHandle colourTarget = device->getRenderTargets()->createRenderTarget(colourTexture);
    DepthStencilTargetHandle depthTarget = device->getRenderTargets()->createDepthStencilTarget(colourTarget);
    BufferHandle readback = device->getBuffers()->loadBuffer(nullptr, size_t(camera.width) * camera.height * 4,
                                                             UsageStaging, AccessRead, BindNone, 0);

    FrameRecord record;
    record.device = device.get();
    record.context = context;
    record.colorTarget = colourTarget;
    record.depthStencilTarget = depthTarget;
    record.viewport[2] = uint16_t(camera.width);
    record.viewport[3] = uint16_t(camera.height);
    placeCamera(record, camera, viewProjection);
    // Required: the module calls it right after it binds a terrain effect; viewProjection is in no block.
    record.terrainEffectCallback = [context, &viewProjectionFloats](EffectHandle) {
        context->setMatrix("viewProjection", viewProjectionFloats);
    };
    // The ocean effect reads the same matrix and the camera's render-space position; the module
    // calls this one right after it binds the ocean effect.
    const float cameraRender[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    record.oceanEffectCallback = [context, &viewProjectionFloats, &cameraRender](EffectHandle) {
        context->setMatrix("viewProjection", viewProjectionFloats);
        context->setVector4("cameraRenderPosition", cameraRender);
    };
    record.viewEffects.resize(1);

    EffectHandle colourEffect = InvalidHandle, depthEffect = InvalidHandle, oceanEffect = InvalidHandle;
    auto frame = [&](bool ocean) {
        terrainUpdate(terrain);
        if (!HandleIsValid(colourEffect)) {
            // After the first update has built the levels: the layers and normal maps to build for.
            EffectParameters effects;
            terrainGetEffectParameters(terrain, &effects);
            const PreprocessorDefinitions definitions = {{"IMAGERY_LAYERS", std::to_string(effects.imageryLayers)},
                                                         {"NORMAL_MAPS", effects.normalMaps ? "1" : "0"}};
            IEffects& loading = *device->getEffects();
            colourEffect = loading.loadEffect("Effects/TerrainVS.glsl", "Effects/TerrainColorPS.glsl", definitions, 0);
            depthEffect = loading.loadEffect("Effects/TerrainVS.glsl", "Effects/TerrainDepthPS.glsl", definitions, 0);
            oceanEffect = loading.loadEffect("Effects/OceanVS.glsl", "Effects/OceanPS.glsl",
                                             {{"IMAGERY_LAYERS", std::to_string(effects.imageryLayers)},
                                              {"OCEAN_IMAGERY", effects.imageryLayers > 0 ? "1" : "0"}},
                                             0);
            record.viewEffects[0] = {colourEffect, depthEffect, oceanEffect};
        }
        record.oceanRequested = ocean ? 1 : 0;
        terrainPreRender(terrain, &record);
        context->setRenderTargets(colourTarget, depthTarget);
        context->setViewport(0, 0, float(camera.width), float(camera.height));
        const float sky[4] = {0.55f, 0.7f, 0.9f, 1.0f};
        context->clearRenderTarget(sky);
        context->clearDepth(1.0f);
        terrainDepthRender(terrain, &record); // takes the view's effects up: before the colour pass
        terrainRender(terrain, &record);
        if (ocean)
            oceanRender(terrain, &record); // after the colour pass of the same view and frame
        terrainPostRender(terrain, &record);
        terrainProcessQueries(terrain);
    };

    // Frames until the tiles settle: nothing was out before a frame, and the frame applied no tile
    // and asked for none.
    int frames = 0;
    bool settled = false;
    while (!settled && frames < 400) {
        const uint64_t askedBefore = loader.getAccepted();
        const bool idleBefore = loader.getCompleted() == askedBefore;
        frame(false);
        ++frames;
        settled = frames > 2 && idleBefore && !terrainRequiresRedraw(terrain) && loader.getAccepted() == askedBefore;
        if (!settled && !idleBefore)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("settled after %d frames, %llu tiles\n", frames, (unsigned long long)loader.getCompleted());
    check(settled, "the tiles settle");

    // The picture: rows come back bottom-up; PNG rows go top-down.
    auto savePicture = [&](const std::filesystem::path& file, std::vector<uint8_t>& pixels) {
        context->setRenderTargets(colourTarget, depthTarget);
        context->copyToBuffer(readback, 0, 0, camera.width, camera.height, 0);
        uint32_t pitch = 0;
        const uint8_t* mapped = static_cast<const uint8_t*>(context->map(readback, MapRead, &pitch));
        const size_t row = size_t(camera.width) * 4;
        pixels.assign(row * camera.height, 0);
        if (mapped) {
            for (int y = 0; y < camera.height; ++y)
                std::memcpy(&pixels[row * y], mapped + size_t(camera.height - 1 - y) * (pitch ? pitch : row), row);
            context->unmap(readback);
        }
        stbi_write_png(file.string().c_str(), camera.width, camera.height, 4, pixels.data(), int(row));
    };
    std::vector<uint8_t> terrainPixels, oceanPixels;
    savePicture(out / "terrain.png", terrainPixels);
    size_t ground = 0;
    for (size_t k = 0; k < terrainPixels.size(); k += 4)
        ground += terrainPixels[k + 2] < 200 ? 1 : 0; // the sky is light blue, the ground is not
    std::printf("ground covers %.1f %% of the picture\n", 100.0 * ground / (terrainPixels.size() / 4));
    check(ground > terrainPixels.size() / 4 / 2, "the ground covers more than half of the picture");

    // A height query at posts of the finest level near the camera. Positions are world units;
    // answers are source heights (metres, before heightScale), each the post at or south-west of its
    // point, delivered level by level up to the target: the finest of the 6 levels here.
    std::vector<double> positions;
    std::vector<double> expected;
    for (int k = 0; k < 5; ++k) {
        const int i = 1024 + 7 * k, j = 1004 + 3 * k; // posts of level 5
        const double longitude = West + i * spacing(5), latitude = South + j * spacing(5);
        positions.push_back(longitude * MetresPerDegreeX);
        positions.push_back(latitude * MetresPerDegreeY);
        expected.push_back(double(float(height(longitude, latitude))));
    }
    TerrainQuery query;
    query.id = 7;
    query.positions = positions.data(); // copied at posting
    query.valueCount = int32_t(positions.size());
    query.layer = 0;
    query.level = -1;
    terrainPostQuery(terrain, &query, &hearAnswer);
    auto answered = [] {
        std::lock_guard<std::mutex> guard(answersLock);
        return answers.count(7) != 0 && answers[7].first == LevelCount - 1;
    };
    for (int k = 0; k < 200 && !answered(); ++k) {
        frame(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double worstHeight = INFINITY;
    if (answered()) {
        worstHeight = 0;
        const std::vector<double>& heights = answers[7].second;
        for (size_t k = 0; k < expected.size(); ++k)
            worstHeight = std::max(worstHeight, k < heights.size() ? std::abs(heights[k] - expected[k]) : INFINITY);
    }
    std::printf("height query: largest difference %.3g m\n", worstHeight);
    check(worstHeight <= 1e-3, "the height query answers the posts within 1e-3 m");

    // A ray pick through the middle of the module's 512 x 512 depth image (id 0, drawn by every depth
    // pass): positions are fractions of the viewport from its bottom-left corner, the matrix is the
    // inverse view-projection, the result a render-space point (w = 1).
    const Matrix inverse = invert(viewProjection);
    float inverseFloats[16];
    toFloats(inverse, inverseFloats);
    const float pickAt[2] = {256.5f / 512.0f, 200.5f / 512.0f};
    float picked[4] = {0, 0, 0, 0};
    const bool hit = terrainRayPick(terrain, pickAt, inverseFloats, picked, 0);
    check(hit, "the ray pick hits the ground");
    if (hit) {
        // The pick against the surface: the ray's own intersection, found by bisection along it.
        auto unproject = [&](double z, double point[3]) {
            const double clip[4] = {2.0 * pickAt[0] - 1.0, 2.0 * pickAt[1] - 1.0, z, 1.0};
            double p[4] = {0, 0, 0, 0};
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    p[r] += inverse[k * 4 + r] * clip[k];
            for (int r = 0; r < 3; ++r)
                point[r] = p[r] / p[3];
        };
        double nearPoint[3], farPoint[3];
        unproject(0.0, nearPoint);
        unproject(1.0, farPoint);
        auto above = [&](double t) {
            double p[3];
            for (int r = 0; r < 3; ++r)
                p[r] = nearPoint[r] + t * (farPoint[r] - nearPoint[r]);
            return p[2] -
                   height((p[0] + camera.world[0]) / MetresPerDegreeX, (p[1] + camera.world[1]) / MetresPerDegreeY);
        };
        double low = 0.0, high = 1.0;
        for (int k = 0; k < 100; ++k)
            (above(0.5 * (low + high)) > 0 ? low : high) = 0.5 * (low + high);
        double rayLength = 0, pickDistance = 0, trueDistance = 0;
        for (int r = 0; r < 3; ++r) {
            const double d = farPoint[r] - nearPoint[r];
            rayLength += d * d;
            pickDistance += (picked[r] - nearPoint[r]) * d;
        }
        rayLength = std::sqrt(rayLength);
        pickDistance /= rayLength;
        trueDistance = low * rayLength;
        // The depth resolution there: one step of the stored depth (a 32-bit float near 1, 2^-24)
        // at the distance r is r^2 (f - n) / (f n) 2^-24 along the view axis, and a step of the
        // picked point's float coordinates (render space, within a few km) adds a millimetre or so.
        const double r = trueDistance;
        const double resolution =
            r * r * (camera.farPlane - camera.nearPlane) / (camera.farPlane * camera.nearPlane) * std::ldexp(1.0, -24) +
            std::ldexp(std::abs(r), -22);
        const double worldX = picked[0] + camera.world[0], worldY = picked[1] + camera.world[1];
        const double longitude = worldX / MetresPerDegreeX, latitude = worldY / MetresPerDegreeY;
        const double surface = height(longitude, latitude);
        std::printf("ray pick: %.3f m along the ray, the analytic surface at %.3f m (depth resolution %.3f m); "
                    "%.3f m above the analytic ground\n",
                    pickDistance, trueDistance, resolution, picked[2] - surface);
        // The pick meets the triangles the terrain drew, not the analytic surface between posts: the
        // point is drawn by one level, or in a transition band by a blend of a level and the next
        // coarser one, so its height lies between those two levels' drawn surfaces.
        bool onDrawnSurface = false;
        for (int level = LevelCount - 1; level >= 1 && !onDrawnSurface; --level) {
            const double finer = drawnHeight(longitude, latitude, level);
            const double coarser = drawnHeight(longitude, latitude, level - 1);
            onDrawnSurface = picked[2] >= std::min(finer, coarser) - 2 * resolution &&
                             picked[2] <= std::max(finer, coarser) + 2 * resolution;
        }
        check(onDrawnSurface, "the ray pick lies on the drawn surface within the depth resolution");
    }

    // The ocean: asked for in the frame record, drawn by oceanRender after the colour pass.
    for (int k = 0; k < 3; ++k)
        frame(true);
    savePicture(out / "ocean.png", oceanPixels);
    size_t water = 0;
    for (size_t k = 0; k < oceanPixels.size(); k += 4)
        water += std::memcmp(&oceanPixels[k], &terrainPixels[k], 3) != 0 ? 1 : 0;
    std::printf("the ocean changed %.1f %% of the picture\n", 100.0 * water / (oceanPixels.size() / 4));
    check(water > oceanPixels.size() / 4 / 50, "the ocean shows");

    // Shutdown: the loader's queued requests complete unread, then the terrain, the sources and the
    // host's own objects go; the device must hold nothing before it is destroyed.
    loader.stop();
    terrainDestroy(terrain);
    terrainDisposeRasterSource(ElevationId);
    terrainDisposeRasterSource(ImageryId);
    for (EffectHandle effect : {colourEffect, depthEffect, oceanEffect})
        device->getEffects()->releaseEffect(effect);
    context->setRenderTargets(NoHandle, NoHandle);
    device->getBuffers()->releaseBuffer(readback);
    device->getRenderTargets()->releaseDepthStencilTarget(depthTarget);
    device->getRenderTargets()->releaseRenderTarget(colourTarget);
    device->getTextures()->releaseTexture(colourTexture);
    const uint64_t alive = device->getStatistics().totalLiveObjects();
    std::printf("device objects alive at shutdown: %llu\n", (unsigned long long)alive);
    check(alive == 0, "no device object is alive at shutdown");
    device.reset();
    check(errors.load() == 0, "nothing logged an error");
    Log::resetSink();
    return failures == 0 ? 0 : 1;
}
