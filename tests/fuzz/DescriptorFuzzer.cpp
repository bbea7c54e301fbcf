// Fuzzes raster source descriptors: their fields come from the input as they are (only the
// callbacks are the fuzz host's), under a few ids so that sources are shared, described anew,
// disposed and registered again; the terrain then runs frames with the sources' tiles arriving.
#include "FuzzSession.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

using namespace Varn;
using namespace Varn::Fuzzing;

namespace
{
RasterSourceDescriptor descriptorFrom(FuzzInput& input, const FuzzSession& session, std::string& name)
{
    RasterSourceDescriptor descriptor;
    const std::vector<uint8_t> bytes = input.bytes(RasterSourceDescriptorSize);
    std::memcpy(static_cast<void*>(&descriptor), bytes.data(), RasterSourceDescriptorSize);
    descriptor.id = 1 + input.choose(3);
    const std::vector<uint8_t> text = input.bytes(input.choose(8));
    name.assign(text.begin(), text.end());
    descriptor.name = input.flag() ? nullptr : name.c_str();
    session.serve(descriptor);
    if (input.choose(8) == 0)
        descriptor.loadTile = nullptr;
    // The data callbacks go together, so that the host's count of CPU copies can balance.
    if (input.choose(4) == 0) {
        descriptor.onDataAllocated = nullptr;
        descriptor.onDataReleased = nullptr;
    }
    return descriptor;
}

// Tiles of the finest level, computed here from the descriptor as the pyramid is defined (whole
// tiles over the extent, twice as many per axis on every level); 0 for a pyramid whose counts are
// not positive numbers, which builds no levels.
double finestTiles(const RasterSourceDescriptor& descriptor)
{
    const double columns = std::ceil((descriptor.east - descriptor.west) / descriptor.tileWidth);
    const double rows = std::ceil((descriptor.north - descriptor.south) / descriptor.tileHeight);
    const double levels = double(std::min<int64_t>(std::max<int64_t>(int64_t(descriptor.levelCount) - 1, 0), 60));
    return columns >= 1 && rows >= 1 ? columns * rows * std::ldexp(1.0, int(2 * levels)) : 0;
}

// The coarsest level's preload and the base levels walk every tile of the levels they use, which
// may be the finest of an imagery pyramid; descriptors with more tiles than this are given to the
// module but not updated.
constexpr double MostWalkedTiles = 65536;

// Pyramids with more tiles than this at the finest level run at most two frames a round, one that
// requests their tiles and one that draws with them: every frame of theirs walks the coarsest
// level whole (preloads, base level bands), tens of milliseconds an input under the sanitizers,
// and a third finds what the second did.
constexpr double TwoFrameTiles = 4096;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    FuzzSession session;
    session.ids = {1, 2, 3};
    // Tiles of up to 4,096 posts come with texels, larger ones empty: what the texels of a tile
    // can be is the tile data target's question, and converting tiles of up to 65,536 posts took
    // a quarter of this target's time.
    session.largestTileBytes = size_t(64) << 10;
    Terrain* terrain = session.createTerrain();
    ClipmapParameters parameters;
    parameters.clipmapSize = 4 * (2 + input.choose(6)) - 1;
    parameters.normalMaps = input.take<uint8_t>();
    for (double& resolution : parameters.imageryResolution)
        resolution = input.flag() ? 1.0 : input.take<double>();
    for (int64_t& offset : parameters.imageryLevelOffset)
        offset = input.flag() ? 0 : input.take<int8_t>();
    terrainSetParameters(terrain, &parameters);

    const int rounds = 1 + int(input.choose(3));
    for (int round = 0; round < rounds && !input.exhausted(); ++round) {
        std::string names[3];
        RasterSourceDescriptor descriptors[3];
        const uint64_t imageryCount = input.choose(3);
        double most = 0;
        for (uint64_t i = 0; i <= imageryCount; ++i) {
            descriptors[i] = descriptorFrom(input, session, names[i]);
            most = std::max(most, finestTiles(descriptors[i]));
            session.described.push_back(descriptors[i]);
        }
        terrainSetRasterSources(terrain, &descriptors[0], nullptr, imageryCount ? &descriptors[1] : nullptr,
                                imageryCount);
        if (most > MostWalkedTiles) {
            // Handed over and let go of again, without an update.
            for (uint64_t id : session.ids)
                terrainDisposeRasterSource(id);
            const RasterSourceDescriptor none = session.descriptor(9, 0, 8);
            terrainSetRasterSources(terrain, &none, nullptr, nullptr, 0);
            terrainDisposeRasterSource(9);
            continue;
        }
        int frames = 1 + int(input.choose(3));
        if (most > TwoFrameTiles)
            frames = std::min(frames, 2);
        for (int i = 0; i < frames; ++i) {
            FrameRecord record = session.frameRecord(input.take<double>(), input.take<double>(), input.take<float>());
            session.frame(record);
            for (const FuzzRequest& request : session.takeRequests())
                session.completeWell(request);
        }
        if (input.flag())
            terrainDisposeRasterSource(1 + input.choose(3));
    }
    session.finish();
    return 0;
}
