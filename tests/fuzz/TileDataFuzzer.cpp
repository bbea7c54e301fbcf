// Fuzzes the tile data a host hands back: sizes, row pitch, formats, flags and ranges come from
// the input, and so does the order of events around them (requests refused, tiles invalidated,
// the source invalidated, disposed and registered again, completions late). The texels are
// always as many bytes as the record claims, as the host's contract asks.
#include "FuzzSession.h"

#include <Varn/Rendering/Format.h>
#include <algorithm>

using namespace Varn;
using namespace Varn::Fuzzing;

namespace
{
// Formats a host might send: the usual ones most of the time, any code now and then.
uint16_t formatFrom(FuzzInput& input)
{
    static const Format usual[] = {Format::R32_FLOAT,         Format::R8G8B8A8_UNORM,      Format::R8G8B8A8_UNORM_SRGB,
                                   Format::B8G8R8A8_UNORM,    Format::B8G8R8A8_UNORM_SRGB, Format::R8G8B8_UNORM,
                                   Format::BC3_UNORM,         Format::BC3_UNORM_SRGB,      Format::R32G32_FLOAT,
                                   Format::R32G32B32A32_FLOAT};
    const uint32_t choice = input.choose(12);
    if (choice < std::size(usual))
        return static_cast<uint16_t>(usual[choice]);
    return input.take<uint16_t>();
}

int32_t sizeFrom(FuzzInput& input, int32_t posts)
{
    switch (input.choose(4)) {
    case 0:
        return input.take<int32_t>();
    case 1:
        return posts + int32_t(input.choose(5)) - 2;
    default:
        return posts;
    }
}

constexpr size_t LargestTexelBytes = size_t(16) << 20;

// Frames an input runs at most; the bytes after them are not read. Mutated inputs grew to
// 4,096 bytes, hundreds of frames each; cut at 64 frames the corpus reaches the same code (its
// feature count, which also counts loop trips, fell by 6 %).
constexpr int MostFrames = 64;

// Bytes the texels of a record take at most: rows of the pitch or of 16 bytes per texel, whichever
// is longer. Null when the record claims more than a host would load.
size_t texelBytes(const RasterTileLoadData& data)
{
    if (data.width <= 0 || data.height <= 0 || data.width > 4096 || data.height > 4096)
        return 0;
    const size_t row = std::max<size_t>(size_t(data.width) * 16, data.rowPitch > 0 ? size_t(data.rowPitch) : 0);
    const size_t bytes = row * size_t(data.height);
    return bytes <= LargestTexelBytes ? bytes : 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    FuzzSession session;
    session.ids = {1};
    const int postsPerTile = 4 << input.choose(3);
    RasterSourceDescriptor descriptor = session.descriptor(1, 3, postsPerTile, input.take<uint8_t>() & 3);
    descriptor.format = formatFrom(input);
    descriptor.memoryBudget = input.flag() ? input.take<uint16_t>() : 1u << 24;
    session.described = {descriptor};
    Terrain* terrain = session.createTerrain();
    ClipmapParameters parameters;
    parameters.clipmapSize = 15;
    terrainSetParameters(terrain, &parameters);
    terrainSetRasterSources(terrain, &descriptor, nullptr, nullptr, 0);
    FrameRecord record = session.frameRecord(4, 2, 1 + input.choose(64));
    std::vector<FuzzRequest> out;

    for (int frame = 0; frame < MostFrames && !input.exhausted(); ++frame) {
        session.accepting = input.choose(8) != 0;
        session.frame(record);
        for (const FuzzRequest& request : session.takeRequests())
            out.push_back(request);
        // Answer some of the requests out, in any order; the rest stay out for later.
        const uint32_t answers = input.choose(uint32_t(out.size()) + 1);
        for (uint32_t i = 0; i < answers && !out.empty(); ++i) {
            const size_t which = input.choose(uint32_t(out.size()));
            const FuzzRequest request = out[which];
            out.erase(out.begin() + std::ptrdiff_t(which));
            if (input.choose(4) != 0) {
                session.completeWell(request);
                continue;
            }
            RasterTileLoadData tile;
            tile.width = sizeFrom(input, postsPerTile);
            tile.height = sizeFrom(input, postsPerTile);
            tile.format = formatFrom(input);
            tile.rowPitch = input.flag() ? input.take<int32_t>() : 0;
            tile.flags = input.take<uint8_t>();
            tile.minimum = input.take<float>();
            tile.maximum = input.take<float>();
            // The texels end where the filled buffer ends, so that a read past the bytes the record
            // claims is a read past the buffer; their first bytes come from the input and are
            // filled again afterwards. One buffer filled once: filling up to 16 MB per answer was
            // a large part of an input's time.
            static std::vector<uint8_t> filled(LargestTexelBytes, 0x5a);
            const size_t bytes = texelBytes(tile);
            uint8_t* texels = filled.data() + filled.size() - bytes;
            const std::vector<uint8_t> head = input.bytes(std::min<size_t>(bytes, 64));
            std::copy(head.begin(), head.end(), texels);
            tile.texels = bytes == 0 || input.choose(16) == 0 ? nullptr : texels;
            request.tileLoaded(request.closure, request.level, request.x, request.y,
                               input.choose(32) == 0 ? nullptr : &tile);
            std::fill_n(texels, head.size(), uint8_t(0x5a));
        }
        switch (input.choose(16)) {
        case 0:
            terrainInvalidateTile(1, int(input.take<int8_t>()), int(input.take<int8_t>()), int(input.take<int8_t>()),
                                  input.take<uint8_t>());
            break;
        case 1:
            terrainInvalidateRasterSource(terrain, 1, input.flag());
            break;
        case 2:
            // Disposed and registered again: a new source under the same id, the old one held
            // by the requests still out.
            terrainDisposeRasterSource(1);
            terrainSetRasterSources(terrain, &descriptor, nullptr, nullptr, 0);
            break;
        case 3:
            record =
                session.frameRecord(input.take<int8_t>() / 16.0, input.take<int8_t>() / 32.0, 1 + input.choose(64));
            break;
        default:
            break;
        }
    }
    // What is still out is answered after the terrain and the source are gone.
    session.finish(out);
    return 0;
}
