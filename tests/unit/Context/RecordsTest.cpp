/*
 * Checks the records that a host shares with the terrain, first as raw bytes and then as C++
 * values. Default-constructed records are flattened into byte vectors, and a table of offsets and
 * expected bytes is compared with slices of them. The frame record also holds callables and a
 * list, so just its plain ranges are flattened. A second test covers those callables and the list:
 * empty by default, and carried over by assignment.
 */
#include <Varn/Terrain.h>
#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace Varn;

namespace
{
// Works for arrays as well as records: a float[16] binds as an array, not as a pointer, so sizeof
// gives 64 bytes. Padding bytes are copied along with the fields, so an expected slice should
// cover fields alone.
template <typename Value> std::vector<uint8_t> bytesOf(const Value& value)
{
    std::vector<uint8_t> bytes(sizeof(Value));
    std::memcpy(bytes.data(), &value, sizeof(Value));
    return bytes;
}

// Gives 64 bytes, the distance between the matrix offsets 200, 264 and 328 in the table. The
// identity is symmetric, so these entries do not tell row order from column order.
std::vector<uint8_t> identityMatrix()
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return bytesOf(identity);
}

// One default of the host's layout: the bytes a default-constructed record holds at an offset.
// Reading by offset rather than by member name catches a field that moved as well as a default
// that changed.
struct Default
{
    // Names the entry in the trace of a failure; nothing is looked up by it.
    const char* field;
    // The whole flattened record, copied into each entry that reads from it.
    std::vector<uint8_t> record;
    size_t offset;
    // Its size sets how many bytes are compared from the offset on.
    std::vector<uint8_t> expected;
};

TEST(Records, DefaultsSitAtTheirOffsets)
{
    const std::vector<uint8_t> world = bytesOf(WorldOptions());
    const std::vector<uint8_t> update = bytesOf(UpdateOptions());
    const std::vector<uint8_t> render = bytesOf(RenderOptions());
    const std::vector<uint8_t> debug = bytesOf(DebugOptions());
    const std::vector<uint8_t> parameters = bytesOf(ClipmapParameters());
    const std::vector<uint8_t> ocean = bytesOf(OceanOptions());
    const std::vector<uint8_t> query = bytesOf(TerrainQuery());
    FrameRecord frameRecord;
    // The vector starts as zeros and receives three ranges: bytes 0 to 519, 592 to 599 and 664 to
    // 671. What lies between stays zero whatever the record holds, so a table entry pointing there
    // would check nothing.
    std::vector<uint8_t> frame(FrameRecordMinimumSize);
    std::memcpy(frame.data(), static_cast<const void*>(&frameRecord), 520); // the plain part before the callables
    std::memcpy(frame.data() + 592, reinterpret_cast<const uint8_t*>(&frameRecord) + 592, 8);
    std::memcpy(frame.data() + 664, reinterpret_cast<const uint8_t*>(&frameRecord) + 664, 8);
    // One byte wide, so that a flag entry compares a single byte and leaves its neighbours alone.
    const uint8_t no = 0, yes = 1;

    // Neighbouring entries also pin the sizes between them. In OceanOptions the nine wave floats
    // at 60 end at 96, where the eight shading floats begin; those end at 128, where the imagery
    // flag sits.
    const Default defaults[] = {
        {"WorldOptions heightScale", world, 0, bytesOf(1.0f)},
        {"WorldOptions scaleX", world, 8, bytesOf(1.0)},
        {"WorldOptions scaleY", world, 16, bytesOf(1.0)},
        {"WorldOptions third scale", world, 24, bytesOf(1.0)},
        {"WorldOptions fourth scale", world, 32, bytesOf(1.0)},
        {"WorldOptions flag", world, 40, bytesOf(no)},
        {"WorldOptions centerMode", world, 44, bytesOf(int32_t(2))},
        {"UpdateOptions followCamera", update, 0, bytesOf(yes)},
        {"UpdateOptions byte 1", update, 1, bytesOf(yes)},
        {"UpdateOptions byte 2", update, 2, bytesOf(no)},
        {"RenderOptions flag 0", render, 0, bytesOf(yes)},
        {"RenderOptions flag 1", render, 1, bytesOf(no)},
        {"RenderOptions level flag", render, 2, bytesOf(yes)},
        {"RenderOptions level colouring", render, 3, bytesOf(no)},
        {"RenderOptions value 0", render, 4, bytesOf(0.0f)},
        {"RenderOptions value 1", render, 8, bytesOf(0.0f)},
        {"RenderOptions value 2", render, 12, bytesOf(1.0f)},
        {"RenderOptions value 3", render, 16, bytesOf(1.0f)},
        {"RenderOptions colour", render, 20, bytesOf(std::array<float, 4>{0.4f, 0.5f, 0.4f, 1.0f})},
        {"RenderOptions levelBias", render, 36, bytesOf(0.0f)},
        {"RenderOptions imageryMipmaps", render, 40, bytesOf(no)},
        {"RenderOptions blockCulling", render, 41, bytesOf(yes)},
        {"DebugOptions flags", debug, 0, {0, 0, 0}},
        {"DebugOptions tile width", debug, 4, bytesOf(256.0f)},
        {"DebugOptions tile height", debug, 8, bytesOf(256.0f)},
        {"ClipmapParameters clipmapSize", parameters, 0, bytesOf(uint64_t(255))},
        {"ClipmapParameters imagery and normal maps", parameters, 8, std::vector<uint8_t>(257, 0)},
        {"FrameRecord colour target", frame, 16, bytesOf(InvalidHandle)},
        {"FrameRecord depth-stencil target", frame, 24, bytesOf(InvalidHandle)},
        {"FrameRecord pass kind", frame, 32, bytesOf(int32_t(0))},
        {"FrameRecord wireframe", frame, 44, bytesOf(no)},
        {"FrameRecord tile budget", frame, 48, bytesOf(uint64_t(2))},
        {"FrameRecord view matrix", frame, 200, identityMatrix()},
        {"FrameRecord projection matrix", frame, 264, identityMatrix()},
        {"FrameRecord third matrix", frame, 328, identityMatrix()},
        {"FrameRecord view index", frame, 512, bytesOf(uint64_t(0))},
        {"FrameRecord reverse depth", frame, 594, bytesOf(no)},
        {"FrameRecord ray pick id", frame, 664, bytesOf(int32_t(-1))},
        {"OceanOptions colour 0", ocean, 0, bytesOf(std::array<float, 4>{0.15f, 0.28f, 0.35f, 0.9f})},
        {"OceanOptions colour 1", ocean, 16, bytesOf(std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.95f})},
        {"OceanOptions colour 2", ocean, 32, bytesOf(std::array<float, 4>{0.15f, 0.35f, 0.28f, 0.95f})},
        {"OceanOptions patch", ocean, 48, bytesOf(std::array<float, 2>{1.0f, 500.0f})},
        {"OceanOptions grid exponent", ocean, 56, bytesOf(int32_t(8))},
        {"OceanOptions waves", ocean, 60, bytesOf(std::array<float, 9>{2.0f, 6.0f, 0, 0, 0, 9.13f, 0.1f, 2.0f, 0})},
        {"OceanOptions shading", ocean, 96,
         bytesOf(std::array<float, 8>{2.0f, 1.0f, 0.01f, 2.5f, 25.0f, 150.0f, 0.75f, 0.3f})},
        {"OceanOptions imagery", ocean, 128, bytesOf(yes)},
        {"TerrainQuery level", query, 24, bytesOf(int32_t(-1))},
    };
    for (const Default& entry : defaults) {
        SCOPED_TRACE(entry.field);
        // Stops before a slice could run past the record's end, which a shrunken record would
        // otherwise cause.
        ASSERT_LE(entry.offset + entry.expected.size(), entry.record.size());
        EXPECT_EQ(std::vector<uint8_t>(entry.record.begin() + entry.offset,
                                       entry.record.begin() + entry.offset + entry.expected.size()),
                  entry.expected);
    }
}

TEST(Records, FrameRecordCallablesAndEffectListCopyWithTheRecord)
{
    FrameRecord record;
    // A default record holds empty functions: they test false, and calling one throws instead of
    // doing nothing.
    EXPECT_FALSE(record.terrainEffectCallback);
    EXPECT_THROW(record.terrainEffectCallback(7), std::bad_function_call);
    EXPECT_THROW(record.oceanEffectCallback(7), std::bad_function_call);

    // Both callables append here by reference, so calls through the copy land in the same vector.
    // The added 100 tells them apart: 6 through the ocean callable arrives as 106, and swapped
    // callables would show.
    std::vector<EffectHandle> seen;
    record.terrainEffectCallback = [&seen](EffectHandle effect) { seen.push_back(effect); };
    record.oceanEffectCallback = [&seen](EffectHandle effect) { seen.push_back(effect + 100); };
    record.viewEffects.push_back(ViewEffects{1, 2, 3});

    // Assigns to a record that already exists, so the assignment operator is tested and not the
    // copy constructor.
    FrameRecord copy;
    copy = record;
    copy.terrainEffectCallback(5);
    copy.oceanEffectCallback(6);
    EXPECT_EQ(seen, (std::vector<EffectHandle>{5, 106}));
    ASSERT_EQ(copy.viewEffects.size(), 1u);
    EXPECT_EQ(copy.viewEffects[0].oceanEffect, 3u);

    // Unset effects must be the invalid handle, since zero-filled members could be mistaken for a
    // real handle.
    ViewEffects fresh;
    EXPECT_EQ(fresh.colorEffect, InvalidHandle);
    EXPECT_EQ(fresh.depthEffect, InvalidHandle);
    EXPECT_EQ(fresh.oceanEffect, InvalidHandle);
}
} // namespace
