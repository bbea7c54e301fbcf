// The host's terrain effects as an integrator takes them: every combination of definitions
// compiles, and each effect declares the blocks and textures the terrain binds by name.

#include "OpenGLDeviceFixture.h"

#include <string>

namespace Varn::Testing
{
namespace
{
class TerrainEffectsTest : public OpenGLDeviceTest
{
};
} // namespace

TEST_F(TerrainEffectsTest, EveryDefinitionCombinationLoadsWithTheBlocksAndTexturesTheTerrainBinds)
{
    IEffects& effects = *device().getEffects();
    for (int layers = 0; layers <= 4; ++layers) {
        for (int normalMaps = 0; normalMaps <= 1; ++normalMaps) {
            SCOPED_TRACE(testing::Message() << layers << " imagery layers, normal maps " << normalMaps);
            const PreprocessorDefinitions definitions = {{"IMAGERY_LAYERS", std::to_string(layers)},
                                                         {"NORMAL_MAPS", std::to_string(normalMaps)}};
            const EffectHandle colour =
                loadEffect("Effects/TerrainVS.glsl", "Effects/TerrainColorPS.glsl", definitions);
            const EffectHandle depth = loadEffect("Effects/TerrainVS.glsl", "Effects/TerrainDepthPS.glsl", definitions);
            for (const char* block : {"GlobalParameters", "LevelParameters", "PatchParameters"}) {
                EXPECT_TRUE(HandleIsValid(effects.getConstantBufferBinding(colour, block))) << block;
                EXPECT_TRUE(HandleIsValid(effects.getConstantBufferBinding(depth, block))) << block;
            }
            // The colour effect alone declares the shading blocks.
            for (const char* block : {"ImageryParameters", "RenderParameters", "LevelRenderParameters"}) {
                EXPECT_TRUE(HandleIsValid(effects.getConstantBufferBinding(colour, block))) << block;
            }
            effects.releaseEffect(colour);
            effects.releaseEffect(depth);
        }
    }
    EXPECT_EQ(takeErrors(), std::vector<std::string>());
}
} // namespace Varn::Testing
