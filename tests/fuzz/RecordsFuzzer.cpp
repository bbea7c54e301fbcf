// Fuzzes the option and parameter records and the frame record: every record the host hands the
// terrain is taken from the input byte for byte, then a terrain with one small source runs a few
// frames with its tiles arriving.
#include "FuzzSession.h"
#include "Ocean/FourierTransform.h"

#include <cstring>

using namespace Varn;
using namespace Varn::Fuzzing;

namespace
{
// Overwrites the first `size` bytes of a default record, so `size` must not exceed sizeof(Record).
// The input pads with zeros, so the copy has enough to read, but a spent input gives zeros there
// and not the record's defaults.
template <typename Record> Record recordFrom(FuzzInput& input, size_t size)
{
    Record record;
    const std::vector<uint8_t> bytes = input.bytes(size);
    std::memcpy(static_cast<void*>(&record), bytes.data(), size);
    return record;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    FuzzSession session;
    Terrain* terrain = session.createTerrain();
    const RasterSourceDescriptor height = session.descriptor(1, 3, 8);
    const RasterSourceDescriptor imagery = session.descriptor(2, 2, 8);
    session.ids = {1, 2};
    session.described = {height, imagery};
    terrainSetRasterSources(terrain, &height, nullptr, &imagery, 1);

    // The clipmap parameters: a supported size most of the time, any size otherwise.
    ClipmapParameters parameters = recordFrom<ClipmapParameters>(input, ClipmapParametersSize);
    if (input.flag())
        parameters.clipmapSize = 4 * (2 + input.choose(14)) - 1;
    terrainSetParameters(terrain, &parameters);
    const WorldOptions world = recordFrom<WorldOptions>(input, WorldOptionsSize);
    terrainSetWorldOptions(terrain, &world);
    const UpdateOptions update = recordFrom<UpdateOptions>(input, UpdateOptionsSize);
    terrainSetUpdateOptions(terrain, &update);
    const RenderOptions render = recordFrom<RenderOptions>(input, RenderOptionsSize);
    terrainSetRenderOptions(terrain, &render);
    const DebugOptions debug = recordFrom<DebugOptions>(input, DebugOptionsSize);
    terrainSetDebugOptions(terrain, &debug);
    OceanOptions ocean = recordFrom<OceanOptions>(input, OceanOptionsSize);
    // A wave grid of more than 64 x 64 runs the same code as a smaller one for many times the
    // time (the sea is made on the CPU); exponents outside the accepted range stay as they are.
    if (ocean.gridExponent > 6 && ocean.gridExponent <= FourierTransform::MaxLog2Size)
        ocean.gridExponent = 6;
    oceanSetOptions(terrain, &ocean);
    const std::vector<uint8_t> enabled = input.bytes(input.choose(4));
    terrainSetImageryEnabled(terrain, reinterpret_cast<const char*>(enabled.data()), int(enabled.size()));
    const std::vector<uint8_t> custom = input.bytes(input.choose(64));
    terrainSetCustomParameters(terrain, reinterpret_cast<const char*>(custom.data()), int(custom.size()));
    session.device.failEvery(input.choose(4) == 0 ? 7 + input.choose(64) : 0);

    const int frames = 1 + int(input.choose(4));
    for (int i = 0; i < frames; ++i) {
        FrameRecord record = session.frameRecord(input.take<double>(), input.take<double>(), input.take<double>());
        // The scalar fields of the frame record, raw; the pointers and callables stay the host's.
        record.passKind = input.take<int32_t>();
        record.wireframe = input.take<uint8_t>();
        record.tileBudget = input.take<uint8_t>();
        record.oceanRequested = input.take<uint8_t>();
        record.reverseDepth = input.take<uint8_t>();
        record.secondaryView = input.take<uint8_t>();
        record.viewIndex = input.take<uint8_t>();
        record.rayPickId = input.take<int8_t>();
        for (float& value : record.projectionMatrix)
            value = input.flag() ? input.take<float>() : value;
        for (float& value : record.viewMatrix)
            value = input.flag() ? input.take<float>() : value;
        for (auto& plane : record.cullingPlanes)
            for (float& value : plane)
                value = input.take<float>();
        session.frame(record);
        for (const FuzzRequest& request : session.takeRequests())
            session.completeWell(request);
        if (input.flag())
            terrainReset(terrain, &record);
    }
    TerrainMetrics metrics;
    terrainGetTerrainMetrics(terrain, &metrics);
    EffectParameters effects;
    terrainGetEffectParameters(terrain, &effects);
    double bounds[6];
    terrainGetBounds(terrain, bounds);
    session.finish();
    return 0;
}
