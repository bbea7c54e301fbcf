/*
 * Draws eight points into an 8 x 1 float target, one per pixel, and reads the target back to see
 * which vertices were fetched. Positions and values come from separate buffers, so a pixel shows
 * its value only if both streams were read at the same vertex. The fixture makes the buffers,
 * effect and target; its drawing helper clears and reads back around a callback that sets the
 * state under test. Context state carries over from one callback to the next, which some cases
 * depend on, so the tests reset it before releasing what they bound.
 */
#include "gpu/OpenGLDeviceFixture.h"

namespace Varn::Testing
{
namespace
{
class VertexInputTest : public OpenGLDeviceTest
{
protected:
    // Both the vertex count and the target's width, which must stay equal for vertex i to land on
    // pixel i.
    static constexpr int Points = 8;

    void SetUp() override
    {
        OpenGLDeviceTest::SetUp();
        // Without a device the handles keep their defaults, and TearDown skips them by the same
        // check.
        if (!graphicsDevice)
            return;
        effect = loadEffect("PointsVS.glsl", "PointValuePS.glsl");
        // Stream 0: one position per pixel centre of an 8 x 1 target; stream 1: the value 10 + i.
        float positions[Points * 2];
        float values[Points];
        for (int i = 0; i < Points; ++i) {
            // Maps pixel centres to the -1..1 clip range: point 0 goes to -0.875 and point 7 to
            // 0.875. A position on a pixel's edge could be rasterised into either neighbour.
            positions[i * 2] = (i + 0.5f) / Points * 2 - 1;
            positions[i * 2 + 1] = 0;
            // Starts at 10 so that no value equals the clear colour: a 0 read back means that
            // nothing was drawn there.
            values[i] = 10.0f + i;
        }
        positionFormat.add(VertexSemantic::Position, Format::R32G32_FLOAT, 0);
        valueFormat.add(VertexSemantic::TextureCoordinate, Format::R32_FLOAT, 0, 1);
        buffers[0] = device().getBuffers()->loadVertexBuffer(positions, Points, positionFormat);
        buffers[1] = device().getBuffers()->loadVertexBuffer(values, Points, valueFormat);
        target = makeTarget(Format::R32_FLOAT, Points, 1);
    }

    void TearDown() override
    {
        // The objects are released before the base TearDown, in step with SetUp having made them
        // after the base SetUp.
        if (graphicsDevice) {
            release(target);
            device().getBuffers()->releaseVertexBuffer(buffers[0]);
            device().getBuffers()->releaseVertexBuffer(buffers[1]);
            device().getEffects()->releaseEffect(effect);
        }
        OpenGLDeviceTest::TearDown();
    }

    /// The target after clearing it to 0 and running `draw`.
    std::vector<float> drawn(const std::function<void()>& draw)
    {
        // Target and viewport are set anew on each call; effect, layout and buffers are left to
        // the callback or to whatever an earlier one set.
        context().setRenderTargets(target.target, NoHandle);
        context().setViewport(0, 0, Points, 1);
        const float zero[4] = {};
        context().clearRenderTarget(zero);
        draw();
        return readFloats(target);
    }

    EffectHandle effect = InvalidHandle;
    VertexFormat positionFormat;
    VertexFormat valueFormat;
    // The array index is the stream number, as the array is passed to setVertexBuffers whole.
    VertexBufferHandle buffers[2] = {};
    TestTarget target;
};

// Checks that buffers, effect and layout may be set in an order where the buffers come before the
// layout that describes them, for layouts made from formats and from format handles.
TEST_F(VertexInputTest, StreamsFeedTheirSemanticsWhicheverOrderTheStateIsSetIn)
{
    VertexFormat formats[2] = {positionFormat, valueFormat};
    InputLayoutHandle layout = device().getBuffers()->loadInputLayout(formats, 2, effect);
    VertexFormatHandle formatHandles[2] = {device().getBuffers()->loadVertexFormat(positionFormat.elements, 1),
                                           device().getBuffers()->loadVertexFormat(valueFormat.elements, 1)};
    InputLayoutHandle fromFormats = device().getBuffers()->loadInputLayoutFromFormats(formatHandles, 2, effect);
    ASSERT_TRUE(HandleIsValid(layout));
    ASSERT_TRUE(HandleIsValid(fromFormats));
    // Bytes from one vertex to the next: two floats for a position, one for a value.
    const uint32_t strides[2] = {8, 4};

    std::vector<float> all;
    for (int i = 0; i < Points; ++i)
        all.push_back(10.0f + i);
    for (InputLayoutHandle used : {layout, fromFormats}) {
        // Vertex buffers before the effect and the layout, as the terrain's overlay does.
        EXPECT_EQ(drawn([&] {
                      context().setVertexBuffers(buffers, 2, strides, nullptr);
                      context().setEffect(effect);
                      context().setInputLayout(used);
                      context().draw(PrimitivePointList, 0, Points);
                  }),
                  all);
    }
    // Offsets and strides given with the buffers: every second vertex from vertex 1.
    const uint32_t doubled[2] = {16, 8};
    // The offsets skip one vertex and the doubled strides step over every other one. Four points
    // thus fetch vertices 1, 3, 5 and 7, and the values 11, 13, 15 and 17 land on those pixels.
    const uint32_t offsets[2] = {8, 4};
    // Sets neither effect nor layout: both remain from the last pass of the loop above, so
    // changing that loop affects this draw and the next.
    EXPECT_EQ(drawn([&] {
                  context().setVertexBuffers(buffers, 2, doubled, offsets);
                  context().draw(PrimitivePointList, 0, Points / 2);
              }),
              std::vector<float>({0, 11, 0, 13, 0, 15, 0, 17}));
    // A layout reading a stream that has no buffer draws nothing.
    EXPECT_EQ(drawn([&] {
                  context().setVertexBuffers(nullptr, 0, nullptr, nullptr);
                  // Positions are still there, but the value stream has no buffer, although the
                  // layout in use reads it.
                  VertexBufferHandle none[2] = {buffers[0], NoHandle};
                  context().setVertexBuffers(none, 2, strides, nullptr);
                  context().draw(PrimitivePointList, 0, Points);
              }),
              std::vector<float>(Points, 0.0f));
    // Exactly one error for the whole test so far, so the draws before the incomplete one must
    // have reported nothing.
    EXPECT_EQ(takeErrors().size(), 1u);

    // Drops the bindings before the layouts they refer to are released.
    context().resetState();
    device().getBuffers()->releaseInputLayout(layout);
    device().getBuffers()->releaseInputLayout(fromFormats);
    device().getBuffers()->releaseVertexFormat(formatHandles[0]);
    device().getBuffers()->releaseVertexFormat(formatHandles[1]);
}

TEST_F(VertexInputTest, IndexedDrawsTakeTheWholeBufferForCountZero)
{
    VertexFormat formats[2] = {positionFormat, valueFormat};
    InputLayoutHandle layout = device().getBuffers()->loadInputLayout(formats, 2, effect);
    // Out of order and with 1, 5 and 6 missing, so that pixels left at 0 tell which indices were
    // used.
    const uint16_t indices[] = {7, 0, 2, 4, 3};
    // Five indices of 2 bytes.
    IndexBufferHandle indexBuffer = device().getBuffers()->loadIndexBuffer(indices, 5, 2);
    ASSERT_TRUE(HandleIsValid(indexBuffer));
    const uint32_t strides[2] = {8, 4};

    struct Case
    {
        const char* what;
        // The buffer offset is in bytes while the start index counts indices: an offset of 4 and a
        // start of 2 both skip the indices 7 and 0.
        uint32_t offset, startIndex, count;
        int32_t baseVertex;
        std::vector<float> expected;
    };
    // Expected values follow from the indices read. For the base vertex case, start 1 and count 3
    // read 0, 2 and 4; adding 1 gives vertices 1, 3 and 5, hence 11, 13 and 15.
    const std::vector<Case> cases = {
        {"count 0 is the whole buffer", 0, 0, 0, 0, {10, 0, 12, 13, 14, 0, 0, 17}},
        {"count 0 from a start index", 0, 2, 0, 0, {0, 0, 12, 13, 14, 0, 0, 0}},
        {"count and start", 0, 1, 2, 0, {10, 0, 12, 0, 0, 0, 0, 0}},
        {"base vertex", 0, 1, 3, 1, {0, 11, 0, 13, 0, 15, 0, 0}},
        {"index buffer offset", 4, 0, 0, 0, {0, 0, 12, 13, 14, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(drawn([&] {
                      context().setEffect(effect);
                      context().setInputLayout(layout);
                      context().setVertexBuffers(buffers, 2, strides, nullptr);
                      context().setIndexBuffer(indexBuffer, 2, c.offset);
                      context().drawIndexed(PrimitivePointList, c.startIndex, c.count, c.baseVertex);
                  }),
                  c.expected);
    }
    // Past the end of the buffer, or without one, nothing is drawn.
    context().drawIndexed(PrimitivePointList, 3, 4, 0);
    // The draw before this asks for indices 3 to 6 of five. With the buffer gone, the next one's
    // count of 0 has no buffer length to stand for.
    context().setIndexBuffer(NoHandle, 2, 0);
    context().drawIndexed(PrimitivePointList, 0, 0, 0);
    // One error for each refused draw; the five cases above must have added none.
    EXPECT_EQ(takeErrors().size(), 2u);

    context().resetState();
    device().getBuffers()->releaseIndexBuffer(indexBuffer);
    device().getBuffers()->releaseInputLayout(layout);
}

TEST_F(VertexInputTest, LayoutsThatCannotFeedAttributesAreRefused)
{
    VertexFormat blocks;
    blocks.add(VertexSemantic::Position, Format::BC3_UNORM, 0);
    VertexFormat twice;
    // The second element starts at byte 8, right after the two floats, so the elements do not
    // overlap and the repeated semantic is what is left to refuse.
    twice.add(VertexSemantic::Position, Format::R32G32_FLOAT, 0).add(VertexSemantic::Position, Format::R32_FLOAT, 8);
    VertexFormat empty;
    // In turn: a block-compressed format, which cannot be a vertex attribute, a semantic given
    // twice, and a format without elements.
    for (const VertexFormat& format : {blocks, twice, empty}) {
        EXPECT_EQ(device().getBuffers()->loadInputLayout(&format, 1, effect), InvalidHandle);
    }
    // Three bytes is not an index size that OpenGL can draw with.
    EXPECT_EQ(device().getBuffers()->loadIndexBuffer(nullptr, 4, 3), InvalidHandle);
    // Three layouts and one index buffer, each refused with a single message.
    EXPECT_EQ(takeErrors().size(), 4u);
}
} // namespace
} // namespace Varn::Testing
