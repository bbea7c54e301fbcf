// The depth read-back on the recording device: how positions map to texels and are refused, the
// unprojection of hits, misses on the clear value, targets that are stale or were never drawn,
// the nearest sample against points unprojected by hand, the centre search's three branches, and
// the exports that delegate to it, and a steady state that allocates nothing.
#include "Query/ClipmapDepthQuery.h"

#include "Render/ClipmapRenderer.h"
#include "support/AllocationCounter.h"
#include "support/LogCapture.h"
#include "support/RecordingDevice.h"
#include "support/SilentDevice.h"
#include "support/TerrainFixture.h"
#include "support/TerrainInternals.h"

#include <cmath>
#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;

const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const std::string OutsideWarning = "ClipmapDepthQuery:3: Readback positions outside of buffer dimensions.";

std::vector<uint8_t> bytesOf(const std::vector<float>& values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

/// A renderer with its fixed targets and a small host target 1 of 4 x 2 texels, and a depth query
/// over both, on a recording device.
class DepthQuery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        renderer.initializeRenderer(device);
        renderer.addDepthTarget(device, 4, 2);
        query.initialize(device, renderer);
        logs.clear();
    }
    void TearDown() override
    {
        query.release();
        renderer.releaseRenderer(device);
        EXPECT_EQ(device.misuses(), Lines());
    }

    /// Fills target `id`'s read-back buffer (rows bottom-up) and reads a frame back in which the
    /// target was drawn.
    void drawTarget(int id, const std::vector<float>& depths, uint32_t rowPitch = 0)
    {
        DepthTarget& target = renderer.getDepthTarget(size_t(id));
        device.setBufferContents(target.readbackBuffer, bytesOf(depths), rowPitch);
        target.rendered = true;
        query.readBack(renderer);
    }

    /// The 4 x 2 target 1 with depth 0.1 * (index + 1) in every texel.
    void drawSmallTarget() { drawTarget(1, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}); }

    RecordingDevice device;
    ClipmapRenderer renderer;
    ClipmapDepthQuery query;
    LogCapture logs;
};

TEST_F(DepthQuery, PositionsMapToTexelsAndUnprojectThroughTheMatrix)
{
    drawSmallTarget();
    struct Case
    {
        float x, y;
        float depth; // of the texel (column x * 4, row y * 2)
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.1f},   {0.125f, 0.25f, 0.1f},
        {0.25f, 0.25f, 0.2f}, {0.999f, 0.25f, 0.4f},
        {0.0f, 0.5f, 0.5f},   {0.999f, 0.999f, 0.8f},
        {-0.0f, 0.75f, 0.5f}, {std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 0.0f), 0.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        const glm::vec2 position(c.x, c.y);
        glm::vec4 result(0.0f);
        bool hit = false;
        const RayPickOutcome outcome = query.rayPick(renderer, &position, Identity, 1, &result, &hit, 1);
        EXPECT_TRUE(outcome.readbackAvailable);
        EXPECT_TRUE(outcome.anyHit);
        EXPECT_TRUE(hit);
        EXPECT_EQ(result, glm::vec4((c.x - 0.5f) * 2.0f, (c.y - 0.5f) * 2.0f, c.depth, 1.0f));
    }
    // A matrix that scales and translates, with a w row: the point is divided by w.
    const float matrix[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 1, 10, 20, 30, 1};
    const glm::vec2 position(0.75f, 0.75f);
    glm::vec4 result;
    bool hit = false;
    ASSERT_TRUE(query.rayPick(renderer, &position, matrix, 1, &result, &hit, 1).anyHit);
    const float w = 0.8f + 1.0f;
    EXPECT_FLOAT_EQ(result.x, (2 * 0.5f + 10) / w);
    EXPECT_FLOAT_EQ(result.y, (3 * 0.5f + 20) / w);
    EXPECT_FLOAT_EQ(result.z, (4 * 0.8f + 30) / w);
    EXPECT_EQ(result.w, 1.0f);
    EXPECT_EQ(logs.summaries(), Lines());
}

TEST_F(DepthQuery, PositionsOutsideTheTargetRefuseTheWholeCall)
{
    drawSmallTarget();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const glm::vec2 refused[] = {{1.0f, 0.5f}, {0.5f, 1.0f},     {-1e-7f, 0.5f}, {0.5f, -0.25f}, {nan, 0.5f},
                                 {0.5f, nan},  {infinity, 0.5f}, {-infinity, 0}, {3e9f, 0.5f},   {0.5f, -3e9f}};
    for (const glm::vec2& outside : refused) {
        SCOPED_TRACE(std::to_string(outside.x) + ", " + std::to_string(outside.y));
        logs.clear();
        // One good position before the refused one, and one after it that is never looked at.
        const glm::vec2 positions[3] = {{0.1f, 0.1f}, outside, {0.9f, 0.9f}};
        glm::vec4 results[3] = {glm::vec4(7.0f), glm::vec4(7.0f), glm::vec4(7.0f)};
        bool hits[3] = {false, true, true};
        const RayPickOutcome outcome = query.rayPick(renderer, positions, Identity, 3, results, hits, 1);
        EXPECT_FALSE(outcome.readbackAvailable);
        EXPECT_FALSE(outcome.anyHit);
        EXPECT_TRUE(hits[0]);
        EXPECT_EQ(results[2], glm::vec4(7.0f));
        EXPECT_TRUE(hits[2]);
        EXPECT_EQ(logs.summaries(), Lines{OutsideWarning});
    }
}

TEST_F(DepthQuery, TheClearValueIsAMissThatLeavesItsResult)
{
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse depth" : "depth");
        renderer.setReverseDepth(device, reverse);
        const float clear = reverse ? 0.0f : 1.0f;
        drawTarget(1, {clear, 0.5f, clear, clear, clear, clear, clear, clear});
        const glm::vec2 positions[2] = {{0.1f, 0.1f}, {0.3f, 0.1f}};
        glm::vec4 results[2] = {glm::vec4(7.0f), glm::vec4(7.0f)};
        bool hits[2] = {true, false};
        const RayPickOutcome outcome = query.rayPick(renderer, positions, Identity, 2, results, hits, 1);
        EXPECT_TRUE(outcome.readbackAvailable);
        EXPECT_TRUE(outcome.anyHit);
        EXPECT_FALSE(hits[0]);
        EXPECT_EQ(results[0], glm::vec4(7.0f));
        EXPECT_TRUE(hits[1]);
        // Only clear texels: the read-back is there, nothing hit.
        const RayPickOutcome sky = query.rayPick(renderer, positions, Identity, 1, results, hits, 1);
        EXPECT_TRUE(sky.readbackAvailable);
        EXPECT_FALSE(sky.anyHit);
    }
}

TEST_F(DepthQuery, ADeviceThatReadsBackTopRowFirstHasItsRowsMirrored)
{
    device.setDeviceType(4);
    drawSmallTarget();
    // y 0.25 is the lower row of the target, which such a device returns second.
    const glm::vec2 positions[2] = {{0.0f, 0.25f}, {0.0f, 0.0f}};
    glm::vec4 results[2];
    bool hits[2] = {};
    ASSERT_TRUE(query.rayPick(renderer, positions, Identity, 2, results, hits, 1).anyHit);
    EXPECT_EQ(results[0], glm::vec4(-1.0f, -0.5f, 0.5f, 1.0f));
    // y = 0 stays inside: the last row of the read-back.
    EXPECT_EQ(results[1], glm::vec4(-1.0f, -1.0f, 0.5f, 1.0f));
}

TEST_F(DepthQuery, ARowPitchBeyondTheBufferIsNoHitInsteadOfAReadPastIt)
{
    // Rows 8 floats apart, in a buffer of 8 floats: the second row lies past the buffer.
    drawTarget(1, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, 32);
    const glm::vec2 positions[2] = {{0.5f, 0.25f}, {0.5f, 0.75f}};
    glm::vec4 results[2];
    bool hits[2] = {};
    EXPECT_TRUE(query.rayPick(renderer, positions, Identity, 2, results, hits, 1).anyHit);
    EXPECT_TRUE(hits[0]);
    EXPECT_EQ(results[0].z, 0.3f);
    EXPECT_FALSE(hits[1]);
}

TEST_F(DepthQuery, OnlyATargetDrawnInTheFrameReadBackAnswers)
{
    const glm::vec2 position(0.5f, 0.5f);
    glm::vec4 result(7.0f);
    bool hit = false;
    auto pick = [&](int id) { return query.rayPick(renderer, &position, Identity, 1, &result, &hit, id); };

    // Never drawn, before and after a read-back of a frame that drew nothing.
    EXPECT_FALSE(pick(1).readbackAvailable);
    query.readBack(renderer);
    EXPECT_FALSE(pick(1).readbackAvailable);
    EXPECT_FALSE(pick(0).readbackAvailable);

    drawSmallTarget();
    EXPECT_TRUE(pick(1).anyHit);
    // Target 1 and the depth query are not enough for the main view's target.
    EXPECT_FALSE(pick(0).readbackAvailable);
    // The next frame does not draw target 1: its copy is of an older view.
    query.readBack(renderer);
    EXPECT_FALSE(pick(1).readbackAvailable);
    EXPECT_FALSE(pick(1).anyHit);
    drawSmallTarget();
    EXPECT_TRUE(pick(1).anyHit);

    // A failed map is no read-back either.
    device.failCall("map");
    EXPECT_FALSE(pick(1).readbackAvailable);
    device.clearFailures();
    EXPECT_EQ(logs.summaries(), Lines());

    // Ids that name no target.
    EXPECT_FALSE(pick(2).readbackAvailable);
    EXPECT_FALSE(pick(-1).readbackAvailable);
    EXPECT_EQ(logs.summaries(),
              (Lines{"ClipmapDepthQuery:4: Invalid ray pick id: 2", "ClipmapDepthQuery:4: Invalid ray pick id: -1"}));
}

TEST_F(DepthQuery, ReadBackCopiesOnlyTheTargetsDrawnSinceTheLast)
{
    auto target = [&](size_t i) { return renderer.getDepthTarget(i); };
    auto text = [](Handle handle) { return RecordingDevice::handleText(handle); };
    auto copyOf = [&](RenderTargetHandle renderTarget, DepthStencilTargetHandle depthStencil, BufferHandle buffer,
                      int width, int height) {
        return Lines{"setRenderTargets(" + text(renderTarget) + ", " + text(depthStencil) + ")",
                     "copyToBuffer(" + text(buffer) + ", 0, 0, " + std::to_string(width) + ", " +
                         std::to_string(height) + ", 0)"};
    };
    auto targetCopy = [&](size_t i) {
        return copyOf(target(i).renderTarget, target(i).depthStencilTarget, target(i).readbackBuffer, target(i).width,
                      target(i).height);
    };
    const Lines queryCopy = copyOf(renderer.getDepthQueryTarget().renderTarget,
                                   renderer.getDepthQueryTarget().depthStencilTarget, query.getReadbackBuffer(), 8, 8);
    const Lines unbind = {"setRenderTargets(" + text(NoHandle) + ", " + text(NoHandle) + ")"};
    auto join = [](std::initializer_list<Lines> parts) {
        Lines lines;
        for (const Lines& part : parts)
            lines.insert(lines.end(), part.begin(), part.end());
        return lines;
    };
    struct Case
    {
        const char* name;
        bool target0, target1, depthQuery;
        Lines expected;
    };
    const Case cases[] = {
        {"everything drawn", true, true, true, join({targetCopy(0), targetCopy(1), queryCopy, unbind})},
        {"the host's target only", false, true, false, join({targetCopy(1), unbind})},
        {"the depth query only", false, false, true, join({queryCopy, unbind})},
        {"nothing drawn", false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer.getDepthTarget(0).rendered = c.target0;
        renderer.getDepthTarget(1).rendered = c.target1;
        renderer.getDepthQueryTarget().rendered = c.depthQuery;
        device.clearCalls();
        query.readBack(renderer);
        Lines calls;
        for (const RecordedCall& call :
             device.callsNamed(std::vector<std::string>{"setRenderTargets", "copyToBuffer"})) {
            EXPECT_EQ(call.context, "immediate");
            calls.push_back(call.text());
        }
        EXPECT_EQ(calls, c.expected);
    }
}

TEST_F(DepthQuery, TargetZeroFromTheColourPassIsReadWithItsTexelSizeAndOnlyInTheFrameItWasCopied)
{
    // The host's colour-pass depth: 3 x 2 texels of (depth, distance) pairs, distances that are
    // no depths at all, so that a read of the wrong float shows; rows 7 floats apart in one
    // case (a device that pads rows).
    const glm::vec2 position(0.5f, 0.75f); // column 1, row 1
    glm::vec4 result(7.0f);
    bool hit = false;
    auto pick = [&] { return query.rayPick(renderer, &position, Identity, 1, &result, &hit, 0); };
    for (uint32_t pitch : {0u, 28u}) {
        SCOPED_TRACE(pitch);
        ASSERT_TRUE(renderer.prepareColorDepth(device, 3, 2, 2));
        const size_t rowFloats = pitch == 0 ? 6 : 7;
        std::vector<float> texels(rowFloats * 2, -5.0f);
        for (size_t row = 0; row < 2; ++row)
            for (size_t column = 0; column < 3; ++column)
                texels[row * rowFloats + column * 2] = 0.1f * float(row * 3 + column + 1);
        device.setBufferContents(renderer.getColorDepth().readbackBuffer, bytesOf(texels), pitch);
        renderer.getColorDepth().rendered = true;
        query.readBack(renderer);
        ASSERT_TRUE(pick().anyHit);
        EXPECT_TRUE(hit);
        EXPECT_EQ(result, glm::vec4(0.0f, 0.5f, 0.5f, 1.0f));
        // The module's own target 0 holds other depths: it is not what answers.
        EXPECT_FALSE(renderer.getColorDepth().rendered) << "the mark is taken by the read-back";
    }
    // The next frame copies nothing: the copy is of an older view, and no pick accepts it.
    query.readBack(renderer);
    EXPECT_FALSE(pick().readbackAvailable);
    // A frame that draws the module's own target 0 instead reads that one, at 512 x 512.
    std::vector<float> own(512 * 512, 0.25f);
    drawTarget(0, own);
    ASSERT_TRUE(pick().anyHit);
    EXPECT_EQ(result.z, 0.25f);
    // A bigger viewport remakes the colour depth's buffer at its size.
    const BufferHandle before = renderer.getColorDepth().readbackBuffer;
    ASSERT_TRUE(renderer.prepareColorDepth(device, 3, 2, 2));
    EXPECT_EQ(renderer.getColorDepth().readbackBuffer, before);
    ASSERT_TRUE(renderer.prepareColorDepth(device, 6, 4, 2));
    EXPECT_FALSE(device.object(before).live);
    EXPECT_EQ(device.object(renderer.getColorDepth().readbackBuffer).size, 6u * 4u * 2u * 4u);
    EXPECT_EQ(logs.summaries(), Lines());
}

/// Depth query texels of view-space points seen through a perspective projection, and the
/// distance of the nearest of them along the view direction, worked out from the points.
class NearestSample : public DepthQuery
{
protected:
    struct Texel
    {
        float depth, x, y, unused;
    };

    Texel texelOf(const glm::vec3& viewPoint) const
    {
        const glm::vec4 clip = projection * glm::vec4(viewPoint, 1.0f);
        return {clip.z / clip.w, clip.x / clip.w, clip.y / clip.w, 1.0f};
    }

    /// 8 x 8 texels of the clear value, with `points` placed at the given texel indices.
    void drawQuery(const std::vector<std::pair<size_t, glm::vec3>>& points)
    {
        const float clear = renderer.isReverseDepth() ? 0.0f : 1.0f;
        std::vector<Texel> texels(64, Texel{clear, 0.0f, 0.0f, 1.0f});
        for (const auto& [index, point] : points)
            texels[index] = texelOf(point);
        std::vector<uint8_t> bytes(sizeof(Texel) * texels.size());
        std::memcpy(bytes.data(), texels.data(), bytes.size());
        device.setBufferContents(query.getReadbackBuffer(), bytes);
        renderer.getDepthQueryTarget().rendered = true;
        query.readBack(renderer);
    }

    float sample() { return query.nearestSample(renderer, glm::value_ptr(glm::inverse(projection))); }

    glm::mat4 projection = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.5f, 2.0f, 5000.0f);
};

TEST_F(NearestSample, IsTheNearestTexelUnprojected)
{
    EXPECT_EQ(sample(), 0.0f) << "nothing read back yet";
    drawQuery({{3, {10.0f, 5.0f, -400.0f}}, {20, {-30.0f, 2.0f, -123.5f}}, {63, {0.0f, 0.0f, -900.0f}}});
    EXPECT_NEAR(sample(), 123.5f, 123.5f * 1e-4f);
    // A later frame without a depth query pass keeps answering from the last one read back.
    query.readBack(renderer);
    EXPECT_NEAR(sample(), 123.5f, 123.5f * 1e-4f);
    // Only clear texels: no terrain seen, no distance.
    drawQuery({});
    EXPECT_EQ(sample(), 0.0f);
    device.failCall("map");
    drawQuery({{3, {10.0f, 5.0f, -400.0f}}});
    EXPECT_EQ(sample(), 0.0f);
}

TEST_F(NearestSample, UnderReverseDepthIsTheTexelOfGreatestDepth)
{
    renderer.setReverseDepth(device, true);
    // A reversed projection: depth 1 at the near plane, 0 at the far plane.
    const glm::mat4 flip(glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, -1, 0), glm::vec4(0, 0, 1, 1));
    projection = flip * projection;
    drawQuery({{0, {0.0f, 0.0f, -800.0f}}, {9, {1.0f, 1.0f, -60.0f}}, {40, {0.0f, 3.0f, -200.0f}}});
    EXPECT_NEAR(sample(), 60.0f, 60.0f * 1e-4f);
}

/// The centre search on a terrain: the record of the previous frame looks straight down from 100
/// units above the render origin, whose world position is (1000, 2000).
class CenterSearch : public TerrainFixture
{
protected:
    void SetUp() override
    {
        TerrainFixture::SetUp();
        FrameRecord& previous = internals(terrain).previousRecord;
        previous.cameraPosition[0] = 1000.0;
        previous.cameraPosition[1] = 2000.0;
        previous.cameraPosition[2] = 100.0;
        const glm::mat4 view = glm::lookAtRH(glm::vec3(0, 0, 100), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
        const glm::mat4 projection = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, 1.0f, 1000.0f);
        std::memcpy(previous.viewMatrix, glm::value_ptr(view), sizeof(previous.viewMatrix));
        std::memcpy(previous.projectionMatrix, glm::value_ptr(projection), sizeof(previous.projectionMatrix));
        depthAtGround = (projection * glm::vec4(0, 0, -100, 1)).z / (projection * glm::vec4(0, 0, -100, 1)).w;
        record.renderCameraPosition[0] = 0.0;
        record.renderCameraPosition[1] = 0.0;
        // What an earlier read-back left in the host's record.
        record.nearestHit[0] = 3.0f;
        record.nearestHit[1] = 4.0f;
        record.nearestHit[2] = 0.0f;
        record.readbackCamera[0] = 990.0;
        record.readbackCamera[1] = 1990.0;
        record.cameraAtReadback[0] = 990.0;
        record.cameraAtReadback[1] = 1990.0;
    }

    /// Fills depth target 0 with one depth everywhere and reads a frame back that drew it.
    void drawTargetZero(float depth)
    {
        DepthTarget& target = internals(terrain).renderer.getDepthTarget(0);
        device.setBufferContents(target.readbackBuffer,
                                 bytesOf(std::vector<float>(size_t(target.width) * size_t(target.height), depth)));
        target.rendered = true;
        internals(terrain).depthQuery.readBack(internals(terrain).renderer);
    }

    void find()
    {
        double x = 0.0, y = 0.0;
        internals(terrain).depthQuery.findCenter(internals(terrain).renderer, record, internals(terrain).previousRecord,
                                                 x, y);
        center = {x, y};
    }

    float depthAtGround = 0.0f;
    glm::dvec2 center{0.0};
};

TEST_F(CenterSearch, TakesTheNearestHitOfTheSamples)
{
    drawTargetZero(depthAtGround);
    find();
    // The ground plane z = 0 seen straight down: the screen centre's sample is the nearest.
    EXPECT_NEAR(record.cameraDistance, 100.0f, 0.05f);
    EXPECT_NEAR(record.nearestHit[0], 0.0f, 1e-3f);
    EXPECT_NEAR(record.nearestHit[1], 0.0f, 1e-3f);
    EXPECT_NEAR(record.nearestHit[2], 0.0f, 0.05f);
    EXPECT_NEAR(center.x, 1000.0, 1e-3);
    EXPECT_NEAR(center.y, 2000.0, 1e-3);
    EXPECT_EQ(record.readbackCamera[0], 1000.0);
    EXPECT_EQ(record.readbackCamera[1], 2000.0);
    EXPECT_NEAR(record.cameraAtReadback[2], 200.0, 1e-3);
}

TEST_F(CenterSearch, SkyGivesTheLargestDistance)
{
    drawTargetZero(1.0f);
    find();
    EXPECT_EQ(record.cameraDistance, std::numeric_limits<float>::max());
    EXPECT_EQ(record.nearestHit[0], 3.0f) << "no hit, nothing written";
    EXPECT_EQ(center, glm::dvec2(1000.0, 2000.0));
    EXPECT_EQ(record.readbackCamera[0], 1000.0);
}

TEST_F(CenterSearch, WithoutAFreshTargetZeroCarriesTheLastHitAlong)
{
    // Drawn once, then a frame that did not draw it: both cases carry the hit along.
    for (bool drawnEarlier : {false, true}) {
        SCOPED_TRACE(drawnEarlier ? "stale" : "never drawn");
        if (drawnEarlier) {
            drawTargetZero(depthAtGround);
            internals(terrain).depthQuery.readBack(internals(terrain).renderer);
        }
        find();
        // The camera moved by (10, 10) since the hit (3, 4) was found.
        EXPECT_FLOAT_EQ(record.cameraDistance, std::sqrt(9.0f + 16.0f + 10000.0f));
        EXPECT_EQ(center, glm::dvec2(990.0 + 3.0 + 10.0, 1990.0 + 4.0 + 10.0));
        EXPECT_EQ(record.readbackCamera[0], 990.0) << "read-back fields stay";
        EXPECT_EQ(record.cameraAtReadback[1], 1990.0);
    }
}

using DepthExports = TerrainFixture;

TEST_F(DepthExports, RayPickReadsTheNamedTargetAndNearestSampleWaitsForAReadBack)
{
    EXPECT_EQ(terrainGetNearestSample(terrain), 0.0f);
    DepthTarget& target = internals(terrain).renderer.getDepthTarget(0);
    std::vector<float> depths(size_t(target.width) * size_t(target.height), 1.0f);
    depths[256 * 512 + 128] = 0.25f;
    device.setBufferContents(target.readbackBuffer, bytesOf(depths));
    target.rendered = true;
    internals(terrain).depthQuery.readBack(internals(terrain).renderer);
    const float position[2] = {0.25f + 0.5f / 512.0f, 0.5f + 0.5f / 512.0f};
    float result[4] = {7, 7, 7, 7};
    for (int id : {-1, 0}) {
        EXPECT_TRUE(terrainRayPick(terrain, position, Identity, result, id));
        EXPECT_EQ(result[2], 0.25f);
    }
    const float sky[2] = {0.75f, 0.75f};
    result[2] = 7.0f;
    EXPECT_FALSE(terrainRayPick(terrain, sky, Identity, result, -1));
    EXPECT_EQ(result[2], 7.0f);
    EXPECT_FALSE(terrainRayPick(terrain, position, Identity, result, -2));
    EXPECT_EQ(logs.summaries(), Lines{"ClipmapDepthQuery:4: Invalid ray pick id: -2"});
    // A depth query pass was never read back: no nearest sample.
    EXPECT_EQ(terrainGetNearestSample(terrain), 0.0f);
}
} // namespace

namespace
{
TEST(DepthQuerySteadyState, ReadBackPicksAndTheCentreSearchAllocateNothing)
{
    SilentDevice device;
    ClipmapRenderer renderer;
    renderer.initializeRenderer(device);
    ClipmapDepthQuery query;
    query.initialize(device, renderer);
    FrameRecord record;
    FrameRecord previous;
    const glm::vec2 position(0.5f, 0.5f);
    glm::vec4 result;
    bool hit = false;
    auto frame = [&] {
        renderer.getDepthTarget(0).rendered = true;
        renderer.getDepthQueryTarget().rendered = true;
        query.readBack(renderer);
        double x = 0.0, y = 0.0;
        query.findCenter(renderer, record, previous, x, y);
        query.rayPick(renderer, &position, Identity, 1, &result, &hit, 0);
        query.nearestSample(renderer, Identity);
        // A frame that draws nothing takes the carry-along branch.
        query.readBack(renderer);
        query.findCenter(renderer, record, previous, x, y);
    };
    frame();
    AllocationCounter counter;
    for (int k = 0; k < 10; ++k)
        frame();
    EXPECT_EQ(counter.count(), 0u);
    query.release();
    renderer.releaseRenderer(device);
}
} // namespace
