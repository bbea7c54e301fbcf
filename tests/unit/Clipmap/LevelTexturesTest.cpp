// Making, clearing and releasing a level's texture for the level set-up.
#include "Clipmap/LevelTextures.h"

#include "support/RecordingDevice.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
using Lines = std::vector<std::string>;

TEST(LevelTextures, ATextureIsMadeAsARenderTargetClearedAndReleasedOnce)
{
    RecordingDevice device;
    LevelTexture texture;
    // Four different values, so a swapped or dropped channel shows in the recorded clear. The
    // later clear call is given no colour and must still repeat these, so the texture has to keep
    // them from its creation.
    const float clear[4] = {1, 2, 3, 4};
    LevelTextures::create(texture, device, 12, 10, Format::R16G16B16A16_FLOAT, false, clear);
    const std::string handle = RecordingDevice::handleText(texture.handle);
    const std::string target = RecordingDevice::handleText(texture.renderTarget);
    // Creation ends by unbinding the target, so nothing drawn afterwards lands in the new texture.
    EXPECT_EQ(device.callTexts({"loadTexture", "createRenderTarget", "setRenderTargets", "clearRenderTarget"}),
              (Lines{"loadTexture(null, 12, 10, 44, 2)", "createRenderTarget(" + handle + ")",
                     "setRenderTargets(" + target + ", InvalidHandle)", "clearRenderTarget({1, 2, 3, 4})",
                     "setRenderTargets(NoHandle, NoHandle)"}));
    // 12 x 10 texels of four 16-bit channels take 8 bytes each, 960 in all.
    EXPECT_EQ(texture.size, 12u * 10 * 8);
    EXPECT_EQ(texture.width, 12);
    EXPECT_EQ(texture.height, 10);

    device.clearCalls();
    LevelTextures::clear(texture, device);
    EXPECT_EQ(device.contextCallTexts("immediate"),
              (Lines{"setRenderTargets(" + target + ", InvalidHandle)", "clearRenderTarget({1, 2, 3, 4})",
                     "setRenderTargets(NoHandle, NoHandle)"}));

    device.clearCalls();
    LevelTextures::release(device, texture);
    // The second release must add no device calls; the handles reset by the first one are what it
    // can tell by.
    LevelTextures::release(device, texture);
    EXPECT_EQ(device.callTexts({"releaseRenderTarget", "releaseTexture"}),
              (Lines{"releaseRenderTarget(" + target + ")", "releaseTexture(" + handle + ")"}));
    // The two handles are reset to different empty values, NoHandle and InvalidHandle.
    EXPECT_EQ(texture.handle, NoHandle);
    EXPECT_EQ(texture.renderTarget, InvalidHandle);
    EXPECT_EQ(texture.size, 0u);
    EXPECT_EQ(device.misuses(), Lines());

    // A level texture with a mip chain carries both flags.
    LevelTextures::create(texture, device, 8, 8, Format::R8G8B8A8_UNORM, true, clear);
    // 10 is 2 | 8: the 2 of the texture made above without mips, plus 8 for the mip chain.
    EXPECT_EQ(device.object(texture.handle).flags, 10u);
    LevelTextures::release(device, texture);
}
} // namespace
