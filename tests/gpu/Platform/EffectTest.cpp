/*
 * Tests effects from source file to drawn pixel: finding files and includes, inserting
 * definitions, reporting failed loads, and setting textures, samplers and variables. Most tests
 * run a table of cases, where a case loads or binds something, draws to a tiny float target and
 * compares the texel read back with a number that singles out the right behaviour. Failure cases
 * compare the logged error text instead, and taking the errors after a case keeps the next one's
 * count separate. Bindings and uniforms are set with the effect current and before the draw.
 */
#include "gpu/OpenGLDeviceFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace Varn::Testing
{
namespace
{
using EffectTest = OpenGLDeviceTest;

// The vertex shader is named .hlsl throughout, so each case also relies on the GLSL file being
// found in its place.
TEST_F(EffectTest, DefinitionsFollowTheVersionLineAndHlslNamesFindTheGlslFile)
{
    TestTarget target = makeTarget(Format::R32G32B32A32_FLOAT, 1, 1);
    struct Case
    {
        const char* pixelFile;
        PreprocessorDefinitions definitions;
        float expected;
    };
    // The second value is an expression, 1.0 / 8.0 = 0.125, so a definition's text has to reach
    // the shader whole. Without definitions the shader is expected to give -1, which tells a lost
    // definition from a wrong one.
    const Case cases[] = {
        {"DefinitionsPS.glsl", {{"DOUBLE", "1"}, {"VALUE", "0.75"}}, 0.75f},
        {"DefinitionsPS.hlsl", {{"DOUBLE", "1"}, {"VALUE", "(1.0 / 8.0)"}}, 0.125f},
        {"DefinitionsPS.glsl", {}, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelFile + ::testing::PrintToString(c.definitions));
        EffectHandle effect = loadEffect("FullScreenVS.hlsl", c.pixelFile, c.definitions);
        drawFullScreen(target, effect);
        EXPECT_EQ(readFloats(target)[0], c.expected);
        device().getEffects()->releaseEffect(effect);
    }
    release(target);
}

TEST_F(EffectTest, FailedLoadsNameTheFileAndGiveTheDriversMessage)
{
    struct Case
    {
        const char* what;
        const char* vertexFile;
        const char* pixelFile;
        PreprocessorDefinitions definitions;
        // The driver words its own messages, so a case lists fragments that must appear rather
        // than the full text.
        std::vector<std::string> wanted; // pieces the one error message holds
    };
    const Case cases[] = {
        // The driver counts lines as the file does, definitions or not: the fault is on line 6.
        {"syntax error",
         "FullScreenVS.glsl",
         "BrokenPS.glsl",
         {},
         {"Error compiling pixel shader \"BrokenPS.glsl\"", "BrokenPS.glsl", "0:6("}},
        {"syntax error after definitions",
         "FullScreenVS.glsl",
         "BrokenPS.glsl",
         {{"A", "1"}, {"B", "2"}},
         {"BrokenPS.glsl", "0:6("}},
        {"link error",
         "FullScreenVS.glsl",
         "UnmatchedInputPS.glsl",
         {},
         {"Error linking effect", "UnmatchedInputPS.glsl", "neverWritten"}},
        {"missing file",
         "FullScreenVS.glsl",
         "Terrain/NoSuchPS.glsl",
         {},
         {"pixel shader \"Terrain/NoSuchPS.glsl\" is not on the effect search path"}},
        {"definition that is no name",
         "FullScreenVS.glsl",
         "ValuePS.glsl",
         {{"2BAD", "1"}},
         {"\"2BAD\" is not an identifier"}},
        {"definition spanning lines",
         "FullScreenVS.glsl",
         "ValuePS.glsl",
         {{"GOOD", "1\n#error"}},
         {"spans several lines"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Calls the device directly, because the fixture's loadEffect records a test failure when
        // a load fails.
        EXPECT_EQ(device().getEffects()->loadEffect(c.vertexFile, c.pixelFile, c.definitions, 0), InvalidHandle);
        std::vector<std::string> errors = takeErrors();
        // An assertion rather than an expectation, since the loop below reads errors[0]. Exactly
        // one error also means that a failed compile is not followed by a link error of its own.
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
        for (const std::string& piece : c.wanted)
            EXPECT_NE(errors[0].find(piece), std::string::npos) << errors[0];
    }
    // A failed load must not leave a half-made effect behind in the counts.
    EXPECT_EQ(device().getStatistics().live(DeviceObjectKind::Effect), 0u);
}

TEST_F(EffectTest, IncludedFilesAreFoundBesideTheirIncluderFirstAndKeepTheirOwnLineNumbers)
{
    // IncludePS.glsl adds the line of its own statement (10) to the included value, 0.25 plus
    // the line of the included statement (3): 13.25 only when the file beside the includer was
    // taken, its second include was kept out by its guard and both files count their own lines.
    TestTarget target = makeTarget(Format::R32_FLOAT, 1, 1);
    // The second pass adds a definition, which must not shift the line numbers the shaders put
    // into the result: 10 + 3 + 0.25 stays 13.25.
    for (const PreprocessorDefinitions& definitions :
         {PreprocessorDefinitions{}, PreprocessorDefinitions{{"A", "1"}}}) {
        SCOPED_TRACE(::testing::PrintToString(definitions));
        EffectHandle effect = loadEffect("FullScreenVS.glsl", "IncludePS.glsl", definitions);
        drawFullScreen(target, effect);
        EXPECT_EQ(readFloats(target)[0], 13.25f);
        device().getEffects()->releaseEffect(effect);
    }
    release(target);
}

TEST_F(EffectTest, FailedIncludesNameTheFileAndTheIncluderAndLoopsAreRefused)
{
    struct Case
    {
        const char* what;
        const char* pixelFile;
        PreprocessorDefinitions definitions;
        std::vector<std::string> wanted; // pieces the one error message holds
    };
    // In "3:3(" the first number is the source string and the second the line: BrokenInclude.glsl
    // is string 3, after the main file as 0 and two other includes. "0:6(" checks that numbering
    // returns to the main file after an include. Pieces break off at an opening quote and go on
    // with the relative name, so the folder written in front does not matter. For a missing or
    // looping include, the line is that of the file holding the directive.
    const Case cases[] = {
        // The driver's message counts the lines of the file it points into, which the message
        // names by its source string number.
        {"error in an included file",
         "IncludeBrokenPS.glsl",
         {},
         {"Error compiling pixel shader \"IncludeBrokenPS.glsl\"", "3:3(", "undeclaredName",
          "Source string numbers: 0 \"", "IncludeBrokenPS.glsl\", 1 \"", "include/IncludedOutput.glsl\", 2 \"",
          "include/IncludedValue.glsl\", 3 \"", "include/BrokenInclude.glsl\"."}},
        {"syntax error after an include", "IncludeThenBrokenPS.glsl", {}, {"IncludeThenBrokenPS.glsl", "0:6("}},
        {"syntax error after an include and definitions",
         "IncludeThenBrokenPS.glsl",
         {{"A", "1"}, {"B", "2"}},
         {"0:6("}},
        {"missing include",
         "IncludeMissingPS.glsl",
         {},
         {"loadEffect: pixel shader \"", "IncludeMissingPS.glsl\": line 2 of \"",
          "include/IncludeMissing.glsl\" includes \"NoSuchInclude.glsl\", which is neither beside it nor on the "
          "effect search path."}},
        {"include loop",
         "IncludeLoopPS.glsl",
         {},
         {"line 2 of \"",
          "include/LoopB.glsl\" includes \"LoopA.glsl\", which is already being included: an include loop \"",
          "include/LoopA.glsl\" -> \"", "include/LoopB.glsl\" -> \"", "include/LoopA.glsl\"."}},
        {"file including itself",
         "IncludeSelfPS.glsl",
         {},
         {"line 2 of \"", "IncludeSelfPS.glsl\" includes \"IncludeSelfPS.glsl\", which is already being included"}},
        {"include without a quoted name",
         "IncludeMalformedPS.glsl",
         {},
         {"line 2 of \"", "IncludeMalformedPS.glsl\": #include takes a file name in double quotes."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(device().getEffects()->loadEffect("FullScreenVS.glsl", c.pixelFile, c.definitions, 0), InvalidHandle);
        std::vector<std::string> errors = takeErrors();
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
        // Pieces are searched for one by one from the start of the message, so their order in it
        // is not checked.
        for (const std::string& piece : c.wanted)
            EXPECT_NE(errors[0].find(piece), std::string::npos) << piece << "\n" << errors[0];
    }
    EXPECT_EQ(device().getStatistics().live(DeviceObjectKind::Effect), 0u);
}

TEST_F(EffectTest, NamedTexturesAndSamplersBindToTheUnitTheShaderDeclaresOrElseTheSlot)
{
    EffectHandle effect = loadEffect("FullScreenVS.glsl", "SamplePS.glsl");
    IEffects& effects = *device().getEffects();
    // colourTexture declares unit 3, otherTexture unit 5; GLSL has no object named heightSampler.
    TextureBindingHandle colour = effects.getTextureBinding(effect, "colourTexture", 0);
    TextureBindingHandle other = effects.getTextureBinding(effect, "otherTexture", 0);
    // The same unknown name is looked up with two slots: 3 is colourTexture's unit and 4 belongs
    // to neither texture. This tells a sampler that takes effect from one that does not.
    SamplerStateBindingHandle samplerAtSlot3 = effects.getSamplerStateBinding(effect, "heightSampler", 3);
    SamplerStateBindingHandle samplerAtSlot4 = effects.getSamplerStateBinding(effect, "heightSampler", 4);
    // Slot 0 is passed, but the name matches a sampler uniform, so the binding should lead to its
    // declared unit 3.
    SamplerStateBindingHandle samplerOfColour = effects.getSamplerStateBinding(effect, "colourTexture", 0);

    // At coordinate 0.5 the position is 0.5 * 2 = 1.0, the edge between the texels. Nearest
    // filtering takes texel 1 and gives 1.0, while linear filtering weighs 0 and 1 equally and
    // gives 0.5. The result therefore shows whether the sampler state reached the texture's unit.
    const float steps[2] = {0.0f, 1.0f};
    const float constant[1] = {9.0f};
    TextureHandle ramp = device().getTextures()->loadTexture(steps, 2, 1, Format::R32_FLOAT, 0);
    TextureHandle nine = device().getTextures()->loadTexture(constant, 1, 1, Format::R32_FLOAT, 0);
    SamplerStateDescription linearDescription;
    linearDescription.filter = FilterLinear;
    linearDescription.addressU = linearDescription.addressV = AddressClamp;
    SamplerStateHandle linear = device().getTextures()->loadSamplerState(linearDescription);
    ASSERT_TRUE(HandleIsValid(linear));

    TestTarget target = makeTarget(Format::R32_FLOAT, 1, 1);
    VariableBindingHandle otherWeight = effects.getVariableBinding(effect, "otherWeight");
    ASSERT_TRUE(HandleIsValid(otherWeight));

    struct Case
    {
        const char* what;
        // The lambdas capture the test's locals by reference, so they have to run before those
        // handles are released at the end.
        std::function<void()> bind;
        float expected;
    };
    // Sampled in the middle of the two-texel ramp: the nearest texel without a sampler state, 0.5 with a linear one.
    const Case cases[] = {
        {"texture binding at the declared unit", [&] { context().setTexture(colour, ramp); }, 1.0f},
        {"texture by name at the declared unit", [&] { context().setTextureByName("colourTexture", 7, ramp); }, 1.0f},
        {"sampler name without a GLSL object takes the slot",
         [&] {
             context().setTexture(colour, ramp);
             context().setSamplerState(samplerAtSlot3, linear);
         },
         0.5f},
        {"another slot leaves the texture's unit alone",
         [&] {
             // Unit 4 gets the linear sampler but holds no texture the shader reads, so
             // colourTexture stays at nearest.
             context().setTexture(colour, ramp);
             context().setSamplerState(samplerAtSlot4, linear);
         },
         1.0f},
        {"sampler named after a sampler uniform takes its unit",
         [&] {
             context().setTexture(colour, ramp);
             context().setSamplerState(samplerOfColour, linear);
         },
         0.5f},
        {"sampler by name falls back to the slot",
         [&] {
             // The slot 0 given with colourTexture gives way to the declared unit 3, whereas
             // diffuseSampler names nothing in the shader and uses its slot 3. Both calls thus
             // meet at one unit.
             context().setTextureByName("colourTexture", 0, ramp);
             context().setSamplerStateByName("diffuseSampler", 3, linear);
         },
         0.5f},
        {"empty name means the slot",
         [&] {
             context().setTextureByName("", 3, ramp);
             context().setSamplerStateByName("", 3, linear);
         },
         0.5f},
        {"second texture at its own unit",
         [&] {
             // The ramp gives 1.0 without a sampler state and the second texture adds 1.0 * 9.0,
             // hence 10.0. Had both textures gone to one unit, the sum would differ.
             context().setTexture(colour, ramp);
             context().setTexture(other, nine);
             context().setVariableFloat(otherWeight, 1.0f);
         },
         10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears textures and samplers left by the previous case. Without it the linear sampler of
        // one case would still be on unit 3 in the next, which may expect 1.0.
        context().resetState();
        context().setEffect(effect);
        // Takes the second texture out of the result unless the case sets the weight itself. It
        // comes after setEffect because variables go to the current effect.
        context().setVariableFloat(otherWeight, 0.0f);
        const float middle[4] = {0.5f, 0.5f, 0, 0};
        context().setVector4("coordinate", middle);
        c.bind();
        drawFullScreen(target, effect);
        EXPECT_EQ(readFloats(target)[0], c.expected);
    }
    // Unbinds the textures and the sampler before they are released.
    context().resetState();
    release(target);
    device().getTextures()->releaseSamplerState(linear);
    device().getTextures()->releaseTexture(ramp);
    device().getTextures()->releaseTexture(nine);
    device().getEffects()->releaseEffect(effect);
}
TEST_F(EffectTest, ElementsOfASamplerArrayBindToConsecutiveUnits)
{
    EffectHandle effect = loadEffect("FullScreenVS.glsl", "SamplerArrayPS.glsl");
    const float one = 1.0f, two = 2.0f;
    TextureHandle first = device().getTextures()->loadTexture(&one, 1, 1, Format::R32_FLOAT, 0);
    TextureHandle second = device().getTextures()->loadTexture(&two, 1, 1, Format::R32_FLOAT, 0);
    TestTarget target = makeTarget(Format::R32_FLOAT, 1, 1);
    context().setEffect(effect);
    // Element 1 is bound through a handle and element 0 by name, in reverse order, so the result
    // cannot depend on the order of the calls.
    context().setTexture(device().getEffects()->getTextureBinding(effect, "layers[1]", 0), second);
    context().setTextureByName("layers[0]", 0, first);
    drawFullScreen(target, effect);
    // The weights tell the elements apart: 1 + 10 * 2 = 21, whereas swapped textures would give 2
    // + 10 * 1 = 12.
    EXPECT_EQ(readFloats(target)[0], 1.0f + 10.0f * 2.0f);
    context().resetState();
    release(target);
    device().getTextures()->releaseTexture(first);
    device().getTextures()->releaseTexture(second);
    device().getEffects()->releaseEffect(effect);
}

TEST_F(EffectTest, EffectFilesAreFoundOnTheSearchPathInOrder)
{
    // Folder A, given first, shadows a test shader; folder B is reached through VARN_EFFECT_PATH.
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("varn-effects-" + std::to_string(::getpid()));
    // The process id in the folder's name keeps test runs going on at the same time out of each
    // other's files.
    std::filesystem::create_directories(root / "A");
    std::filesystem::create_directories(root / "B" / "Terrain");
    // Writes a shader that fills the target with one value, so the colour read back tells which
    // file was loaded. The stream is a temporary, so the file is closed by the end of the
    // statement and complete before a load reads it.
    auto write = [](const std::filesystem::path& path, float value) {
        std::ofstream(path) << "#version 450 core\nlayout(location = 0) out vec4 colour;\n"
                               "void main() { colour = vec4("
                            << value << "); }\n";
    };
    // ValuePS.glsl exists in both A and B with different values, 3 and 5, so the result shows
    // which folder was taken.
    write(root / "A" / "ValuePS.glsl", 3.0f);
    write(root / "B" / "Terrain" / "OnlyOnPathPS.glsl", 4.0f);
    write(root / "B" / "ValuePS.glsl", 5.0f);
    // An include that is not beside its includer is looked up on the search path, in order.
    std::filesystem::create_directories(root / "B" / "Shared");
    std::ofstream(root / "A" / "IncludingPS.glsl") << "#version 450 core\n#include \"Shared/Value.glsl\"\n"
                                                      "layout(location = 0) out vec4 colour;\n"
                                                      "void main() { colour = vec4(sharedValue); }\n";
    std::ofstream(root / "B" / "Shared" / "Value.glsl") << "const float sharedValue = 6.0;\n";
    const char* previous = std::getenv("VARN_EFFECT_PATH");
    // Copied because the setenv below may invalidate the pointer getenv returned. The pointer
    // itself is later compared with null only, to tell an unset variable from an empty one.
    std::string saved = previous ? previous : "";
    // Puts a folder that does not exist in front of B, so the search also has to get past an entry
    // without files.
    setenv("VARN_EFFECT_PATH", ("/nonexistent:" + (root / "B").string()).c_str(), 1);
    OpenGLDeviceOptions options;
    options.effectFolders = {(root / "A").string(), getEffectFolder()};
    // The device is created while the variable is set, and the variable is put back before the
    // first load. The cases found through B thus need the device to have taken the folders over at
    // creation.
    std::unique_ptr<IGraphicsDevice> searching = createOpenGLDevice(options);
    // Restored ahead of the assertion below, which would otherwise leave the changed variable to
    // later tests when it fails.
    if (previous) {
        setenv("VARN_EFFECT_PATH", saved.c_str(), 1);
    } else {
        unsetenv("VARN_EFFECT_PATH");
    }
    ASSERT_NE(searching, nullptr);

    struct Case
    {
        std::string pixelFile;
        float expected;
    };
    const Case cases[] = {
        {"ValuePS.glsl", 3.0f},                         // the first folder wins
        {"Terrain/OnlyOnPathPS.hlsl", 4.0f},            // the variable's folders come last
        {(root / "B" / "ValuePS.glsl").string(), 5.0f}, // an absolute name is taken as it is
        {"IncludingPS.glsl", 6.0f},                     // its include comes from the variable's folder
    };
    // The fixture's drawing and reading helpers use the fixture's own device, so the steps are
    // spelled out here for the searching one.
    IContext& searchingContext = *searching->getImmediateContext();
    TextureHandle texture =
        searching->getTextures()->loadTexture(nullptr, 1, 1, Format::R32_FLOAT, TextureRenderTarget);
    RenderTargetHandle target = searching->getRenderTargets()->createRenderTarget(texture);
    BufferHandle buffer = searching->getBuffers()->loadBuffer(nullptr, 4, UsageStaging, AccessRead, BindNone, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelFile);
        EffectHandle effect = searching->getEffects()->loadEffect("FullScreenVS.glsl", c.pixelFile, {}, 0);
        // The log capture is not tied to one device, so takeErrors also yields this device's
        // messages.
        ASSERT_TRUE(HandleIsValid(effect)) << ::testing::PrintToString(takeErrors());
        searchingContext.setRenderTargets(target, NoHandle);
        searchingContext.setViewport(0, 0, 1, 1);
        searchingContext.setEffect(effect);
        searchingContext.draw(PrimitiveTriangleList, 0, 3);
        searchingContext.copyToBuffer(buffer, 0, 0, 1, 1, 0);
        EXPECT_EQ(*static_cast<const float*>(searchingContext.map(buffer, MapRead, nullptr)), c.expected);
        searchingContext.unmap(buffer);
        searching->getEffects()->releaseEffect(effect);
    }
    searching->getBuffers()->releaseBuffer(buffer);
    searching->getRenderTargets()->releaseRenderTarget(target);
    searching->getTextures()->releaseTexture(texture);
    // The device goes before its effect folders are deleted.
    searching.reset();
    std::filesystem::remove_all(root);
}

TEST_F(EffectTest, VariablesAreSetByBindingOrByNameOnTheCurrentEffect)
{
    EffectHandle effect = loadEffect("FullScreenVS.glsl", "VariablesPS.glsl");
    IEffects& effects = *device().getEffects();
    VariableBindingHandle count = effects.getVariableBinding(effect, "count");
    VariableBindingHandle scale = effects.getVariableBinding(effect, "scale");
    // Looking up an unknown name must not log either, as the count of errors further down includes
    // messages from here on.
    EXPECT_EQ(effects.getVariableBinding(effect, "noSuchUniform"), InvalidHandle);
    TestTarget target = makeTarget(Format::R32G32B32A32_FLOAT, 1, 1);

    context().setEffect(effect);
    context().setVariableInt(count, 12);
    context().setVariableFloat(scale, -2.5f);
    // Column by column: x' = x + 3, y' = 2 y.
    const float transform[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
    // Stored by columns, the 3 at index 12 is the shift in x. Read by rows it would land elsewhere
    // and change the result.
    context().setMatrix("transform", transform);
    const float tint[4] = {0, 0, 0, 0.125f};
    context().setVector4("tint", tint);
    drawFullScreen(target, effect);
    // The third number, 4 + 10 * 4 = 44, fits x' = 4 and y' = 4, which the matrix gives for the
    // point (1, 2). The other three are count, scale and the last component of tint.
    EXPECT_EQ(readFloats(target), std::vector<float>({12.0f, -2.5f, 4.0f + 10.0f * 4.0f, 0.125f}));

    // The wrong kind of value is refused once per uniform; a name the shader lacks is no error.
    context().setVariableFloat(count, 1.0f);
    context().setVariableFloat(count, 1.0f);
    context().setVector4("transform", tint);
    context().setVector4("noSuchUniform", tint);
    // One error is for count, although it was set wrongly twice, and one for transform given a
    // vector. The unknown name adds none.
    EXPECT_EQ(takeErrors().size(), 2u);
    // With no effect set there is nothing to look a name up on, and that is an error, unlike a
    // name the current effect lacks.
    context().setEffect(NoHandle);
    context().setMatrix("transform", transform);
    EXPECT_EQ(takeErrors(), std::vector<std::string>{"setMatrix: no effect is set to look \"transform\" up on."});

    release(target);
    effects.releaseEffect(effect);
    // Bindings of a released effect find nothing.
    context().setVariableInt(count, 1);
    EXPECT_EQ(takeErrors().size(), 1u);
}
} // namespace
} // namespace Varn::Testing
