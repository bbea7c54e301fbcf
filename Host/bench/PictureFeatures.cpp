// What each of the picture's features costs per frame on the OpenGL device (llvmpipe here): the
// median milliseconds of settled 1280 x 720 frames of the built-in terrain's default view, the
// camera moving 2 m a frame, with each feature on and off in one run. Every frame is read back, so
// that it is finished when it is timed; the read-back is in every variant alike.
// Counters: the median frame of each variant.
#include <Common/HostLogSink.h>
#include <Loading/SourceSet.h>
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
// The median milliseconds of `frames` frames once every tile has arrived, with `change` applied to
// the settings of the default view; without `depthImage` multisampled frames draw the colour alone,
// as the viewer's do.
double medianFrame(const std::function<void(SessionSettings&)>& change, int frames, bool depthImage = true)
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
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

void multisampling(benchmark::State& state)
{
    const int frames = 30;
    std::vector<double> medians;
    for (auto _ : state) {
        medians.clear();
        for (int samples : {1, 2, 4}) {
            medians.push_back(medianFrame([&](SessionSettings& settings) { settings.samples = samples; }, frames));
        }
        medians.push_back(medianFrame([](SessionSettings& settings) { settings.samples = 4; }, frames, false));
    }
    state.counters["samples1Ms"] = medians[0];
    state.counters["samples2Ms"] = medians[1];
    state.counters["samples4Ms"] = medians[2];
    state.counters["samples4ColourOnlyMs"] = medians[3];
}
BENCHMARK(multisampling)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
