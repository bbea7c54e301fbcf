/*
 * Checks that other threads can make and release textures while the render thread draws, with the
 * uploadContexts option on and off. Each loader fills a texture between beginResourceUpload and
 * endResourceUpload, then queues it under a mutex; the render thread empties the queue, draws each
 * texture and compares the pixels with the numbers uploaded. The second test makes the same calls
 * on another thread without opening the bracket and expects them to be refused and logged.
 */
#include "gpu/OpenGLDeviceFixture.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace Varn::Testing
{
namespace
{
/// Runs with loader threads that upload through contexts of their own (true) and with loader
/// threads whose uploads the render thread performs (false).
class LoaderThreadTest : public OpenGLDeviceTest, public ::testing::WithParamInterface<bool>
{
protected:
    OpenGLDeviceOptions makeOptions() const override
    {
        OpenGLDeviceOptions options = OpenGLDeviceTest::makeOptions();
        options.uploadContexts = GetParam();
        return options;
    }
};

constexpr int LoaderCount = 8;
constexpr int TexturesPerLoader = 6;
constexpr int Size = 32;

// Serves both as the upload and as the expected result. With Size 32 a texture holds base to base
// + 1023; the largest value used, 76023, is an integer that a float holds exactly, so results can
// be compared with equality.
std::vector<float> makeTexels(float base)
{
    std::vector<float> texels(Size * Size);
    for (int i = 0; i < Size * Size; ++i)
        texels[i] = base + i;
    return texels;
}

TEST_P(LoaderThreadTest, EightLoadersFillTexturesWhileTheRenderThreadDrawsWithFinishedOnes)
{
    std::mutex readyLock;
    std::vector<std::pair<TextureHandle, float>> ready;
    std::atomic<int> failures{0};
    ITextures& textures = *device().getTextures();

    std::vector<std::thread> loaders;
    for (int loader = 0; loader < LoaderCount; ++loader) {
        // loader is captured by value because the loop changes it. The rest is shared by
        // reference, so this function must not return before the joins below.
        loaders.emplace_back([&, loader] {
            for (int k = 0; k < TexturesPerLoader; ++k) {
                // Gives each texture its own base, for example 23000 for loader 2 with k 3, so a
                // mix-up between threads shows in the pixels.
                float base = loader * 10000.0f + k * 1000.0f;
                std::vector<float> texels = makeTexels(base);
                device().beginResourceUpload();
                TextureHandle texture = textures.loadTexture(texels.data(), Size, Size, Format::R32_FLOAT, 0);
                // Released inside the bracket and after it: neither may disturb the render thread.
                TextureHandle inside = textures.loadTexture(texels.data(), Size, Size, Format::R32_FLOAT, 0);
                textures.releaseTexture(inside);
                TextureHandle after = textures.loadTexture(nullptr, 4, 4, Format::R8G8B8A8_UNORM, TextureMipmaps);
                device().endResourceUpload();
                textures.releaseTexture(after);
                if (!HandleIsValid(texture) || !HandleIsValid(inside) || !HandleIsValid(after))
                    ++failures;
                std::lock_guard<std::mutex> guard(readyLock);
                // Queued only after the bracket has ended, and queued even when a handle is
                // invalid: the render thread waits for all 48 textures and would never finish if
                // one were left out.
                ready.emplace_back(texture, base);
            }
        });
    }

    // The render thread draws with every texture as soon as it is handed over, while the
    // loaders keep uploading.
    EffectHandle effect = loadEffect("FullScreenVS.glsl", "SamplePS.glsl");
    TestTarget target = makeTarget(Format::R32_FLOAT, Size, Size);
    int checked = 0;
    while (checked < LoaderCount * TexturesPerLoader) {
        std::vector<std::pair<TextureHandle, float>> taken;
        {
            std::lock_guard<std::mutex> guard(readyLock);
            // The swap empties the queue in one step, so the lock is not held while drawing and
            // the loaders can go on queueing.
            taken.swap(ready);
        }
        if (taken.empty()) {
            std::this_thread::yield();
            continue;
        }
        for (const auto& [texture, base] : taken) {
            context().setEffect(effect);
            context().setTextureByName("colourTexture", 0, texture);
            drawFullScreen(target, effect);
            EXPECT_EQ(readFloats(target), makeTexels(base)) << "texture of base " << base;
            // Unbound before the release, so the context is not left with a released handle.
            context().setTextureByName("colourTexture", 0, NoHandle);
            textures.releaseTexture(texture);
            ++checked;
        }
    }
    for (std::thread& loader : loaders)
        loader.join();
    EXPECT_EQ(failures.load(), 0);
    release(target);
    device().getEffects()->releaseEffect(effect);
}

TEST_P(LoaderThreadTest, TexturesOutsideAnUploadBracketAreRefusedOnOtherThreads)
{
    TextureHandle texture = NoHandle;
    // Joined at once, so texture can be read below without a lock.
    std::thread([&] {
        texture = device().getTextures()->loadTexture(nullptr, 4, 4, Format::R32_FLOAT, 0);
        device().endResourceUpload();
    }).join();
    EXPECT_EQ(texture, InvalidHandle);
    EXPECT_EQ(takeErrors(), (std::vector<std::string>{
                                "loadTexture: textures are made on the render thread or between "
                                "beginResourceUpload and endResourceUpload.",
                                "endResourceUpload: endResourceUpload without a matching beginResourceUpload."}));
    // On the render thread the bracket changes nothing.
    device().beginResourceUpload();
    texture = device().getTextures()->loadTexture(nullptr, 4, 4, Format::R32_FLOAT, 0);
    device().endResourceUpload();
    EXPECT_TRUE(HandleIsValid(texture));
    device().getTextures()->releaseTexture(texture);
}

INSTANTIATE_TEST_SUITE_P(UploadPaths, LoaderThreadTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& path) {
                             return path.param ? std::string("SharedContexts") : std::string("RenderThreadUploads");
                         });
} // namespace
} // namespace Varn::Testing
