// The parameter blocks' C++ layouts against their GLSL declarations in a real std140 shader: each
// member is filled with its position in the declaration, written through a write-discard map,
// and read back member by member from the shader.
#include "Render/ShaderParameters.h"
#include "gpu/OpenGLDeviceFixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace Varn::Testing
{
namespace
{
using ShaderParametersGpuTest = OpenGLDeviceTest;

// Fills the next members in declaration order with 1, 2, 3, ...
struct Counter
{
    // Positions run to 112 at most here, and a float holds such whole numbers exactly, so the test
    // can compare them for equality.
    float next = 1;
    void fill(float* values, int count)
    {
        for (int i = 0; i < count; ++i)
            values[i] = next++;
    }
    // Stores a true integer, not float bits: a shader that declared this member as a float would
    // see almost zero instead of the position.
    void fill(int32_t& value) { value = int32_t(next++); }
    void fill(float& value) { value = next++; }
};

TEST_F(ShaderParametersGpuTest, EveryBlockReadsBackMemberByMemberThroughStd140)
{
    GlobalParameters global;
    LevelParameters level;
    ImageryParameters imagery;
    PatchParameters patch;
    RenderParameters render;
    LevelRenderParameters levelRender;
    {
        // Each block starts from a fresh counter, and the calls must keep the order of the GLSL
        // declaration. The arrays here take 1 to 22, so cameraRenderZ gets 23 and shadingFlag 27,
        // the member count given for this block below.
        Counter c;
        c.fill(global.rasterExtent, 4);
        c.fill(global.levelZeroExtent, 4);
        c.fill(global.postDelta, 2);
        c.fill(global.center, 2);
        c.fill(global.transitionStart, 2);
        c.fill(global.inverseTransitionWidth, 2);
        c.fill(global.worldScale, 2);
        c.fill(global.shadingScale, 2);
        c.fill(global.zero, 2);
        c.fill(global.cameraRenderZ);
        c.fill(global.one);
        c.fill(global.heightScale);
        c.fill(global.noData);
        c.fill(global.shadingFlag);
    }
    {
        Counter c;
        // Eight pairs take 1 to 16, which leaves 17, 18 and 19 for the three single members after
        // them.
        for (float* pair :
             {level.inverseLevelSize, level.inverseCoarseSize, level.levelScale, level.firstPostFromCenter,
              level.coarseFirstPost, level.coarseRatio, level.morphCenter, level.origin})
            c.fill(pair, 2);
        c.fill(level.levelFlag);
        c.fill(level.isBase);
        c.fill(level.levelIndex);
    }
    {
        Counter c;
        // Seven arrays of four elements with four components make 112 values. An element is filled
        // whole before the next one, so postRatio[0].x gets 17.
        for (ImageryElement* array :
             {imagery.coarseFirstPost, imagery.postRatio, imagery.coarseRatio, imagery.firstPost, imagery.inverseSize,
              imagery.inverseCoarseSize, imagery.noData})
            for (int k = 0; k < 4; ++k) {
                c.fill(array[k].x);
                c.fill(array[k].y);
                c.fill(array[k].z);
                c.fill(array[k].w);
            }
    }
    Counter().fill(patch.offset, 2);
    {
        Counter c;
        c.fill(render.shadingValues, 4);
        c.fill(render.shadingFlag0);
        c.fill(render.shadingFlag1);
        c.fill(render.levelColoring);
    }
    Counter().fill(levelRender.color, 4);

    // A block's bytes for the upload, and its number of scalars, counting array entries one by
    // one; that number becomes the width of the target.
    struct Block
    {
        const void* bytes;
        size_t size;
        int members;
    };
    // The index ties everything together: entry b must match ParameterBlockNames[b],
    // ParameterBlockSizes[b] and the BLOCK value given to the shader.
    const Block blocks[6] = {{&global, sizeof(global), 27},    {&level, sizeof(level), 19},
                             {&imagery, sizeof(imagery), 112}, {&patch, sizeof(patch), 2},
                             {&render, sizeof(render), 7},     {&levelRender, sizeof(levelRender), 4}};
    for (int b = 0; b < 6; ++b) {
        SCOPED_TRACE(ParameterBlockNames[b]);
        EXPECT_EQ(blocks[b].size, ParameterBlockSizes[b]);
        EffectHandle effect = loadEffect("FullScreenVS.glsl", "TerrainBlocksPS.glsl", {{"BLOCK", std::to_string(b)}});
        ConstantBufferBindingHandle binding =
            device().getEffects()->getConstantBufferBinding(effect, ParameterBlockNames[b]);
        // Stops the test, since the draw below would have no block to bind the buffer to.
        ASSERT_TRUE(HandleIsValid(binding));
        BufferHandle buffer = device().getBuffers()->loadBuffer(nullptr, blocks[b].size, UsageDynamic, AccessWrite,
                                                                BindConstantBuffer, 0);
        // Discarding leaves the old contents undefined, so the copy has to write the whole block.
        void* memory = context().map(buffer, MapWriteDiscard, nullptr);
        ASSERT_NE(memory, nullptr);
        std::memcpy(memory, blocks[b].bytes, blocks[b].size);
        context().unmap(buffer);
        // One pixel per scalar in a single row, so pixel i carries member i.
        TestTarget target = makeTarget(Format::R32_FLOAT, blocks[b].members, 1);
        context().setEffect(effect);
        context().setConstantBuffer(binding, buffer, 0, 0);
        drawFullScreen(target, effect);
        const std::vector<float> values = readFloats(target);
        // Pixel i must hold i + 1. For the first block, pixel 22 must read 23, so a wrong offset
        // shows up at the member it hits.
        for (int i = 0; i < blocks[b].members; ++i)
            EXPECT_EQ(values[size_t(i)], float(i + 1)) << "member " << i;
        release(target);
        device().getBuffers()->releaseBuffer(buffer);
        device().getEffects()->releaseEffect(effect);
    }
    EXPECT_EQ(takeErrors(), std::vector<std::string>());
}
} // namespace
} // namespace Varn::Testing
