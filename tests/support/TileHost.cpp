/*
 * Stands between a test and the module: the static callbacks find their host through one
 * process-wide pointer, and requests wait in a queue until the test takes and completes them. The
 * mutex guards the queue and the two hooks, while the counters and the accepting flag are atomics.
 * Hooks and completions run with the mutex released, so they may call back into the host.
 */
#include "support/TileHost.h"

#include <utility>

namespace Varn::Testing
{
namespace
{
std::atomic<TileHost*> currentHost{nullptr};
} // namespace

TileTexels TileTexels::make(int width, int height, Format format, uint8_t seed, uint32_t flags)
{
    TileTexels texels;
    texels.bytes.resize(size_t(width) * size_t(height) * getBpp(format));
    for (size_t i = 0; i < texels.bytes.size(); ++i) {
        // Values wrap at 256: with seed 5, byte 250 is 255 and byte 251 is 0.
        texels.bytes[i] = uint8_t(seed + i);
    }
    texels.data.width = width;
    texels.data.height = height;
    texels.data.format = static_cast<uint16_t>(format);
    texels.data.flags = flags;
    return texels;
}

// The host that was current is kept and put back by the destructor, so nested hosts must be
// destroyed in reverse order of construction.
TileHost::TileHost() : previous(currentHost.exchange(this)) {}

TileHost::~TileHost()
{
    // Drained while this host is still current, so that data callbacks raised meanwhile reach it
    // and not the previous one.
    drain();
    currentHost.store(previous);
}

RasterSourceDescriptor TileHost::descriptor(uint64_t id, int levels, int postsPerTile, uint32_t memoryBudget,
                                            uint32_t flags) const
{
    RasterSourceDescriptor descriptor;
    descriptor.name = "test source";
    descriptor.id = id;
    descriptor.format = static_cast<uint16_t>(Format::R32_FLOAT);
    descriptor.noData = -1.0f;
    descriptor.west = 0;
    descriptor.south = 0;
    descriptor.east = 8;
    descriptor.north = 4;
    descriptor.levelCount = levels;
    descriptor.longitudePostsPerTile = postsPerTile;
    descriptor.latitudePostsPerTile = postsPerTile;
    descriptor.tileWidth = 4;
    descriptor.tileHeight = 4;
    descriptor.memoryBudget = memoryBudget;
    descriptor.flags = flags;
    descriptor.loadTile = &TileHost::loadTile;
    descriptor.onDataAllocated = &TileHost::dataAllocated;
    descriptor.onDataReleased = &TileHost::dataReleased;
    return descriptor;
}

std::vector<TileRequest> TileHost::takeRequests()
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<TileRequest> taken(requests.begin(), requests.end());
    requests.clear();
    return taken;
}

bool TileHost::waitForRequest(TileRequest& request, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock);
    // The predicate is tested before waiting and after each wake-up, so a request queued earlier
    // is found at once and a spurious wake-up does not end the wait.
    if (!requestQueued.wait_for(guard, timeout, [this] { return !requests.empty(); })) {
        return false;
    }
    request = requests.front();
    requests.pop_front();
    return true;
}

size_t TileHost::queued() const
{
    std::lock_guard<std::mutex> guard(lock);
    return requests.size();
}

void TileHost::drain()
{
    // The queue was emptied up front, so a request made during these completions stays queued.
    for (const TileRequest& request : takeRequests()) {
        request.complete(nullptr);
    }
}

void TileHost::setOnRequest(std::function<bool(const TileRequest&)> function)
{
    std::lock_guard<std::mutex> guard(lock);
    onRequest = std::move(function);
}

void TileHost::setOnData(std::function<void()> function)
{
    std::lock_guard<std::mutex> guard(lock);
    onData = std::move(function);
}

void TileHost::callOnData()
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(lock);
        hook = onData;
    }
    if (hook)
        hook();
}

bool TileHost::loadTile(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x, int32_t y)
{
    TileHost* host = currentHost.load();
    const TileRequest request{closure, tileLoaded, level, x, y};
    std::function<bool(const TileRequest&)> hook;
    {
        std::lock_guard<std::mutex> guard(host->lock);
        hook = host->onRequest;
    }
    // The hook is tried before the accepting flag, so it can take a request over even while the
    // host refuses.
    if (hook && hook(request)) {
        host->accepted.fetch_add(1);
        return true;
    }
    if (!host->accepting.load()) {
        host->refused.fetch_add(1);
        return false;
    }
    // Counted before it is queued, so whoever finds the request in the queue also finds it
    // counted.
    host->accepted.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(host->lock);
        host->requests.push_back(request);
    }
    host->requestQueued.notify_one();
    return true;
}

void TileHost::dataAllocated(void*, uint64_t size, void*)
{
    TileHost* host = currentHost.load();
    host->allocations.fetch_add(1);
    host->bytesAllocated.fetch_add(size);
    host->callOnData();
}

void TileHost::dataReleased(void*, uint32_t byteCount, const void*)
{
    TileHost* host = currentHost.load();
    host->releases.fetch_add(1);
    host->bytesReleased.fetch_add(byteCount);
    host->callOnData();
}
} // namespace Varn::Testing
