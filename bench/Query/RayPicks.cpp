// Ray picks per second against the read-back of the context's own 512 x 512 depth target on the
// OpenGL device: one position per call (as terrainRayPick asks), the 361 positions of the centre
// search in one call, and the read-back of a frame's targets followed by one pick (the copy and
// the wait for it included). The target holds ground everywhere, so every pick unprojects a hit.

#include "Query/ClipmapDepthQuery.h"
#include "Render/ClipmapRenderer.h"

#include <Varn/Foundation/Log.h>
#include <Varn/Rendering/GraphicsDevice.h>
#include <Varn/Rendering/OpenGLDevice.h>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <memory>
#include <vector>

namespace
{
using namespace Varn;

struct PickSetup
{
    std::unique_ptr<IGraphicsDevice> device;
    ClipmapRenderer renderer;
    ClipmapDepthQuery query;
    glm::mat4 inverse{1.0f};

    PickSetup()
    {
        Log::setSink([](const LogMessage&) {});
        OpenGLDeviceOptions options;
        options.effectFolders.push_back((std::filesystem::path(VARN_BENCH_DIR) / "effects").string());
        device = createOpenGLDevice(options);
        renderer.initializeRenderer(*device);
        query.initialize(*device, renderer);
        const glm::mat4 projection = glm::perspectiveRH_ZO(glm::radians(60.0f), 1.0f, 1.0f, 50000.0f);
        const glm::mat4 view = glm::lookAtRH(glm::vec3(0, 0, 800), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
        inverse = glm::inverse(projection * view);
        draw();
    }
    ~PickSetup()
    {
        query.release();
        renderer.releaseRenderer(*device);
    }

    /// What a depth pass leaves: ground at one depth in target 0 and in the depth query.
    void draw()
    {
        IContext& context = *device->getImmediateContext();
        const DepthTarget& target = renderer.getDepthTarget(0);
        const float ground[4] = {0.9990f, 0.0f, 0.0f, 1.0f};
        context.setRenderTargets(target.renderTarget, target.depthStencilTarget);
        context.clearRenderTarget(ground);
        context.setRenderTargets(renderer.getDepthQueryTarget().renderTarget,
                                 renderer.getDepthQueryTarget().depthStencilTarget);
        context.clearRenderTarget(ground);
        renderer.getDepthTarget(0).rendered = true;
        renderer.getDepthQueryTarget().rendered = true;
        query.readBack(renderer);
    }
};

PickSetup& setup()
{
    static PickSetup instance;
    return instance;
}

void singlePicks(benchmark::State& state)
{
    PickSetup& s = setup();
    s.draw();
    glm::vec4 result;
    bool hit = false;
    float x = 0.0f;
    for (auto _ : state) {
        const glm::vec2 position(x, 0.37f);
        x = x < 0.99f ? x + 0.001f : 0.0f;
        benchmark::DoNotOptimize(
            s.query.rayPick(s.renderer, &position, glm::value_ptr(s.inverse), 1, &result, &hit, 0));
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items: picks");
}

void centreSearchBatches(benchmark::State& state)
{
    PickSetup& s = setup();
    s.draw();
    std::vector<glm::vec2> positions;
    for (int i = 0; i < 19; ++i)
        for (int j = 0; j < 19; ++j)
            positions.emplace_back(0.05f + 0.05f * float(i), 0.05f + 0.05f * float(j));
    std::vector<glm::vec4> results(positions.size());
    std::unique_ptr<bool[]> hits(new bool[positions.size()]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.query.rayPick(s.renderer, positions.data(), glm::value_ptr(s.inverse),
                                                 positions.size(), results.data(), hits.get(), 0));
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(positions.size()));
    state.SetLabel("items: picks, 361 per call");
}

void readBackAndPick(benchmark::State& state)
{
    PickSetup& s = setup();
    glm::vec4 result;
    bool hit = false;
    const glm::vec2 position(0.5f, 0.5f);
    for (auto _ : state) {
        s.draw();
        benchmark::DoNotOptimize(
            s.query.rayPick(s.renderer, &position, glm::value_ptr(s.inverse), 1, &result, &hit, 0));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items: frames (copy of every target, then one pick)");
}

BENCHMARK(singlePicks);
BENCHMARK(centreSearchBatches);
BENCHMARK(readBackAndPick)->Unit(benchmark::kMicrosecond);
} // namespace
