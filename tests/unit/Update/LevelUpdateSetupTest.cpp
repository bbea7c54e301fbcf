/*
 * Pins down what the level update passes ask of a graphics device while they are set up, by
 * running them against a device that records its calls and a capture of the log. A small fixture
 * initialises the passes, and the tests then read back the recorded texts, the handles and the
 * messages. They cover the exact call sequence, the shader file extension, which is state shared
 * across the module, and the outcome when an effect fails to load. The last test goes past set-up
 * and runs one normal update whose effect is missing.
 */
#include "Context/TerrainContext.h"
#include "Update/ClipmapUpdater.h"
#include "Update/NormalUpdater.h"
#include "support/LogCapture.h"
#include "support/RecordingDevice.h"
#include "support/TerrainInternals.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace Varn
{
namespace
{
using Testing::Failure;
using Testing::LogCapture;
using Testing::RecordingDevice;

// Call texts with every handle written as "#", so that sequences do not depend on numbering.
std::vector<std::string> withoutHandles(const std::vector<std::string>& texts)
{
    // Static, so the pattern is compiled once. A text such as "loadInputLayout(..., 1, #12)"
    // becomes "loadInputLayout(..., 1, #)".
    static const std::regex handle("#[0-9]+");
    std::vector<std::string> result;
    for (const std::string& text : texts)
        result.push_back(std::regex_replace(text, handle, "#"));
    return result;
}

// The set-up of the three level update passes, as a terrain's instance initialisation runs it.
struct LevelUpdaters
{
    explicit LevelUpdaters(RecordingDevice& device)
    {
        // The updater is handed the normal pass before that pass is initialised, and its own
        // calls, with those of its upsampler, come first in the recorded order. Swapping these two
        // lines would move the normal pass's calls to the front and break the expected sequence.
        updater.initialize(device, normals);
        normals.initialize(device);
    }
    // Declared ahead of the updater, so it is constructed first and destroyed last, and outlives
    // the updater that was given it.
    NormalUpdater normals;
    ClipmapUpdater updater;
};

TEST(LevelUpdateSetup, CreatesEachPassInItsOrder)
{
    RecordingDevice device;
    LogCapture logs;
    LevelUpdaters passes(device);
    std::vector<std::string> calls;
    for (const std::string& text : withoutHandles(device.callTexts())) {
        // Drops only the "get" calls that mention no handle. Binding lookups also start with "get"
        // but carry the effect's handle, so "getTextureBinding(#, ...)" stays in the list.
        if (text.rfind("get", 0) != 0 || text.find('#') != std::string::npos)
            calls.push_back(text);
    }
    // Loaded three times, once each by the updater, its upsampler and the normal pass.
    const std::string quad = "loadVertexBuffer(data, 6, {(0 0 46 0)})";
    // The layout is the same text for all four effects; the final "#" stands for the handle of the
    // effect it is made for.
    const std::string layout = "loadInputLayout({{(0 0 46 0)}}, 1, #)";
    const std::vector<std::string> expected = {
        // The updater.
        quad, "loadRasterizerState({0, 0, 0, 1, 0, 0, 0, 0, 0})", "loadDepthStencilState({0, 0, 7})",
        "loadEffect(\"Terrain/ClipmapUpdateVS.glsl\", \"Terrain/ClipmapUpdatePS.glsl\", {}, 0)", layout,
        "loadBuffer(null, 72, 2, 2, 4, 0)", "getConstantBufferBinding(#, \"LevelTextureParameters\")",
        "loadBuffer(null, 48, 2, 2, 4, 0)", "getConstantBufferBinding(#, \"RegionParameters\")",
        "getTextureBinding(#, \"imagery\", 0)", "getSamplerStateBinding(#, \"imagerySampler\", 0)",
        "loadSamplerState({0, 0, 0, 0, 0, 0, {0, 0, 0, 0}})",
        // Its upsampler.
        quad, "loadEffect(\"Terrain/ClipmapUpsampleVS.glsl\", \"Terrain/ClipmapUpsamplePS.glsl\", {}, 0)",
        "getTextureBinding(#, \"coarseImagery\", 0)", "getSamplerStateBinding(#, \"coarseImagerySampler\", 0)",
        "getConstantBufferBinding(#, \"LevelParameters\")", "loadBuffer(null, 80, 2, 2, 4, 0)",
        "getConstantBufferBinding(#, \"UpsampleParameters\")", "loadBuffer(null, 32, 2, 2, 4, 0)", layout,
        "loadEffect(\"Terrain/ClipmapUpsampleTileVS.glsl\", \"Terrain/ClipmapUpsampleTilePS.glsl\", {}, 0)", layout,
        "getVariableBinding(#, \"projectionMatrix\")", "getVariableBinding(#, \"u_sourceOrigin\")",
        "loadSamplerState({1, 1, 1, 1, 0, 0, {0, 0, 0, 0}})", "loadSamplerState({1, 1, 1, 0, 0, 0, {0, 0, 0, 0}})",
        "loadSamplerState({0, 0, 0, 1, 0, 0, {0, 0, 0, 0}})",
        // The normal updater.
        quad, "loadEffect(\"Terrain/ClipmapComputeNormalsVS.glsl\", \"Terrain/ClipmapComputeNormalsPS.glsl\", {}, 0)",
        layout, "loadBuffer(null, 96, 2, 2, 4, 0)", "getConstantBufferBinding(#, \"NormalLevelParameters\")",
        "loadBuffer(null, 16, 2, 2, 4, 0)", "getConstantBufferBinding(#, \"NormalUpdateParameters\")",
        "loadSamplerState({1, 1, 1, 0, 0, 0, {0, 0, 0, 0}})", "getSamplerStateBinding(#, \"\", 0)",
        "getTextureBinding(#, \"heightTexture\", 0)"};
    // The whole list is compared, so an extra, missing or reordered call fails, not just a wrong
    // argument.
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(logs.summaries(), (std::vector<std::string>{
                                    "ClipmapUpdater:1: Loading clipmap update effect.",
                                    "ClipmapUpsampler:1: Loading clipmap upsample effect.",
                                    "ClipmapUpsampler:1: Loading clipmap upsample tile effect.",
                                    "NormalUpdater:1: Loading climpap normal update effect.",
                                }));

    // Each input layout and binding belongs to the effect loaded just before it.
    const std::vector<Testing::RecordedCall> recorded = device.calls();
    // The comparison above erased the handles, so a layout tied to the wrong effect would pass it.
    // This walk goes back to the raw calls and remembers the result of the latest load.
    Handle effect = NoHandle;
    for (const Testing::RecordedCall& call : recorded) {
        if (call.name == "loadEffect") {
            effect = call.result;
        } else if (call.name == "loadInputLayout" || call.name.find("Binding") != std::string::npos) {
            EXPECT_NE(call.arguments.find(RecordingDevice::handleText(effect)), std::string::npos) << call.text();
        }
    }
}

TEST(LevelUpdateSetup, EffectFilesTakeTheExtensionOfTheLastDeviceGiven)
{
    struct Case
    {
        std::vector<int> deviceTypes; ///< of the terrains initialised, in order
        const char* extension;
    };
    // Types 0 and 1 select ".hlsl" and type 2 selects ".glsl". The two-entry cases show that the
    // last initialisation wins: {2, 0} ends at ".hlsl" and {0, 2} at ".glsl".
    const Case cases[] = {{{2}, ".glsl"}, {{0}, ".hlsl"}, {{1}, ".hlsl"}, {{2, 0}, ".hlsl"}, {{0, 2}, ".glsl"}};
    LogCapture logs;
    for (const Case& c : cases) {
        std::vector<Terrain*> terrains;
        RecordingDevice device;
        for (int type : c.deviceTypes) {
            device.setDeviceType(type);
            terrains.push_back(terrainCreate());
            terrainInitializeInstance(terrains.back(), &device);
        }
        // Initialising a terrain runs the same set-up, so its calls are cleared to leave only the
        // loads made by the passes below.
        device.clearCalls();
        LevelUpdaters passes(device);
        const std::vector<Testing::RecordedCall> loads = device.callsNamed("loadEffect");
        // One load for the updater, two for the upsampler and one for the normal pass.
        ASSERT_EQ(loads.size(), 4u);
        for (const Testing::RecordedCall& load : loads) {
            const std::string extension = std::string(c.extension) + "\"";
            // Four quotes mean exactly two file names. The next check finds the extension at the
            // end of the first name, as in '.glsl", "Terrain/', and the one after finds it at the
            // end of the second, as in '.glsl", {}, 0'.
            EXPECT_EQ(std::count(load.arguments.begin(), load.arguments.end(), '"'), 4) << load.text();
            EXPECT_NE(load.arguments.find(extension + ", \"Terrain/"), std::string::npos) << load.text();
            EXPECT_NE(load.arguments.find(extension + ", {}, 0"), std::string::npos) << load.text();
        }
        for (Terrain* terrain : terrains)
            terrainDestroy(terrain);
    }
    // The extension is module-wide: the tests after this one find it at ".glsl" again.
    RecordingDevice device;
    Terrain* terrain = terrainCreate();
    terrainInitializeInstance(terrain, &device);
    terrainDestroy(terrain);
}

TEST(LevelUpdateSetup, AFailedLoadIsReportedOnceAndLeavesItsPassWithoutBindings)
{
    struct Case
    {
        const char* vertexShader;        ///< of the load that fails
        const char* error;               ///< logged once
        // Matched as substrings of the call texts. The quotes inside "LevelParameters" keep it
        // from matching "NormalLevelParameters", which the normal pass still looks up when only
        // the upsampler fails.
        std::vector<std::string> absent; ///< names that then appear in no call but loads
        size_t inputLayouts;             ///< made by all three passes together
        size_t samplerStates;
    };
    // A full set-up makes 4 input layouts and 5 sampler states, and each case subtracts what its
    // failure skips. Losing the first upsample effect costs both upsampler layouts and its three
    // samplers, leaving 2 and 2; losing the updater's effect costs one layout but no sampler,
    // leaving 3 and 5.
    const Case cases[] = {
        {"ClipmapUpdateVS",
         "ClipmapUpdater:4: Error loading clipmap update effect.",
         {"LevelTextureParameters", "RegionParameters", "\"imagery\"", "imagerySampler"},
         3,
         5},
        {"ClipmapUpsampleVS",
         "ClipmapUpsampler:4: Error loading clipmap upsample effect.",
         {"coarseImagery", "\"LevelParameters\"", "UpsampleParameters", "projectionMatrix", "ClipmapUpsampleTileVS"},
         2,
         2},
        // Without the tile effect, its layout and variables are not asked for.
        {"ClipmapUpsampleTileVS",
         "ClipmapUpsampler:4: The graphics device did not make the upsample tile effect.",
         {"projectionMatrix", "u_sourceOrigin"},
         3,
         5},
        {"ClipmapComputeNormalsVS",
         "NormalUpdater:4: Error loading normal computation effect.",
         {"NormalLevelParameters", "NormalUpdateParameters", "heightTexture"},
         3,
         4},
    };
    for (const Case& c : cases) {
        // A failed load may come back as either handle value, and both must lead to the same
        // result.
        for (Failure failure : {Failure::InvalidHandle, Failure::NoHandle}) {
            SCOPED_TRACE(::testing::Message() << c.vertexShader << (failure == Failure::NoHandle ? ", NoHandle" : ""));
            RecordingDevice device;
            // The shader name picks out the one load that fails; the other passes load theirs
            // normally.
            device.failCall("loadEffect", failure, 0, c.vertexShader);
            LogCapture logs;
            LevelUpdaters passes(device);
            std::vector<std::string> errors;
            for (const Testing::CapturedMessage& message : logs.messages()) {
                if (message.category == Log::Error)
                    errors.push_back(message.summary());
            }
            // Comparing the full list of errors also catches a second report of the same failure
            // or an error from another pass.
            EXPECT_EQ(errors, c.error[0] ? std::vector<std::string>{c.error} : std::vector<std::string>{});
            const std::vector<std::string> texts = device.callTexts();
            for (const std::string& name : c.absent) {
                EXPECT_TRUE(std::none_of(texts.begin(), texts.end(), [&](const std::string& text) {
                    // Load calls are left out because their texts contain shader file names, and
                    // the failing load may itself be recorded.
                    return text.find(name) != std::string::npos && text.rfind("loadEffect", 0) != 0;
                })) << name;
            }
            EXPECT_EQ(device.count("loadInputLayout"), c.inputLayouts);
            EXPECT_EQ(device.count("loadSamplerState"), c.samplerStates);
        }
    }
}

TEST(LevelUpdateSetup, NormalUpdatesWithoutTheirEffectDrawNothingAndSayNothing)
{
    RecordingDevice device;
    device.failCall("loadEffect", Failure::InvalidHandle, 0, "ClipmapComputeNormalsVS");
    LogCapture logs;
    LevelUpdaters passes(device);
    RasterLevel raster(nullptr, 0, GeodeticExtent(0, 0, 1, 1), 0.0f, 64, 64, 16, 16, 1.0 / 64, 1.0 / 64);
    ClipmapLevel elevation;
    elevation.rasterLevel = &raster;
    elevation.extent = {0, 0, 30, 30};
    ClipmapLevel normalMap;
    Testing::RecordingContext& context = device.createContext("frame");
    FrameRecord record;
    record.device = &device;
    record.context = &context;
    // Created but not initialised: it only supplies the world options that the update takes.
    Terrain* terrain = terrainCreate();
    // Set-up has already logged the failed load and recorded its calls. Clearing both here makes
    // the checks below speak for the update alone.
    logs.clear();
    device.clearCalls();
    // The region 3 to 9 lies inside the level's extent of 0 to 30, so the request is not empty and
    // the missing effect is what leaves nothing to draw.
    passes.normals.update(record, internals(terrain).worldOptions, {&elevation, {3, 3, 9, 9}}, normalMap);
    EXPECT_EQ(device.contextCallTexts("frame"), std::vector<std::string>());
    EXPECT_EQ(logs.summaries(), std::vector<std::string>());
    terrainDestroy(terrain);
}
} // namespace
} // namespace Varn
