/*
 * Calls the exported terrain functions one at a time and checks three things they leave behind:
 * the state stored in the terrain, read through internals(), the log lines captured, and the calls
 * recorded by a fake device. Most tests run on a fixture whose terrain is already bound to its
 * device, while the rest create and destroy their own. Several tests run a table of cases against
 * one shared terrain, so what a case leaves behind is carried into the next unless the loop resets
 * it. Nearly all of them work without loaded tiles, so they pin down how the calls behave before
 * any elevation arrives.
 */
#include "Support/ModuleState.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <array>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;

// Gives the raw memory of a record as a vector, so that one comparison covers every member and
// also the padding. Pointers inside the record are compared by value, not by what they point to.
// The size may be lowered to look at the leading bytes alone, as is done with RenderOptionsSize,
// but must not exceed the size of the object, since memcpy would then read past it.
template <typename Record> std::vector<uint8_t> bytesOf(const Record& record, size_t size = sizeof(Record))
{
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), static_cast<const void*>(&record), size);
    return bytes;
}

// A host record of exactly `size` bytes with every byte distinct from its default, so that a
// setter that reads past the record or copies the wrong bytes shows (and a read past the end
// trips the address sanitizer).
std::vector<uint8_t> patternRecord(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    // The sum wraps at 256. Because the step of 7 is odd, no value repeats within 256 consecutive
    // bytes, so a copy shifted by a few bytes cannot match. With seed 3 the bytes run 3, 10, 17
    // and so on up to 255 at index 36, then continue with 6.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + 7 * i);
    return bytes;
}

// Adds to the shared fixture a quick way to give a terrain a chosen number of imagery layers. The
// terrain, device, record and logs used by the tests come from the base class.
class TerrainContext : public TerrainFixture
{
protected:
    // An elevation source and `count` imagery sources, one per layer.
    void giveImageryLayers(Terrain* target, uint64_t count)
    {
        std::vector<RasterSourceDescriptor> imagery;
        // Ids count up from 100 and the elevation source has 99, so two calls with different
        // counts name the same sources for the layers they share: a count of 3 gives 100, 101 and
        // 102, and a count of 4 adds 103.
        for (uint64_t i = 0; i < count; ++i)
            imagery.push_back(sourceDescriptor(100 + i));
        RasterSourceDescriptor height = sourceDescriptor(99);
        // A count of 0 goes with a null array, which the setter accepts; null with a positive
        // count is refused, as the bad-argument cases show. The descriptors are locals and end
        // with this function.
        terrainSetRasterSources(target, &height, nullptr, count ? imagery.data() : nullptr, count);
    }
};

// Fixes the state of a terrain that is bound but has been given no options, parameters or sources.
// Whole records are compared with default-constructed ones, so a new field with a differing
// default is caught without a change here.
TEST_F(TerrainContext, StartsWithTheDefaultsAndReportsNothingYet)
{
    EXPECT_EQ(bytesOf(internals(terrain).worldOptions), bytesOf(WorldOptions()));
    EXPECT_EQ(bytesOf(internals(terrain).updateOptions), bytesOf(UpdateOptions()));
    EXPECT_EQ(bytesOf(internals(terrain).renderOptions, RenderOptionsSize),
              bytesOf(RenderOptions(), RenderOptionsSize));
    EXPECT_EQ(bytesOf(internals(terrain).debugOptions), bytesOf(DebugOptions()));
    EXPECT_EQ(bytesOf(internals(terrain).parameters), bytesOf(ClipmapParameters()));
    // The geometry starts out dirty although no parameters were set, which is what makes the first
    // terrainUpdate build the meshes.
    EXPECT_TRUE(internals(terrain).geometryDirty);
    EXPECT_FALSE(internals(terrain).rasterSourcesChanged);
    EXPECT_FALSE(terrain->worldOptionsChanged());
    EXPECT_EQ(internals(terrain).clipmap.getBaseLevelIncomplete(), 1);
    EXPECT_TRUE(internals(terrain).clipmap.isFirstFrame());
    EXPECT_TRUE(internals(terrain).initialized);

    // The buffer is filled with a non-zero byte so that the all-zero result proves the getter
    // wrote the whole record, and did not merely leave zeros that were there before.
    std::vector<uint8_t> metrics(TerrainMetricsSize, 0xAB);
    terrainGetTerrainMetrics(terrain, reinterpret_cast<TerrainMetrics*>(metrics.data()));
    EXPECT_EQ(metrics, std::vector<uint8_t>(TerrainMetricsSize, 0));

    // Six distinct values show that the getter leaves the caller's array alone while there are no
    // bounds to report. A host therefore has to give the array meaningful contents before the
    // call.
    double bounds[6] = {1, 2, 3, 4, 5, 6};
    terrainGetBounds(terrain, bounds);
    EXPECT_EQ(std::vector<double>(bounds, bounds + 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    EXPECT_FALSE(terrainRequiresRedraw(terrain));
    EXPECT_EQ(terrainGetNearestSample(terrain), 0.0f);
    // A bound terrain asks its depth query, which has nothing read back yet: 0, not a stored value.
    internals(terrain).nearestSample = 12.5f;
    EXPECT_EQ(terrainGetNearestSample(terrain), 0.0f);
    // The 9 is a marker: a pick that finds nothing returns false and must leave the caller's first
    // result value as it was.
    float result[4] = {9, 9, 9, 9};
    const float position[2] = {0.5f, 0.5f};
    const float matrix[16] = {};
    EXPECT_FALSE(terrainRayPick(terrain, position, matrix, result, -1));
    EXPECT_EQ(result[0], 9.0f);
    // Asking too early is not an error: none of the getters above may log anything.
    EXPECT_EQ(logs.summaries(), Lines());
}

TEST(TerrainLife, CreateAndDestroyLogTheirMessages)
{
    // The capture has to exist before terrainInitialize, whose message is the first one expected.
    LogCapture logs;
    terrainInitialize();
    Terrain* terrain = terrainCreate();
    ASSERT_NE(terrain, nullptr);
    terrainDestroy(terrain);
    terrainDestroy(nullptr);
    // The last two messages come from destroying null, which logs the same pair as destroying a
    // real terrain and does nothing else that shows here.
    EXPECT_EQ(logs.summaries(), (Lines{"Terrain:1: Initialized terrain.", "Terrain:1: Creating terrain...",
                                       "Terrain:1: Destroying terrain...", "Terrain:1: Terrain destroyed.",
                                       "Terrain:1: Destroying terrain...", "Terrain:1: Terrain destroyed."}));
}

TEST(TerrainLife, InitializeInstanceChoosesTheEffectExtensionFromTheDeviceType)
{
    struct Case
    {
        int deviceType;
        const char* extension;
    };
    // A terrain keeps its first device, so each case needs a fresh one. The extension is read
    // without naming a terrain: it is shared by the module, and the most recent binding in this
    // loop decides its value.
    for (Case entry : {Case{4, ".hlsl"}, Case{0, ".hlsl"}, Case{2, ".glsl"}}) {
        SCOPED_TRACE(entry.deviceType);
        RecordingDevice device;
        device.setDeviceType(entry.deviceType);
        Terrain* terrain = terrainCreate();
        EXPECT_FALSE(internals(terrain).initialized);
        terrainInitializeInstance(terrain, &device);
        EXPECT_TRUE(internals(terrain).initialized);
        EXPECT_EQ(internals(terrain).device, &device);
        EXPECT_EQ(std::string(effectFileExtension), entry.extension);
        // Binding asks the device for its type exactly once; the answer is turned into the
        // extension there and then.
        EXPECT_EQ(device.count("getDeviceType"), 1u);
        terrainDestroy(terrain);
    }
}

TEST_F(TerrainContext, SecondBindingIsRefused)
{
    RecordingDevice other;
    terrainInitializeInstance(terrain, &other);
    EXPECT_EQ(internals(terrain).device, &device);
    // The refusal comes before the second device is touched at all, even to ask for its type.
    EXPECT_EQ(other.calls().size(), 0u);
    EXPECT_EQ(logs.summaries(),
              Lines{"Terrain:4: terrainInitializeInstance called twice; the terrain keeps its first device."});
}

// Shows that the setter copies the named fields and leaves the padding of the host's record
// behind. Fields are given values that differ from one another where their types allow, so that
// two swapped fields would show.
TEST_F(TerrainContext, WorldOptionsAreCopiedFieldByFieldAndMarkTheWorldChanged)
{
    WorldOptions options;
    options.heightScale = 2.5f;
    options.scaleX = 111.0;
    options.scaleY = 222.0;
    options.shadingScale0 = 3.0;
    options.shadingScale1 = 4.0;
    options.shadingFlag = 1;
    options.centerMode = 0;
    // Puts junk into the padding of the host's record. A setter that copied the record as one
    // block would carry the 0xEE bytes into the stored options.
    std::memset(options.padding0, 0xEE, sizeof(options.padding0));
    terrainSetWorldOptions(terrain, &options);

    // The local record now becomes the expected value: the same fields, but zero padding. The
    // comparison below passes only if the junk set above never reached the terrain.
    std::memset(options.padding0, 0, sizeof(options.padding0));
    EXPECT_EQ(bytesOf(internals(terrain).worldOptions), bytesOf(options));
    EXPECT_TRUE(terrain->worldOptionsChanged());
}

// The third byte of the host's record is not kept with the other two options but goes straight
// into the flag that terrainSetWorldOptions also raises. The two setters therefore share one flag,
// and the later call wins.
TEST_F(TerrainContext, UpdateOptionsByteTwoIsTheWorldChangedFlag)
{
    struct Case
    {
        bool changedBefore;
        std::array<uint8_t, 3> options;
        bool changedAfter;
    };
    // In the first row the bytes 0, 1, 1 give followCamera 0, reserved 1 and a raised flag. The
    // second row starts with the flag raised and has a last byte of 0, so the setter must lower
    // it.
    const Case cases[] = {
        {false, {0, 1, 1}, true},
        {true, {1, 0, 0}, false}, // the byte overwrites a flag set by the world options
        {false, {0, 0, 0}, false},
    };
    for (const Case& entry : cases) {
        terrain->setWorldOptionsChanged(entry.changedBefore);
        terrainSetUpdateOptions(terrain, reinterpret_cast<const UpdateOptions*>(entry.options.data()));
        EXPECT_EQ(internals(terrain).updateOptions.followCamera, entry.options[0]);
        EXPECT_EQ(internals(terrain).updateOptions.reserved, entry.options[1]);
        EXPECT_EQ(terrain->worldOptionsChanged(), entry.changedAfter);
    }
}

TEST_F(TerrainContext, RenderAndDebugOptionsCopyExactlyTheHostRecord)
{
    // The vector holds exactly the size the host passes, and the two records use different seeds,
    // so a setter that wrote into the other's options would not produce matching bytes.
    std::vector<uint8_t> render = patternRecord(RenderOptionsSize, 3);
    terrainSetRenderOptions(terrain, reinterpret_cast<const RenderOptions*>(render.data()));
    EXPECT_EQ(bytesOf(internals(terrain).renderOptions, RenderOptionsSize), render);

    std::vector<uint8_t> debug = patternRecord(DebugOptionsSize, 5);
    terrainSetDebugOptions(terrain, reinterpret_cast<const DebugOptions*>(debug.data()));
    EXPECT_EQ(bytesOf(internals(terrain).debugOptions), debug);
    // Neither setter may mark the world as changed; of the option setters tested here, that
    // belongs to the world and update options.
    EXPECT_FALSE(terrain->worldOptionsChanged());
}

TEST_F(TerrainContext, ParametersAreCopiedWholeAndMarkEffectsChangedOnlyWhenNormalMapsChange)
{
    struct Case
    {
        uint8_t storedNormalMaps;
        uint8_t newNormalMaps;
        bool changed;
    };
    // The last row, 1 to 2, expects no change: normal maps count as on or off, and any non-zero
    // byte is on. The stored byte still becomes 2, since the record is copied whole.
    const Case cases[] = {{0, 0, false}, {0, 1, true}, {1, 1, false}, {1, 0, true}, {1, 2, false}};
    for (const Case& entry : cases) {
        SCOPED_TRACE(testing::Message() << int(entry.storedNormalMaps) << " -> " << int(entry.newNormalMaps));
        // All rows share one terrain, so the old value and the three flags are set by hand before
        // each. Without this, a flag raised by an earlier row would hide a setter that no longer
        // raises it.
        internals(terrain).parameters.normalMaps = entry.storedNormalMaps;
        internals(terrain).effectParametersChanged = false;
        internals(terrain).rasterSourcesChanged = false;
        internals(terrain).geometryDirty = false;
        logs.clear();

        std::vector<uint8_t> parameters = patternRecord(ClipmapParametersSize, 11);
        // The two fields that matter are patched into the raw bytes after the pattern is laid
        // down; in the other order the pattern would overwrite them.
        parameters[offsetof(ClipmapParameters, normalMaps)] = entry.newNormalMaps;
        // A clipmap size the meshes can be built for: other sizes are refused whole.
        const uint64_t clipmapSize = 127;
        std::memcpy(parameters.data() + offsetof(ClipmapParameters, clipmapSize), &clipmapSize, sizeof clipmapSize);
        terrainSetParameters(terrain, reinterpret_cast<const ClipmapParameters*>(parameters.data()));

        EXPECT_EQ(bytesOf(internals(terrain).parameters), parameters);
        EXPECT_EQ(internals(terrain).effectParametersChanged, entry.changed);
        // These two are raised by every accepted call, even when the normal maps stay as they
        // were, because new parameters mean new levels and new meshes.
        EXPECT_TRUE(internals(terrain).rasterSourcesChanged);
        EXPECT_TRUE(internals(terrain).geometryDirty);
        EXPECT_EQ(logs.summaries(), Lines{"ClipmapManager:1: Setting clipmap parameters..."});
    }

    // The flag is never cleared by the parameters themselves.
    internals(terrain).effectParametersChanged = true;
    // A copy is passed so that the argument is not the terrain's own storage. Its normal maps
    // equal the stored ones, so this call has no reason to raise the flag, and the flag found
    // raised afterwards is the one set just above.
    ClipmapParameters same = internals(terrain).parameters;
    terrainSetParameters(terrain, &same);
    EXPECT_TRUE(internals(terrain).effectParametersChanged);
}

// Reading the effect parameters consumes the change: the first read reports 1 and the second 0,
// with the other fields the same. A host that drops the result of a read loses the notice.
TEST_F(TerrainContext, EffectParametersReportTheLayersAndNormalMapsAndClearTheChange)
{
    giveImageryLayers(terrain, 2);
    ClipmapParameters parameters;
    parameters.normalMaps = 1;
    terrainSetParameters(terrain, &parameters);

    // The 0xAB fill makes the comparison cover bytes the getter fails to write, since they would
    // differ from the expected record.
    std::vector<uint8_t> first(EffectParametersSize, 0xAB);
    terrainGetEffectParameters(terrain, reinterpret_cast<EffectParameters*>(first.data()));
    EffectParameters expected;
    expected.changed = 1;
    expected.four = 4;
    expected.imageryLayers = 2;
    expected.normalMaps = 1;
    EXPECT_EQ(first, bytesOf(expected));

    std::vector<uint8_t> second(EffectParametersSize, 0xAB);
    terrainGetEffectParameters(terrain, reinterpret_cast<EffectParameters*>(second.data()));
    expected.changed = 0;
    EXPECT_EQ(second, bytesOf(expected));
}

// Follows the enabled bits of the imagery layers through growing, shrinking and emptying the list.
// Bits belong to positions in the list, not to source ids, and there is one subscription per
// layer.
TEST_F(TerrainContext, RasterSourcesSizeTheLayersKeepingExistingBitsAndEnablingNewOnes)
{
    giveImageryLayers(terrain, 3);
    EXPECT_EQ(internals(terrain).levels.imageryEnabled, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(internals(terrain).imagerySubscriptions.size(), 3u);
    EXPECT_TRUE(internals(terrain).effectParametersChanged);
    EXPECT_TRUE(internals(terrain).rasterSourcesChanged);
    EXPECT_EQ(logs.summaries(), Lines{"ClipmapManager:1: Setting raster sources..."});

    // Turns the bits into false, true, false. Going to 4 layers keeps these three and appends
    // true; going to 2 cuts the list to false, true; going to 0 empties it.
    const char flags[3] = {0, 1, 0};
    terrainSetImageryEnabled(terrain, flags, 3);
    giveImageryLayers(terrain, 4);
    EXPECT_EQ(internals(terrain).levels.imageryEnabled, (std::vector<bool>{false, true, false, true}));
    giveImageryLayers(terrain, 2);
    EXPECT_EQ(internals(terrain).levels.imageryEnabled, (std::vector<bool>{false, true}));
    EXPECT_EQ(internals(terrain).imagerySubscriptions.size(), 2u);
    giveImageryLayers(terrain, 0);
    EXPECT_TRUE(internals(terrain).levels.imageryEnabled.empty());
    EXPECT_TRUE(internals(terrain).imagerySubscriptions.empty());
}

TEST_F(TerrainContext, ImageryEnabledChangesOnlyExistingLayersBelowTheCount)
{
    struct Case
    {
        std::vector<char> flags;
        int count;
        std::vector<bool> enabled;
    };
    // Flags are applied to the positions that lie below both the count and the number of layers.
    // In the second row the third layer lies beyond the count of 2, so it keeps its true.
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, 5, {false, false, false}}, // more flags than layers
        {{0, 2}, 2, {false, true, true}},            // any non-zero byte enables
        {{0, 0, 0}, 0, {true, true, true}},          // a count of 0 changes nothing
        {{0, 0, 0}, 1, {false, true, true}},
    };
    for (const Case& entry : cases) {
        // Dropping to no layers discards the bits left by the previous row, so the three layers
        // given next all start enabled. Going straight to 3 layers would keep the old bits.
        giveImageryLayers(terrain, 0);
        giveImageryLayers(terrain, 3);
        terrainSetImageryEnabled(terrain, entry.flags.data(), entry.count);
        EXPECT_EQ(internals(terrain).levels.imageryEnabled, entry.enabled) << "count " << entry.count;
    }
}

TEST_F(TerrainContext, ResetReturnsTheContextToNeutralInOrder)
{
    // Every unit the terrain binds: four level textures and two for each of four imagery layers.
    Lines expected{"setEffect(NoHandle)"};
    // Twelve units are 4 + 2 * 4, slots 0 to 11, each releasing its texture before its sampler. A
    // change in the number of bound units has to be made here as well.
    for (int slot = 0; slot < 12; ++slot) {
        expected.push_back("setTextureByName(\"\", " + std::to_string(slot) + ", NoHandle)");
        expected.push_back("setSamplerStateByName(\"\", " + std::to_string(slot) + ", NoHandle)");
    }
    expected.push_back("setInputLayout(NoHandle)");
    // Copied before the rasterizer state is added, because a wireframe frame keeps its rasterizer
    // state and the two lists differ in that one call.
    Lines wireframeExpected = expected;
    expected.push_back("setRasterizerState(NoHandle)");
    expected.push_back("resetState()");
    wireframeExpected.push_back("resetState()");

    terrainReset(terrain, &record);
    EXPECT_EQ(device.contextCallTexts("frame"), expected);

    device.clearCalls();
    record.wireframe = 1;
    terrainReset(nullptr, &record); // the context argument is not used
    EXPECT_EQ(device.contextCallTexts("frame"), wireframeExpected);
    // The total over the whole device equals the calls on the frame's context, so nothing went to
    // another context or to the device itself.
    EXPECT_EQ(device.calls().size(), wireframeExpected.size());
    EXPECT_EQ(logs.summaries(), Lines());
}

// The terrain keeps its own copy of the frame record for the next frame. The fields checked range
// from plain numbers to a list and a callable, so both simple and owning members have to be
// copied.
TEST_F(TerrainContext, PostRenderCopiesTheRecordAndStartsTheQueryHandlerOnce)
{
    std::vector<EffectHandle> called;
    record.terrainEffectCallback = [&called](EffectHandle effect) { called.push_back(effect); };
    record.viewEffects = {ViewEffects{4, 5, 6}, ViewEffects{7, 8, 9}};
    record.cameraPosition[2] = 1500.0;
    record.projectionMatrix[5] = 3.0f;
    record.secondaryView = 1;
    record.rayPickId = 2;

    terrainPostRender(terrain, &record);

    const FrameRecord& previous = internals(terrain).previousRecord;
    EXPECT_EQ(previous.context, &frameContext);
    EXPECT_EQ(previous.cameraPosition[2], 1500.0);
    EXPECT_EQ(previous.projectionMatrix[5], 3.0f);
    EXPECT_EQ(previous.secondaryView, 1);
    EXPECT_EQ(previous.rayPickId, 2);
    ASSERT_EQ(previous.viewEffects.size(), 2u);
    EXPECT_EQ(previous.viewEffects[1].depthEffect, 8u);
    // Calls the stored copy, not the host's, and the handle arrives in the local list: the
    // callback was copied in working order. The ocean callback was never set, so its copy must be
    // empty too.
    previous.terrainEffectCallback(42);
    EXPECT_EQ(called, std::vector<EffectHandle>{42});
    EXPECT_FALSE(previous.oceanEffectCallback);

    // Without elevation levels no frame is counted, but the record is copied and the handler started.
    EXPECT_EQ(internals(terrain).metrics.frames, 0u);
    EXPECT_TRUE(internals(terrain).queryHandlerStarted);
    EXPECT_EQ(device.contextCallTexts("frame"), (Lines{"beginScope(\"Terrain::postRender\")", "endScope()"}));
}

// Before any source is set, each frame call must come back without drawing. Four of them log an
// error, while the update stays silent. The update takes no frame record, so its scope is opened
// on the immediate context; colour and depth rendering open no scope at all.
TEST_F(TerrainContext, FrameCallsWithoutLevelsReportAndDrawNothing)
{
    struct Case
    {
        const char* name;
        std::function<void()> call;
        Lines messages;
        Lines frameCalls;
        Lines immediateCalls;
    };
    const std::string preRenderMessage = "ClipmapManager:4: No terrain levels set. Pre render not possible.";
    const std::string renderMessage = "ClipmapManager:4: No terrain levels set. Render not possible.";
    const Case cases[] = {
        {"update", [&] { terrainUpdate(terrain); }, {}, {}, {"beginScope(\"Terrain::update\")", "endScope()"}},
        {"preRender",
         [&] { EXPECT_EQ(terrainPreRender(terrain, &record), 0u); },
         {preRenderMessage},
         {"beginScope(\"Terrain::preRender\")", "endScope()"},
         {}},
        {"render", [&] { terrainRender(terrain, &record); }, {renderMessage}, {}, {}},
        {"depthRender", [&] { terrainDepthRender(terrain, &record); }, {renderMessage}, {}, {}},
        {"oceanRender",
         [&] { oceanRender(terrain, &record); },
         {renderMessage},
         {"beginScope(\"Terrain::renderOcean\")", "endScope()"},
         {}},
    };
    // The first update builds the meshes; the cases run after it.
    terrainUpdate(terrain);
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        device.clearCalls();
        logs.clear();
        // Raised again for each case because the update, which runs first, lowers it.
        internals(terrain).redrawRequired = true;
        entry.call();
        EXPECT_EQ(logs.summaries(), entry.messages);
        EXPECT_EQ(device.contextCallTexts("frame"), entry.frameCalls);
        EXPECT_EQ(device.contextCallTexts("immediate"), entry.immediateCalls);
    }
    // The update clears the redraw flag; nothing else touches it without levels.
    EXPECT_TRUE(terrainRequiresRedraw(terrain));
    terrainUpdate(terrain);
    EXPECT_FALSE(terrainRequiresRedraw(terrain));
}

// A request for the ocean is remembered: one frame that asks for it is enough, and a later frame
// that does not ask leaves it on. The request is taken up even though the call then fails for lack
// of levels.
TEST_F(TerrainContext, PreRenderTurnsTheOceanOnForGoodEvenWithoutLevels)
{
    record.oceanRequested = 1;
    terrainPreRender(terrain, &record);
    record.oceanRequested = 0;
    terrainPreRender(terrain, &record);
    EXPECT_TRUE(internals(terrain).oceanEnabled);
}

// With followCamera at 0, rendering replaces the culling camera and planes in the host's own
// record with those kept by the last terrainPostRender. This happens even when there are no levels
// to draw.
TEST_F(TerrainContext, FrozenCullingTakesTheCullingOfThePreviousRecord)
{
    FrameRecord earlier = record;
    earlier.cullingCameraPosition[0] = 10.0;
    earlier.cullingPlanes[5][3] = -4.0f;
    terrainPostRender(terrain, &earlier);

    record.cullingCameraPosition[0] = 99.0;
    record.cullingPlanes[5][3] = 7.0f;
    record.cameraPosition[0] = 55.0;
    // With the default options the record is left alone and 99 stays. This render does not become
    // the previous record either, which is why the frozen render below finds 10 and not 99.
    terrainRender(terrain, &record);
    EXPECT_EQ(record.cullingCameraPosition[0], 99.0);

    UpdateOptions frozen;
    frozen.followCamera = 0;
    terrainSetUpdateOptions(terrain, &frozen);
    terrainRender(terrain, &record);
    EXPECT_EQ(record.cullingCameraPosition[0], 10.0);
    EXPECT_EQ(record.cullingPlanes[5][3], -4.0f);
    // Only the culling data is replaced; the viewing camera stays at 55, so a host can move around
    // and look at the frozen culling from outside.
    EXPECT_EQ(record.cameraPosition[0], 55.0);
}

// Id 77 was never registered. The three calls together give a single error, so the other two pass
// over an unknown id in silence.
TEST_F(TerrainContext, InvalidatingATileOfAnUnregisteredSourceIsReported)
{
    terrainInvalidateTile(77, 0, 0, 0, 0);
    terrainInvalidateRasterSource(terrain, 77, true);
    terrainDisposeRasterSource(77);
    EXPECT_EQ(logs.summaries(),
              Lines{"Terrain:4: Cannot invalidate tiles from unregistered raster source (unused or disposed)."});
}

// Whatever a host passes through the exports, the module logs an error and changes nothing.
TEST_F(TerrainContext, BadArgumentsAreRefusedWithAnError)
{
    // A default frame record has no drawing context, which is a different refusal from passing no
    // record at all.
    FrameRecord noContext;
    const float numbers[16] = {};
    float result[4] = {};
    double bounds[6] = {};
    const char flags[1] = {1};
    RasterSourceDescriptor descriptor;
    std::vector<RasterSourceDescriptor> manyImagery(5);
    // Neither query has positions, so the rows using them also fix the order of the checks: a
    // negative count is reported before missing positions, and so is a missing callback.
    TerrainQuery negativeQuery;
    negativeQuery.valueCount = -2;
    TerrainQuery positionlessQuery;
    positionlessQuery.valueCount = 4;
    QueryCallback callback = [](const QueryResult*) {};
    // The terrain gets one real layer first, so the calls below are refused for their arguments
    // and not for want of something to act on. The setup logs and raises flags, so both are
    // cleared afterwards.
    giveImageryLayers(terrain, 1);
    internals(terrain).levels.imageryEnabled[0] = false;
    internals(terrain).effectParametersChanged = false;
    internals(terrain).rasterSourcesChanged = false;
    logs.clear();
    device.clearCalls();
    // Taken after the setup, which itself changes the terrain, and compared once after the loop. A
    // row that writes to the object fails there, without the row being named.
    const std::vector<uint8_t> before = bytesOf(*terrain);

    struct Case
    {
        std::function<void()> call;
        std::string message;
    };
    // Each row has one export and the exact error it must log. Rows for functions that return
    // something also check the neutral answer inside the call: 0, 0.0f or false. The row with five
    // imagery sources is one above the limit of 4.
    const Case cases[] = {
        {[&] { terrainInitializeInstance(nullptr, &device); }, "terrainInitializeInstance called without a terrain."},
        {[&] { terrainInitializeInstance(terrain, nullptr); },
         "terrainInitializeInstance called without a graphics device."},
        {[&] { terrainSetWorldOptions(nullptr, &internals(terrain).worldOptions); },
         "terrainSetWorldOptions called without a terrain."},
        {[&] { terrainSetWorldOptions(terrain, nullptr); }, "terrainSetWorldOptions called without options."},
        {[&] { terrainSetUpdateOptions(terrain, nullptr); }, "terrainSetUpdateOptions called without options."},
        {[&] { terrainSetRenderOptions(terrain, nullptr); }, "terrainSetRenderOptions called without options."},
        {[&] { terrainSetDebugOptions(terrain, nullptr); }, "terrainSetDebugOptions called without options."},
        {[&] { terrainSetParameters(terrain, nullptr); }, "terrainSetParameters called without parameters."},
        {[&] { terrainSetCustomParameters(terrain, nullptr, 4); }, "terrainSetCustomParameters called without data."},
        {[&] { terrainSetCustomParameters(terrain, "ab", -1); },
         "terrainSetCustomParameters called with a negative size (-1)."},
        {[&] { terrainSetImageryEnabled(terrain, flags, -1); },
         "terrainSetImageryEnabled called with a negative count (-1)."},
        {[&] { terrainSetImageryEnabled(terrain, nullptr, 1); }, "terrainSetImageryEnabled called without flags."},
        {[&] { terrainSetImageryEnabled(nullptr, flags, 1); }, "terrainSetImageryEnabled called without a terrain."},
        {[&] { terrainSetRasterSources(terrain, nullptr, nullptr, nullptr, 0); },
         "terrainSetRasterSources called without an elevation source."},
        {[&] { terrainSetRasterSources(terrain, &descriptor, nullptr, nullptr, 2); },
         "terrainSetRasterSources called without imagery sources."},
        {[&] { terrainSetRasterSources(terrain, &descriptor, nullptr, manyImagery.data(), 5); },
         "terrainSetRasterSources called with 5 imagery sources; at most 4 are supported."},
        {[&] { terrainInvalidateRasterSource(nullptr, 1, false); },
         "terrainInvalidateRasterSource called without a terrain."},
        {[&] { oceanSetOptions(terrain, nullptr); }, "oceanSetOptions called without options."},
        {[&] { terrainUpdate(nullptr); }, "terrainUpdate called without a terrain."},
        {[&] { EXPECT_EQ(terrainPreRender(terrain, nullptr), 0u); }, "terrainPreRender called without a frame record."},
        {[&] { EXPECT_EQ(terrainPreRender(terrain, &noContext), 0u); },
         "terrainPreRender called without a drawing context in the frame record."},
        {[&] { terrainRender(terrain, nullptr); }, "terrainRender called without a frame record."},
        {[&] { terrainDepthRender(terrain, &noContext); },
         "terrainDepthRender called without a drawing context in the frame record."},
        {[&] { oceanRender(nullptr, &record); }, "oceanRender called without a terrain."},
        {[&] { terrainPostRender(terrain, &noContext); },
         "terrainPostRender called without a drawing context in the frame record."},
        {[&] { terrainReset(terrain, nullptr); }, "terrainReset called without a frame record."},
        {[&] { EXPECT_FALSE(terrainRequiresRedraw(nullptr)); }, "terrainRequiresRedraw called without a terrain."},
        {[&] { terrainPostQuery(terrain, nullptr, callback); }, "terrainPostQuery called without a query."},
        {[&] { terrainPostQuery(terrain, &positionlessQuery, nullptr); },
         "terrainPostQuery called without a callback."},
        {[&] { terrainPostQuery(terrain, &negativeQuery, callback); },
         "terrainPostQuery called with a negative value count (-2)."},
        {[&] { terrainPostQuery(terrain, &positionlessQuery, callback); },
         "terrainPostQuery called without positions."},
        {[&] { terrainProcessQueries(nullptr); }, "terrainProcessQueries called without a terrain."},
        {[&] { EXPECT_FALSE(terrainRayPick(terrain, nullptr, numbers, result, 0)); },
         "terrainRayPick called without a position."},
        {[&] { EXPECT_FALSE(terrainRayPick(terrain, numbers, nullptr, result, 0)); },
         "terrainRayPick called without a matrix."},
        {[&] { EXPECT_FALSE(terrainRayPick(terrain, numbers, numbers, nullptr, 0)); },
         "terrainRayPick called without a result."},
        {[&] { EXPECT_EQ(terrainGetNearestSample(nullptr), 0.0f); },
         "terrainGetNearestSample called without a terrain."},
        {[&] { terrainGetBounds(nullptr, bounds); }, "terrainGetBounds called without a terrain."},
        {[&] { terrainGetBounds(terrain, nullptr); }, "terrainGetBounds called without a bounds array."},
        {[&] { terrainGetTerrainMetrics(terrain, nullptr); },
         "terrainGetTerrainMetrics called without a metrics record."},
        {[&] { terrainGetEffectParameters(terrain, nullptr); },
         "terrainGetEffectParameters called without a parameters record."},
    };
    for (const Case& entry : cases) {
        logs.clear();
        entry.call();
        // Comparing the whole list demands exactly one message, so a call that reports its error
        // and then carries on into a second one fails.
        EXPECT_EQ(logs.summaries(), Lines{"Terrain:4: " + entry.message});
    }
    EXPECT_EQ(bytesOf(*terrain), before);
    EXPECT_EQ(device.calls().size(), 0u);
}

TEST(TerrainLife, UpdateBeforeBindingIsRefused)
{
    LogCapture logs;
    Terrain* terrain = terrainCreate();
    // Drops the message logged by creating the terrain, leaving just the refusal to compare.
    logs.clear();
    terrainUpdate(terrain);
    EXPECT_EQ(logs.summaries(), Lines{"Terrain:4: terrainUpdate called before terrainInitializeInstance."});
    terrainDestroy(terrain);
}

TEST(ModuleState, DebugColorsFollowTheirPattern)
{
    const float primaries[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float mixtures[3][3] = {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    // The modulo alone fits the entries after the mixtures because they begin at 6, a multiple of
    // 3: entry 4 is mixtures[1], cyan, and entry 7 is primaries[1], green again.
    for (int i = 0; i < DebugColorCount; ++i) {
        // Red, green, blue, then yellow, cyan, magenta, then red, green, blue over and over.
        const float* expected = (i >= 3 && i < 6) ? mixtures[i - 3] : primaries[i % 3];
        EXPECT_EQ(std::vector<float>(debugColors[i], debugColors[i] + 3), std::vector<float>(expected, expected + 3))
            << "entry " << i;
    }
}
} // namespace
