/*
 * Tests the recording device that other tests rely on. It hands out handles, writes down each call
 * as text, keeps the contents of textures and buffers, and can be told to fail chosen calls. Wrong
 * use of a handle or scope is collected in a list of misuses instead of stopping the test, so a
 * test that expects correct use checks that the list is empty. Object counts come from the same
 * device and show what has not been released.
 */
#include "support/RecordingDevice.h"

#include <cstring>
#include <gtest/gtest.h>
#include <thread>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
TEST(RecordingDevice, HandsOutFreshHandlesAndRecordsCallsInOrder)
{
    RecordingDevice device;
    const uint8_t texels[4 * 2 * 2] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    TextureHandle texture = device.loadTexture(texels, 2, 2, Format::R8G8B8A8_UNORM, TextureRenderTarget);
    BufferHandle buffer = device.loadBuffer(nullptr, 16, UsageDynamic, AccessWrite, BindConstantBuffer, 0);
    device.immediateContext().setTextureByName("", 3, NoHandle);
    device.immediateContext().setEffect(InvalidHandle);

    EXPECT_TRUE(HandleIsValid(texture));
    EXPECT_TRUE(HandleIsValid(buffer));
    EXPECT_NE(texture, buffer);
    EXPECT_EQ(device.callTexts(), (std::vector<std::string>{
                                      "loadTexture(data, 2, 2, 4, 2)",
                                      "loadBuffer(null, 16, 2, 2, 4, 0)",
                                      "setTextureByName(\"\", 3, NoHandle)",
                                      "setEffect(InvalidHandle)",
                                  }));
    EXPECT_EQ(device.calls()[0].result, texture);
    EXPECT_EQ(device.calls()[2].context, "immediate");

    DeviceObject object = device.object(texture);
    EXPECT_EQ(object.kind, DeviceObjectKind::Texture);
    EXPECT_EQ(object.width, 2);
    EXPECT_EQ(object.format, Format::R8G8B8A8_UNORM);
    // The texels are kept with the object, so a test can compare an upload's contents afterwards.
    EXPECT_EQ(object.bytes, std::vector<uint8_t>(std::begin(texels), std::end(texels)));

    DeviceStatistics statistics = device.getStatistics();
    EXPECT_EQ(statistics.live(DeviceObjectKind::Texture), 1u);
    EXPECT_EQ(statistics.live(DeviceObjectKind::Buffer), 1u);
    // 2 x 2 texels of 4 bytes each.
    EXPECT_EQ(statistics.textureBytes, 16u);
}

TEST(RecordingDevice, MapGivesRealMemoryAndEveryUnmapKeepsASnapshot)
{
    RecordingDevice device;
    IContext& context = device.immediateContext();
    BufferHandle buffer = device.loadBuffer(nullptr, 8, UsageDynamic, AccessWrite, BindConstantBuffer, 0);
    for (uint8_t value : {7, 9}) {
        auto* bytes = static_cast<uint8_t*>(context.map(buffer, MapWriteDiscard, nullptr));
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, value, 4); // half the block: the rest shows the discard pattern
        context.unmap(buffer);
    }
    // Each unmap stores its own copy: the first still holds the 7s after the second map has
    // written 9s. The bytes never written keep the discard pattern 0xCD.
    auto snapshots = device.snapshots(buffer);
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0], (std::vector<uint8_t>{7, 7, 7, 7, 0xCD, 0xCD, 0xCD, 0xCD}));
    EXPECT_EQ(snapshots[1][0], 9);

    BufferHandle readback = device.loadBuffer(nullptr, 4, UsageStaging, AccessRead, BindNone, 0);
    // The contents replace the 4 bytes the buffer was created with: two rows of 4 bytes, whose
    // pitch map reports. Index 5 is row 1, column 1, which holds 6.
    device.setBufferContents(readback, {1, 2, 3, 4, 5, 6, 7, 8}, 4);
    uint32_t pitch = 0;
    auto* read = static_cast<const uint8_t*>(context.map(readback, MapRead, &pitch));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read[5], 6);
    EXPECT_EQ(pitch, 4u);
    context.unmap(readback);
    EXPECT_TRUE(device.misuses().empty());
}

TEST(RecordingDevice, FailsChosenCalls)
{
    RecordingDevice device;
    // The last argument picks the call to fail: the second loadTexture returns NoHandle, while the
    // first and third succeed.
    device.failCall("loadTexture", Failure::NoHandle, 2);
    device.failCall("map");
    // Without a chosen failure, loadEffect gives InvalidHandle and map gives a null pointer.
    device.failCall("loadEffect");
    EXPECT_TRUE(HandleIsValid(device.loadTexture(nullptr, 1, 1, Format::R32_FLOAT, 0)));
    EXPECT_EQ(device.loadTexture(nullptr, 1, 1, Format::R32_FLOAT, 0), NoHandle);
    EXPECT_TRUE(HandleIsValid(device.loadTexture(nullptr, 1, 1, Format::R32_FLOAT, 0)));
    EXPECT_EQ(device.loadEffect("a.glsl", "b.glsl", {}, 0), InvalidHandle);

    BufferHandle buffer = device.loadBuffer(nullptr, 4, UsageDynamic, AccessWrite, BindConstantBuffer, 0);
    EXPECT_EQ(device.immediateContext().map(buffer, MapWriteDiscard, nullptr), nullptr);
    // The failed load created no object, so two of the three textures exist.
    EXPECT_EQ(device.getStatistics().live(DeviceObjectKind::Texture), 2u);

    // A lookup can fail by the name it asks for; the same name on the same effect is one binding.
    device.clearFailures();
    // The filter is compared with the recorded argument text, where strings stand in quotes, so
    // the quotes belong to it. GlobalParameters on the same effect still succeeds.
    device.failCall("getConstantBufferBinding", Failure::InvalidHandle, 0, "\"RenderParameters\"");
    EffectHandle effect = device.loadEffect("a.glsl", "b.glsl", {{"DOUBLE", "1"}}, 0);
    Handle global = device.getConstantBufferBinding(effect, "GlobalParameters");
    EXPECT_TRUE(HandleIsValid(global));
    EXPECT_EQ(device.getConstantBufferBinding(effect, "GlobalParameters"), global);
    EXPECT_EQ(device.getConstantBufferBinding(effect, "RenderParameters"), InvalidHandle);
    // A lookup on an effect that failed to load gives InvalidHandle as well, with no failure set
    // for that name.
    EXPECT_EQ(device.getConstantBufferBinding(InvalidHandle, "GlobalParameters"), InvalidHandle);
    EXPECT_EQ(device.callTexts({"loadEffect"}).back(), "loadEffect(\"a.glsl\", \"b.glsl\", {DOUBLE=1}, 0)");
}

TEST(RecordingDevice, ReportsMisuses)
{
    RecordingDevice device;
    // The messages below name handles by number, which makes the creation order matter: the
    // texture is #1 and the buffer #2.
    TextureHandle texture = device.loadTexture(nullptr, 4, 4, Format::R32_FLOAT, 0);
    BufferHandle buffer = device.loadBuffer(nullptr, 4, UsageDynamic, AccessWrite, BindConstantBuffer, 0);
    device.releaseTexture(texture);
    device.releaseTexture(InvalidHandle); // releasing "no object" is allowed
    device.releaseTexture(NoHandle);
    EXPECT_TRUE(device.misuses().empty());

    device.releaseTexture(texture);
    // Releasing through the wrong function is reported and leaves the buffer alive; it is the one
    // live object counted at the end.
    device.releaseTexture(buffer);
    device.releaseBuffer(12345);
    device.immediateContext().setTextureByName("height", 0, texture);
    // An unmatched endScope does not push the count below zero, so the scope opened next brings it
    // to 1. A scope left open shows in openScopes, not among the misuses.
    device.immediateContext().endScope();
    device.immediateContext().beginScope("open");
    EXPECT_EQ(device.misuses(), (std::vector<std::string>{
                                    "releaseTexture: #1 already released",
                                    "releaseTexture: #2 is a buffer, not a texture",
                                    "releaseBuffer: unknown handle #12345",
                                    "setTextureByName: #1 used after release",
                                    "endScope without beginScope on immediate",
                                }));
    EXPECT_EQ(device.openScopes(), 1);
    EXPECT_EQ(device.getStatistics().totalLiveObjects(), 1u);
}

// Four threads each load and release 200 textures on one device, with upload sections that may
// overlap. Lost records or handles given out twice would upset the counts or the misuse list.
TEST(RecordingDevice, IsSafeFromSeveralThreads)
{
    RecordingDevice device;
    std::vector<std::thread> loaders;
    for (int thread = 0; thread < 4; ++thread) {
        loaders.emplace_back([&device] {
            for (int i = 0; i < 200; ++i) {
                device.beginResourceUpload();
                TextureHandle texture = device.loadTexture(nullptr, 2, 2, Format::R32_FLOAT, 0);
                device.endResourceUpload();
                // Each thread releases just the texture it loaded, so a misuse reported here would
                // come from the device's own bookkeeping.
                device.releaseTexture(texture);
            }
        });
    }
    // The totals are read after all loaders have finished: 4 * 200 = 800 loads, and no texture
    // left.
    for (std::thread& loader : loaders)
        loader.join();
    EXPECT_EQ(device.count("loadTexture"), 800u);
    EXPECT_EQ(device.getStatistics().totalLiveObjects(), 0u);
    EXPECT_TRUE(device.misuses().empty());
}
} // namespace
