// What each of the picture's features costs per frame on the OpenGL device (llvmpipe here): the
// median milliseconds of settled 1280 x 720 frames of the built-in terrain's default view, the
// camera moving 2 m a frame, with each feature on and off in one run, in turns. Every frame is read back, so
// that it is finished when it is timed; the read-back is in every variant alike.
// Counters: the median frame of each variant.
#include <Common/HostLogSink.h>
#include <Loading/SourceSet.h>
#include <Session/Atmosphere.h>
#include <Session/TerrainSession.h>
#include <Session/TerrainView.h>
#include <Varn/Terrain.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gdal.h>
#include <iostream>
#include <ogr_srs_api.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Varn;
using namespace Varn::Host;

namespace
{
// What a variant changes: the settings of the default view, and the view itself before its first
// frame.
struct Variant
{
    std::function<void(SessionSettings&)> settings;
    bool depthImage = true; ///< without it multisampled frames draw the colour alone, as the viewer's do
    int footprintTaps = TerrainView::DefaultImageryFootprintTaps;
    SourceOptions sources; ///< the built-in terrain by default
};

// The milliseconds of `frames` frames once every tile has arrived, of the default view changed by
// `variant`.
std::vector<double> frameTimes(const Variant& variant, int frames)
{
    HostLogSink logs(std::cerr, false);
    SourceSet sources = SourceSet::open(variant.sources);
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
    variant.settings(settings);
    TerrainSession session(sources, settings);
    session.getView()->setDepthImage(variant.depthImage);
    session.getView()->setImageryFootprintTaps(variant.footprintTaps);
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
std::vector<double> compare(const std::vector<Variant>& variants)
{
    constexpr int Rounds = 3, Frames = 15;
    std::vector<std::vector<double>> times(variants.size());
    for (int round = 0; round < Rounds; ++round) {
        for (size_t v = 0; v < variants.size(); ++v) {
            const std::vector<double> frames = frameTimes(variants[v], Frames);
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
        auto samples = [](int count, bool depthImage) {
            Variant variant;
            variant.settings = [count](SessionSettings& settings) { settings.samples = count; };
            variant.depthImage = depthImage;
            return variant;
        };
        medians = compare({samples(1, true), samples(2, true), samples(4, true), samples(4, false)});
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
            Variant variant;
            variant.settings = [metres](SessionSettings& settings) { settings.hazeVisibility = metres; };
            return variant;
        };
        medians = compare({visibility(0), visibility(Atmosphere::DefaultVisibilityKm * 1000.0)});
    }
    state.counters["noHazeMs"] = medians[0];
    state.counters["hazeMs"] = medians[1];
}
BENCHMARK(haze)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A flat elevation model of 0.0002 degree posts (22 m north-south) under imagery twice as fine, a
// checker of 2-pixel squares, written with GDAL into a folder that goes with the object.
class CheckerScene
{
public:
    CheckerScene() : folder(std::filesystem::temp_directory_path() / ("varn-bench-imagery-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(folder);
        constexpr int Posts = 1024;
        constexpr double West = 10.0, North = 45.0 + Posts * 0.0002, Post = 0.0002;
        write(
            dem(), Posts, 1, Post, [](int, int, int) { return 50.0; }, West, North);
        write(
            imagery(), 2 * Posts, 3, Post / 2,
            [](int column, int row, int) { return ((column / 2 + row / 2) % 2) ? 255.0 : 0.0; }, West, North);
    }
    ~CheckerScene() { std::filesystem::remove_all(folder); }
    CheckerScene(const CheckerScene&) = delete;
    CheckerScene& operator=(const CheckerScene&) = delete;

    std::string dem() const { return (folder / "dem.tif").string(); }
    std::string imagery() const { return (folder / "imagery.tif").string(); }

private:
    static void write(const std::string& path, int size, int bands, double pixel,
                      const std::function<double(int, int, int)>& value, double west, double north)
    {
        GDALAllRegister();
        GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), size, size, bands,
                                          bands == 1 ? GDT_Float32 : GDT_Byte, nullptr);
        double transform[6] = {west, pixel, 0, north, 0, -pixel};
        GDALSetGeoTransform(dataset, transform);
        OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(reference, 4326);
        GDALSetSpatialRef(dataset, reference);
        OSRDestroySpatialReference(reference);
        std::vector<double> row(static_cast<size_t>(size));
        for (int band = 0; band < bands; ++band) {
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x)
                    row[static_cast<size_t>(x)] = value(x, y, band);
                if (GDALRasterIO(GDALGetRasterBand(dataset, band + 1), GF_Write, 0, y, size, 1, row.data(), size, 1,
                                 GDT_Float64, 0, 0) != CE_None)
                    throw std::runtime_error("cannot write " + path);
            }
        }
        GDALClose(dataset);
    }

    std::filesystem::path folder;
};

// The colour effect's footprint filter over imagery: the grazing view of imagery twice as fine as
// its elevation (150 m above the plain, 5 degrees down, the far half of the picture covering many
// texels a pixel) and the same ground straight down from 300 m (every pixel within a texel), each
// without the filter (0 taps) and with it.
void imageryFootprint(benchmark::State& state)
{
    const CheckerScene scene;
    std::vector<double> medians;
    for (auto _ : state) {
        auto view = [&scene](double height, double pitch, int taps) {
            Variant variant;
            variant.settings = [height, pitch](SessionSettings& settings) {
                settings.camera = {10.1, 45.002, height};
                settings.orientation = {0.0, pitch, 60.0};
            };
            variant.footprintTaps = taps;
            variant.sources.elevationPath = scene.dem();
            variant.sources.imageryPaths = {scene.imagery()};
            return variant;
        };
        const int taps = TerrainView::DefaultImageryFootprintTaps;
        medians = compare({view(150, -5, 0), view(150, -5, taps), view(300, -90, 0), view(300, -90, taps)});
    }
    state.counters["grazingUnfilteredMs"] = medians[0];
    state.counters["grazingFilteredMs"] = medians[1];
    state.counters["downUnfilteredMs"] = medians[2];
    state.counters["downFilteredMs"] = medians[3];
}
BENCHMARK(imageryFootprint)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
