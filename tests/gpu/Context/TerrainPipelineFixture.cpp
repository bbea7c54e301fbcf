/*
 * Feeds a terrain with computed tiles and records what it draws, so that tests can compare its
 * level textures with values worked out from a post's level and coordinates. A frame's tile
 * requests reach a static callback, which sorts them into a queue or a held list; loader threads
 * take them from the queue, make the texels and call the terrain back. One mutex guards both
 * lists, and one condition variable wakes the threads as well as a test waiting for them. The
 * context wrapper remembers the rectangle last written to a parameter buffer and assigns it to the
 * draw that follows.
 */
#include "TerrainPipelineFixture.h"

#include "support/TerrainInternals.h"

#include <cmath>
#include <cstring>
#include <glm/gtc/packing.hpp>

namespace Varn::Testing
{
namespace
{
// The loader the descriptors' plain callback reaches; one test runs at a time.
SyntheticLoader* activeLoader = nullptr;
} // namespace

SyntheticLoader::SyntheticLoader(int count)
{
    // The static callback is given no loader, so it finds the instance here; a second live loader
    // would take over the first one's requests.
    activeLoader = this;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([this] { run(); });
}

// The threads leave only when the queue is empty, so requests already queued are still answered
// before the joins return. Those still held back get no answer.
SyntheticLoader::~SyntheticLoader()
{
    {
        // Set under the lock, or a thread that has just checked its condition but is not yet
        // asleep could miss the wake-up and never be joined.
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    activeLoader = nullptr;
}

bool SyntheticLoader::loadTile(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x,
                               int32_t y)
{
    SyntheticLoader& loader = *activeLoader;
    {
        std::lock_guard<std::mutex> guard(loader.lock);
        Request request{closure, tileLoaded, level, x, y};
        // Decided under the same lock that release() takes, so a request cannot land in the held
        // list after the release meant to free it.
        if (loader.isHeld(request))
            loader.held.push_back(request);
        else
            loader.queue.push_back(request);
    }
    // Loader threads and waitUntilIdle() share this condition variable; waking just one could pick
    // the waiter and leave the request lying.
    loader.changed.notify_all();
    return true;
}

float SyntheticLoader::elevation(int level, int x, int y) const
{
    // Loader threads read this predicate without the lock, so a test sets it before the first
    // frame asks for tiles.
    if (missing && missing(level, x, y))
        return NoData;
    // Post (17, 3) of level 2 gives 2000 + 3 + 15 + 2.125 + 0.1875 = 2020.3125. Every term is a
    // multiple of 1/16, which a float holds exactly at these sizes, so tests may compare with ==.
    return 1000.0f * level + 3.0f * (x % 16) + 5.0f * (y % 16) + 0.125f * x + 0.0625f * y;
}

uint32_t SyntheticLoader::colour(int level, int x, int y)
{
    // Post (300, 5) of level 3 gives red 44 (300 - 256), green 5, blue 127 and alpha 255. Blue
    // fits its byte up to level 6 (247).
    return (uint32_t(x) & 255u) | ((uint32_t(y) & 255u) << 8) | (uint32_t(40 * level + 7) << 16) | (255u << 24);
}

bool SyntheticLoader::isHeld(const Request& request) const
{
    // Reads the predicate, so the caller must hold the lock. Imagery is not held back, and an
    // empty predicate holds nothing.
    return request.closure->sourceId == ElevationSource && holding && holding(request.level, request.x, request.y);
}

void SyntheticLoader::holdBack(std::function<bool(int, int, int)> predicate)
{
    std::lock_guard<std::mutex> guard(lock);
    // Affects later requests only: what is already queued or held stays where it is.
    holding = std::move(predicate);
}

void SyntheticLoader::release(std::function<bool(int, int, int)> predicate)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // The new predicate needs a copy of the old one; referring to the member it replaces would
        // make it call itself.
        auto previous = holding;
        holding = [previous, predicate](int level, int x, int y) {
            return previous && previous(level, x, y) && !predicate(level, x, y);
        };
        for (auto request = held.begin(); request != held.end();) {
            if (predicate(request->level, request->x, request->y)) {
                queue.push_back(*request);
                request = held.erase(request);
            } else {
                ++request;
            }
        }
    }
    changed.notify_all();
}

void SyntheticLoader::waitUntilIdle()
{
    std::unique_lock<std::mutex> guard(lock);
    // A request leaves the queue before it is answered, so an empty queue is not enough: busy
    // counts those in progress. Held-back requests are not waited for.
    changed.wait(guard, [this] { return queue.empty() && busy == 0; });
}

uint64_t SyntheticLoader::answered() const
{
    std::lock_guard<std::mutex> guard(lock);
    return answers;
}

void SyntheticLoader::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return;
        Request request = queue.front();
        queue.erase(queue.begin());
        // Raised in the same locked section that takes the request out, so waitUntilIdle() cannot
        // see an empty queue and no work in between.
        ++busy;
        // The answer is made without the lock, so that the threads work in parallel and loadTile()
        // can queue meanwhile.
        guard.unlock();
        answer(request);
        guard.lock();
        --busy;
        ++answers;
        changed.notify_all();
    }
}

void SyntheticLoader::answer(const Request& request)
{
    // Tile (7, 8) starts at post (112, 128).
    const int x0 = request.x * PostsPerTile;
    const int y0 = request.y * PostsPerTile;
    std::vector<uint8_t> texels(size_t(PostsPerTile) * PostsPerTile * 4);
    RasterTileLoadData data;
    data.width = PostsPerTile;
    data.height = PostsPerTile;
    const bool elevationTile = request.closure->sourceId == ElevationSource;
    data.format = static_cast<uint16_t>(elevationTile ? Format::R32_FLOAT : Format::R8G8B8A8_UNORM);
    for (int r = 0; r < PostsPerTile; ++r) {
        for (int c = 0; c < PostsPerTile; ++c) {
            // Both formats take four bytes per texel, so one layout serves both.
            uint8_t* texel = texels.data() + (size_t(r) * PostsPerTile + size_t(c)) * 4;
            if (elevationTile) {
                const float value = elevation(request.level, x0 + c, y0 + r);
                std::memcpy(texel, &value, 4);
            } else {
                const uint32_t value = colour(request.level, x0 + c, y0 + r);
                std::memcpy(texel, &value, 4);
            }
        }
    }
    data.texels = texels.data();
    // The texels are a local buffer, valid only until this call returns.
    request.tileLoaded(request.closure, request.level, request.x, request.y, &data);
}

void CountingContext::draw(uint32_t primitive, uint32_t start, uint32_t count)
{
    // The bound effect tells whose rectangle applies; draws with other effects are passed on
    // unrecorded.
    const float* rectangle = effect == internals(terrain).updater.effect                       ? region
                             : effect == internals(terrain).updater.getUpsampler().levelEffect ? upsample
                                                                                               : nullptr;
    if (rectangle) {
        // A rectangle {3, 31, 5, 0} adds columns 5 to 7 of rows 0 to 30. Being a set, it does not
        // show that a texel was drawn twice.
        std::set<std::pair<int, int>>& texels = drawn[target];
        for (int row = 0; row < int(rectangle[1]); ++row) {
            for (int column = 0; column < int(rectangle[0]); ++column)
                texels.insert({int(rectangle[2]) + column, int(rectangle[3]) + row});
        }
    }
    inner.draw(primitive, start, count);
}

void* CountingContext::map(BufferHandle buffer, uint32_t mode, uint32_t* rowPitch)
{
    // One pointer is kept, so a buffer must be unmapped before the next is mapped.
    mapped = inner.map(buffer, mode, rowPitch);
    return mapped;
}

void CountingContext::unmap(BufferHandle buffer)
{
    // Both blocks hold the size at bytes 8 and the destination at bytes 16.
    float* rectangle = buffer == internals(terrain).updater.regionParametersBuffer                    ? region
                       : buffer == internals(terrain).updater.getUpsampler().upsampleParametersBuffer ? upsample
                                                                                                      : nullptr;
    // Has to happen before the inner unmap, which ends the pointer's validity. After a failed map
    // the previous rectangle stays.
    if (rectangle && mapped) {
        std::memcpy(rectangle, static_cast<const uint8_t*>(mapped) + 8, 2 * sizeof(float));
        std::memcpy(rectangle + 2, static_cast<const uint8_t*>(mapped) + 16, 2 * sizeof(float));
    }
    mapped = nullptr;
    inner.unmap(buffer);
}

void TerrainPipelineTest::SetUp()
{
    OpenGLDeviceTest::SetUp();
    // The terrain then stays null, which TearDown() checks for.
    if (IsSkipped() || HasFatalFailure())
        return;
    terrain = terrainCreate();
    terrainInitializeInstance(terrain, &device());

    ClipmapParameters parameters;
    parameters.clipmapSize = 31;
    parameters.imageryResolution[0] = 1.0;
    parameters.normalMaps = 1;
    terrainSetParameters(terrain, &parameters);
    WorldOptions world;
    world.heightScale = HeightScale;
    world.scaleX = world.scaleY = WorldUnitsPerDegree;
    terrainSetWorldOptions(terrain, &world);

    RasterSourceDescriptor elevation;
    elevation.name = "synthetic elevation";
    elevation.id = SyntheticLoader::ElevationSource;
    elevation.format = static_cast<uint16_t>(Format::R32_FLOAT);
    elevation.noData = SyntheticLoader::NoData;
    elevation.west = sourceWest;
    elevation.south = sourceSouth;
    elevation.east = sourceWest + 2 * tileDegrees;
    elevation.north = sourceSouth + 2 * tileDegrees;
    elevation.levelCount = 4;
    elevation.longitudePostsPerTile = elevation.latitudePostsPerTile = SyntheticLoader::PostsPerTile;
    elevation.tileWidth = elevation.tileHeight = tileDegrees;
    elevation.memoryBudget = 64u << 20;
    // CPU copies, so that empty tiles can be made from their parents.
    elevation.flags = 1;
    elevation.loadTile = SyntheticLoader::loadTile;
    // Copied so that both sources share extent, levels, tile size and callback, and their posts
    // coincide.
    RasterSourceDescriptor imagery = elevation;
    imagery.name = "synthetic imagery";
    imagery.id = SyntheticLoader::ImagerySource;
    imagery.format = static_cast<uint16_t>(Format::R8G8B8A8_UNORM);
    imagery.noData = 0.0f;
    terrainSetRasterSources(terrain, &elevation, nullptr, &imagery, 1);

    record.device = &device();
    counting = std::make_unique<CountingContext>(context(), *terrain);
    record.context = counting.get();
    record.colorTarget = NoHandle;
    record.depthStencilTarget = NoHandle;
    record.viewport[2] = record.viewport[3] = 64;
    record.tileBudget = 64;
    // A perspective projection with a vertical field of view of 60 degrees.
    const float focal = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f);
    // One focal length, 1 / tan 30° = 1.732, serves both axes because the viewport is square.
    const float projection[16] = {focal, 0, 0, 0, 0, focal, 0, 0, 0, 0, -1, -1, 0, 0, -0.1f, 0};
    std::memcpy(record.projectionMatrix, projection, sizeof(projection));
}

void TerrainPipelineTest::TearDown()
{
    if (terrain) {
        // waitUntilIdle() ignores held-back requests, so they are released first; every request is
        // then answered before the terrain is destroyed.
        loader.release([](int, int, int) { return true; });
        loader.waitUntilIdle();
        terrainDestroy(terrain);
        terrainDisposeRasterSource(SyntheticLoader::ElevationSource);
        terrainDisposeRasterSource(SyntheticLoader::ImagerySource);
        terrain = nullptr;
    }
    OpenGLDeviceTest::TearDown();
}

void TerrainPipelineTest::placeCamera(double x, double y, double height)
{
    record.cameraPosition[0] = x;
    record.cameraPosition[1] = y;
    record.cameraPosition[2] = height;
}

uint64_t TerrainPipelineTest::frame()
{
    terrainUpdate(terrain);
    const uint64_t active = terrainPreRender(terrain, &record);
    terrainPostRender(terrain, &record);
    return active;
}

void TerrainPipelineTest::settle()
{
    // The centre follows the camera of the frame before; every frame may ask for tiles that the
    // next ones apply.
    for (int quiet = 0, frames = 0; quiet < 2; ++frames) {
        // A failed assertion leaves only this function; the calling test carries on.
        ASSERT_LT(frames, 200) << "the tiles never settled";
        frame();
        // With all answers in before the next frame, the number of frames needed does not hang on
        // thread timing.
        loader.waitUntilIdle();
        // Two quiet frames in a row are needed: redraw, quiet, redraw, quiet, quiet ends after the
        // fifth.
        quiet = terrainRequiresRedraw(terrain) ? 0 : quiet + 1;
    }
}

std::vector<float> TerrainPipelineTest::readFloats(const ClipmapLevel& level)
{
    // Bound on the wrapped context, so the counting one keeps its own target. Texels come back in
    // texture order; callers find a post's texel themselves.
    context().setRenderTargets(level.texture.renderTarget, NoHandle);
    return bytesAs<float>(readBytes(0, 0, level.texture.width, level.texture.height, 0, 4));
}

std::vector<uint32_t> TerrainPipelineTest::readColours(const ClipmapLevel& level)
{
    context().setRenderTargets(level.texture.renderTarget, NoHandle);
    return bytesAs<uint32_t>(readBytes(0, 0, level.texture.width, level.texture.height, 0, 4));
}

std::vector<float> TerrainPipelineTest::readNormals(const ClipmapLevel& level)
{
    context().setRenderTargets(level.texture.renderTarget, NoHandle);
    // Eight bytes per texel are four half floats, so a 32 x 32 level yields 4,096 values.
    const std::vector<uint16_t> halves =
        bytesAs<uint16_t>(readBytes(0, 0, level.texture.width, level.texture.height, 0, 8));
    std::vector<float> values(halves.size());
    for (size_t i = 0; i < halves.size(); ++i)
        values[i] = glm::unpackHalf1x16(halves[i]);
    return values;
}
} // namespace Varn::Testing
