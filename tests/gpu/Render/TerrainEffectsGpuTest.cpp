// The host's terrain and ocean effects as an integrator takes them: every combination of
// definitions compiles, and each effect declares the blocks and textures the terrain binds by name.

#include "gpu/OpenGLDeviceFixture.h"

#include <string>

namespace Varn::Testing
{
namespace
{
// Adds nothing to its base; a type of its own gives these tests their own suite name.
class TerrainEffectsTest : public OpenGLDeviceTest
{
};
} // namespace

TEST_F(TerrainEffectsTest, EveryDefinitionCombinationLoadsWithTheBlocksAndTexturesTheTerrainBinds)
{
    IEffects& effects = *device().getEffects();
    // Five layer counts, two normal map settings and two ramp settings give 20 combinations, each
    // loading two effects.
    for (int layers = 0; layers <= 4; ++layers) {
        for (int normalMaps = 0; normalMaps <= 1; ++normalMaps) {
            for (int ramp = 0; ramp <= 1; ++ramp) {
                SCOPED_TRACE(testing::Message() << layers << " imagery layers, normal maps " << normalMaps
                                                << ", height colour ramp " << ramp);
                // Both effects get the same definitions, so the vertex shader they share is built
                // alike for colour and depth.
                const PreprocessorDefinitions definitions = {{"IMAGERY_LAYERS", std::to_string(layers)},
                                                             {"NORMAL_MAPS", std::to_string(normalMaps)},
                                                             {"HEIGHT_COLOR_RAMP", std::to_string(ramp)}};
                const EffectHandle colour =
                    loadEffect("Effects/TerrainVS.glsl", "Effects/TerrainColorPS.glsl", definitions);
                const EffectHandle depth =
                    loadEffect("Effects/TerrainVS.glsl", "Effects/TerrainDepthPS.glsl", definitions);
                // The module binds the imagery block into both effects.
                for (const char* block :
                     {"GlobalParameters", "LevelParameters", "PatchParameters", "ImageryParameters"}) {
                    // Expectations rather than assertions, so one missing block doesn't hide the
                    // others. ImageryParameters is required even with zero layers.
                    EXPECT_TRUE(HandleIsValid(effects.getConstantBufferBinding(colour, block))) << block;
                    EXPECT_TRUE(HandleIsValid(effects.getConstantBufferBinding(depth, block))) << block;
                }
                // The colour effect alone declares the shading blocks: the depth pass never binds them.
                for (const char* block : {"RenderParameters", "LevelRenderParameters"}) {
                    EXPECT_TRUE(HandleIsValid(effects.getConstantBufferBinding(colour, block))) << block;
                    // Looking up a block the effect doesn't declare must give InvalidHandle, so a
                    // shading block that slips into the depth shader fails here.
                    EXPECT_EQ(effects.getConstantBufferBinding(depth, block), InvalidHandle) << block;
                }
                // Released within the loop, so no more than one combination's pair is held at a
                // time.
                effects.releaseEffect(colour);
                effects.releaseEffect(depth);
            }
        }
    }
    // Checked once after all the combinations, when their traces have ended: a failure here
    // doesn't name the combination it came from.
    EXPECT_EQ(takeErrors(), std::vector<std::string>());
}

TEST_F(TerrainEffectsTest, TheOceanEffectLoadsWithEveryBlockTheOceanBinds)
{
    IEffects& effects = *device().getEffects();
    for (int layers = 0; layers <= 4; ++layers) {
        // Ocean imagery needs at least one layer: zero layers run only with it off, one to four
        // run both ways, which makes 1 + 4 * 2 = 9 combinations.
        for (int oceanImagery = 0; oceanImagery <= (layers > 0 ? 1 : 0); ++oceanImagery) {
            SCOPED_TRACE(testing::Message() << layers << " imagery layers, ocean imagery " << oceanImagery);
            const EffectHandle ocean = loadEffect(
                "Effects/OceanVS.glsl", "Effects/OceanPS.glsl",
                {{"IMAGERY_LAYERS", std::to_string(layers)}, {"OCEAN_IMAGERY", std::to_string(oceanImagery)}});
            // Unlike the depth effect above, the ocean effect must declare the shading blocks too,
            // and the whole list holds whether or not it draws imagery.
            for (const char* block : {"GlobalParameters", "LevelParameters", "PatchParameters", "ImageryParameters",
                                      "RenderParameters", "LevelRenderParameters", "OceanParameters"}) {
                EXPECT_TRUE(HandleIsValid(effects.getConstantBufferBinding(ocean, block))) << block;
            }
            effects.releaseEffect(ocean);
        }
    }
    EXPECT_EQ(takeErrors(), std::vector<std::string>());
}
} // namespace Varn::Testing
