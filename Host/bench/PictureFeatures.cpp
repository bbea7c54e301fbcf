// What each of the picture's features costs per frame on the OpenGL device (llvmpipe here): the
// median milliseconds of settled 1280 x 720 frames of the built-in terrain's default view, the
// camera moving 2 m a frame, with each feature on and off in one run, in turns. Every frame is read back, so
// that it is finished when it is timed; the read-back is in every variant alike.
// Counters: the median frame of each variant.
#include <Common/HostLogSink.h>
#include <Loading/SourceSet.h>
#include <Session/Atmosphere.h>
#include <Session/TerrainSession.h>
#include <Varn/Terrain.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <iostream>
#include <vector>

using namespace Varn;
using namespace Varn::Host;

namespace
{
// The milliseconds of `frames` frames once every tile has arrived, with `change` applied to
// the settings of the default view; without `depthImage` multisampled frames draw the colour alone,
// as the viewer's do.
std::vector<double> frameTimes(const std::function<void(SessionSettings&)>& change, int frames, bool depthImage)
{
    HostLogSink logs(std::cerr, false);
    SourceOptions options;
    SourceSet sources = SourceSet::open(options);
    SessionSettings settings;
    settings.camera = {14.5, 31.95, 18000.0};
    settings.orientation = {0.0, -22.0, 60.0};
    settings.render = true;
    settings.centerMode = 0;
    settings.renderOptions.shadingFlag0 = 1;
    settings.renderOptions.shadingValues[0] = 0.76f;
    settings.renderOptions.shadingValues[1] = -0.44f;
    settings.renderOptions.shadingValues[2] = 0.42f;
    settings.renderOptions.shadingValues[3] = 0.8f;
    change(settings);
    TerrainSession session(sources, settings);
    session.getView()->setDepthImage(depthImage);
    for (int frame = 0; frame < 600 && !session.isSettled(); ++frame) {
        session.runFrame();
        session.waitForTiles(std::chrono::milliseconds(50));
    }
    std::vector<double> times;
    HostCamera camera = session.getCamera();
    for (int frame = 0; frame < frames; ++frame) {
        CameraPosition position = camera.getPosition();
        position.latitude += 2.0 / 111000.0;
        camera = HostCamera(position, camera.getOrientation(), settings.viewportWidth, settings.viewportHeight);
        session.setCamera(camera);
        const auto started = std::chrono::steady_clock::now();
        session.runFrame();
        benchmark::DoNotOptimize(session.getView()->readColour().data());
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    return times;
}

// The median frame of each variant, the variants run in turn three times over, so that a change of
// the machine's load between them weighs on all alike.
std::vector<double> compare(const std::vector<std::function<void(SessionSettings&)>>& variants,
                            const std::vector<bool>& depthImages = {})
{
    constexpr int Rounds = 3, Frames = 15;
    std::vector<std::vector<double>> times(variants.size());
    for (int round = 0; round < Rounds; ++round) {
        for (size_t v = 0; v < variants.size(); ++v) {
            const std::vector<double> frames =
                frameTimes(variants[v], Frames, v < depthImages.size() ? depthImages[v] : true);
            times[v].insert(times[v].end(), frames.begin(), frames.end());
        }
    }
    std::vector<double> medians;
    for (std::vector<double>& variant : times) {
        std::nth_element(variant.begin(), variant.begin() + variant.size() / 2, variant.end());
        medians.push_back(variant[variant.size() / 2]);
    }
    return medians;
}

void multisampling(benchmark::State& state)
{
    std::vector<double> medians;
    for (auto _ : state) {
        auto samples = [](int count) { return [count](SessionSettings& settings) { settings.samples = count; }; };
        medians = compare({samples(1), samples(2), samples(4), samples(4)}, {true, true, true, false});
    }
    state.counters["samples1Ms"] = medians[0];
    state.counters["samples2Ms"] = medians[1];
    state.counters["samples4Ms"] = medians[2];
    state.counters["samples4ColourOnlyMs"] = medians[3];
}
BENCHMARK(multisampling)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The haze in the colour and ocean effects: the default visibility or none (the sky is drawn in
// both).
void haze(benchmark::State& state)
{
    std::vector<double> medians;
    for (auto _ : state) {
        auto visibility = [](double metres) {
            return [metres](SessionSettings& settings) { settings.hazeVisibility = metres; };
        };
        medians = compare({visibility(0), visibility(Atmosphere::DefaultVisibilityKm * 1000.0)});
    }
    state.counters["noHazeMs"] = medians[0];
    state.counters["hazeMs"] = medians[1];
}
BENCHMARK(haze)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
