#include "FuzzSession.h"

#include "Raster/RasterSourceRegistry.h"

#include <Varn/Foundation/Log.h>
#include <Varn/Rendering/Format.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Varn::Fuzzing
{
namespace
{
// One pointer for the process, so sessions must not overlap: a second one would take over the
// callbacks of the first, and its end would leave both without a session.
FuzzSession* currentSession = nullptr;

// Aborts rather than returning an error, so that the fuzzer keeps the input as a crash. The flush
// comes first because abort need not write out buffered text.
[[noreturn]] void finding(const std::string& what)
{
    std::fprintf(stderr, "Fuzz finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

CheckingDevice& sharedDevice()
{
    static CheckingDevice device;
    return device;
}

// Tiles larger than this are never answered with texels (a target may set a lower bound).
constexpr size_t LargestTileBytes = size_t(1) << 20;
} // namespace

FuzzSession::FuzzSession() : largestTileBytes(LargestTileBytes), device(sharedDevice())
{
    device.reset();
    // Messages are the module's answer to bad input, expected by the thousand here.
    Log::setSink([](const LogMessage&) {});
    currentSession = this;
}

// Destroys no terrain and disposes no source; that is left to finish, which has to run before
// this.
FuzzSession::~FuzzSession()
{
    currentSession = nullptr;
}

// Tiles of 4 degrees over 8 by 4 degrees make 2 by 1 tiles on the coarsest level; with 3 levels
// the finest has 8 by 4, or 32.
RasterSourceDescriptor FuzzSession::descriptor(uint64_t id, int levels, int postsPerTile, uint32_t flags) const
{
    RasterSourceDescriptor result;
    // A literal, so the pointer stays valid in copies of the descriptor that outlive this call.
    result.name = "fuzz source";
    result.id = id;
    result.format = static_cast<uint16_t>(Format::R32_FLOAT);
    result.noData = -1.0f;
    result.east = 8;
    result.north = 4;
    result.levelCount = levels;
    result.longitudePostsPerTile = postsPerTile;
    result.latitudePostsPerTile = postsPerTile;
    result.tileWidth = 4;
    result.tileHeight = 4;
    result.memoryBudget = 1u << 24;
    result.flags = flags;
    serve(result);
    return result;
}

// Overwrites the three callbacks and nothing else. A target that wants one of them null must clear
// it after this call.
void FuzzSession::serve(RasterSourceDescriptor& result) const
{
    result.loadTile = &FuzzSession::loadTile;
    result.onDataAllocated = &FuzzSession::dataAllocated;
    result.onDataReleased = &FuzzSession::dataReleased;
}

Terrain* FuzzSession::createTerrain()
{
    Terrain* terrain = terrainCreate();
    if (!terrain)
        finding("terrainCreate returned null");
    // Listed at once, so that frame drives it and finish destroys it. The device is a member of
    // the session, so the session has to outlive the terrain.
    terrains.push_back(terrain);
    terrainInitializeInstance(terrain, &device);
    return terrain;
}

FrameRecord FuzzSession::frameRecord(double x, double y, double height)
{
    FrameRecord record;
    record.device = &device;
    record.context = &device;
    record.tileBudget = 16;
    record.cameraPosition[0] = x;
    record.cameraPosition[1] = y;
    record.cameraPosition[2] = height;
    // 1.7320508 is 1/tan(30°), a vertical field of view of 60 degrees. The -1 and 0 below make the
    // perspective divide follow depth; entries not set here keep the record's defaults.
    record.projectionMatrix[5] = 1.7320508f;
    record.projectionMatrix[11] = -1.0f;
    record.projectionMatrix[15] = 0.0f;
    return record;
}

void FuzzSession::frame(FrameRecord& record)
{
    // No request is answered in here; the caller does that between frames. All terrains get the
    // same record, one after the other.
    for (Terrain* terrain : terrains) {
        terrainUpdate(terrain);
        terrainPreRender(terrain, &record);
        terrainDepthRender(terrain, &record);
        terrainRender(terrain, &record);
        oceanRender(terrain, &record);
        terrainPostRender(terrain, &record);
    }
}

std::vector<FuzzRequest> FuzzSession::takeRequests()
{
    std::vector<FuzzRequest> taken;
    // Swapped out, so that requests queued while the caller answers these go to a fresh list and
    // do not disturb its loop.
    taken.swap(requests);
    return taken;
}

void FuzzSession::completeWell(const FuzzRequest& request)
{
    const RasterSourceDescriptor* source = nullptr;
    for (const RasterSourceDescriptor& entry : described) {
        if (entry.id == request.closure->sourceId)
            source = &entry;
    }
    // Every tile's texels are the same bytes, filled once per process: the module copies what it
    // keeps, and filling a tile per request was a fuzz input's largest cost.
    static const std::vector<uint8_t> texels(LargestTileBytes, 0x3c);
    RasterTileLoadData data;
    if (source && source->longitudePostsPerTile > 0 && source->latitudePostsPerTile > 0 &&
        size_t(source->longitudePostsPerTile) * size_t(source->latitudePostsPerTile) * 16 <=
            std::min(largestTileBytes, LargestTileBytes)) {
        data.width = source->longitudePostsPerTile;
        data.height = source->latitudePostsPerTile;
        data.format = source->format;
        // Enough for any format, block-compressed ones included.
        data.texels = texels.data();
        data.flags = TileHasRange;
        data.maximum = 1.0f;
    }
    request.tileLoaded(request.closure, request.level, request.x, request.y, &data);
}

void FuzzSession::completeEmpty()
{
    const RasterTileLoadData empty;
    for (const FuzzRequest& request : takeRequests())
        request.tileLoaded(request.closure, request.level, request.x, request.y, &empty);
}

void FuzzSession::finish(const std::vector<FuzzRequest>& late)
{
    for (Terrain* terrain : terrains)
        terrainDestroy(terrain);
    terrains.clear();
    for (uint64_t id : ids)
        terrainDisposeRasterSource(id);
    // Answered after the host's last call into the module, as a slow loader would.
    completeEmpty();
    for (const FuzzRequest& request : late)
        completeWell(request);
    RasterSourceRegistry& registry = RasterSourceRegistry::instance();
    registry.releaseRetired();
    for (const std::string& fault : device.faults())
        finding("device misused: " + fault);
    if (device.liveObjects() != 0)
        finding(std::to_string(device.liveObjects()) + " device objects left after the terrains and sources went");
    if (device.openBrackets() != 0)
        finding("scopes, uploads or maps left open");
    if (registry.size() != 0 || registry.retiredCount() != 0)
        finding("sources left in the registry");
    if (bytesAllocated != bytesReleased)
        finding("CPU copies announced " + std::to_string(bytesAllocated) + " bytes, released " +
                std::to_string(bytesReleased));
    // The input frees what it made on the device before it ends. libFuzzer runs an input a second
    // time, with a leak scan after it, whenever the input ended with more allocations than frees;
    // released objects forgotten only when the next input started made that every other input.
    device.reset();
}

bool FuzzSession::loadTile(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x, int32_t y)
{
    FuzzSession* session = currentSession;
    if (!session || !session->accepting)
        return false;
    // Only queued, never answered from inside the module's own call. Returning true takes the
    // request on; a refusal keeps nothing of it.
    session->requests.push_back({closure, tileLoaded, level, x, y});
    return true;
}

void FuzzSession::dataAllocated(void*, uint64_t size, void*)
{
    if (currentSession)
        currentSession->bytesAllocated += size;
}

void FuzzSession::dataReleased(void*, uint32_t byteCount, const void*)
{
    if (currentSession)
        currentSession->bytesReleased += byteCount;
}
} // namespace Varn::Fuzzing
