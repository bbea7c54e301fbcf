#pragma once

#include "CheckingDevice.h"
#include "FuzzInput.h"

#include <Varn/Terrain.h>
#include <cstdint>
#include <vector>

namespace Varn::Fuzzing
{
/// One tile request the module made of the fuzz host.
struct FuzzRequest
{
    TileLoadClosure* closure = nullptr;
    TileLoadedFunction tileLoaded = nullptr;
    int32_t level = 0;
    int32_t x = 0;
    int32_t y = 0;
};

/// What every fuzz target drives the module with: a checking device, a host whose loadTile
/// queues requests (or refuses them when told to) and whose data callbacks count bytes, the
/// module's log silenced, and the checks that every input must pass when it ends.
class FuzzSession
{
public:
    FuzzSession();
    ~FuzzSession();
    FuzzSession(const FuzzSession&) = delete;
    FuzzSession& operator=(const FuzzSession&) = delete;

    /// A descriptor served by this session's host: 0..8 x 0..4 degrees in tiles of 4 degrees,
    /// `postsPerTile` posts square, R32_FLOAT.
    RasterSourceDescriptor descriptor(uint64_t id, int levels, int postsPerTile, uint32_t flags = 0) const;
    /// Gives a descriptor this host's callbacks.
    void serve(RasterSourceDescriptor& descriptor) const;

    /// A created terrain bound to the device; destroyed by finish.
    Terrain* createTerrain();
    /// A frame record on the device with a perspective view from above (x, y) at `height`.
    FrameRecord frameRecord(double x, double y, double height);
    /// Update, pre-render, the passes and the post-render of one frame.
    void frame(FrameRecord& record);

    /// The requests queued so far, leaving none.
    std::vector<FuzzRequest> takeRequests();
    /// Answers one request with texels that fit it: the tile's posts in the format of the
    /// descriptor it was made from (an empty tile when that is not one of `ids`' descriptors or
    /// the tile would be too large).
    void completeWell(const FuzzRequest& request);
    /// The descriptors given to the module, by id, so that requests can be answered in kind.
    std::vector<RasterSourceDescriptor> described;
    /// Answers every queued request as an empty tile.
    void completeEmpty();

    /// completeWell answers tiles of more posts than this many bytes at 16 bytes a post empty
    /// (at most 1 MiB): converting large tiles would cost the fuzzer its speed.
    size_t largestTileBytes;
    /// loadTile refuses requests while false.
    bool accepting = true;
    /// One device for every input of the process, reset when a session starts: a device built
    /// per input cost more than most inputs do.
    CheckingDevice& device;
    std::vector<uint64_t> ids; ///< disposed by finish

    /// Destroys the terrains, disposes the ids, answers what is still out late, and aborts the
    /// process (a finding) when the device was misused or holds an object, a bracket is open, a
    /// source is left in the registry, or the host's CPU copies do not balance.
    /// `late` are requests still out, answered in kind after everything else is gone.
    void finish(const std::vector<FuzzRequest>& late = {});

private:
    static bool loadTile(TileLoadClosure* closure, TileLoadedFunction tileLoaded, int32_t level, int32_t x, int32_t y);
    static void dataAllocated(void* reserved, uint64_t size, void* buffer);
    static void dataReleased(void* reserved, uint32_t byteCount, const void* bytes);

    std::vector<FuzzRequest> requests;
    std::vector<Terrain*> terrains;
    uint64_t bytesAllocated = 0;
    uint64_t bytesReleased = 0;
};
} // namespace Varn::Fuzzing
