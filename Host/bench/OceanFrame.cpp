// The ocean's cost per frame on the OpenGL device (llvmpipe here): the same 1280 x 720 frames of a
// coast (a 1024 x 1024 GeoTIFF, sea in the west, land in the east) drawn with the terrain's depth
// and colour passes alone and with the ocean (its spectrum update of 256 x 256 in the pre-render
// and its pass), in one run. The camera looks over the shoreline from 150 m, 15 degrees down; the
// frames are timed once every tile has arrived, with the sea's clock advanced by 1/25 s per frame.
// Argument: 0 looking out to sea (west), 1 inland (east); 2 the built-in terrain from 3000 m
// over its middle, as render shows it by default.
// Counters: milliseconds per frame without and with the ocean (medians of frames and of three
// sessions each, in turns), their difference, the ocean's cost, and its share of the terrain frame;
// the render thread's processor time per frame without the ocean and the ocean's addition to it; the triangles a
// frame submits without and with the ocean (the driver's pipeline statistics), whose difference is the ocean pass's.
#include <Common/HostLogSink.h>
#include <Loading/SourceSet.h>
#include <Session/OceanAnimation.h>
#include <Session/TerrainSession.h>
#include <Varn/Terrain.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <epoxy/gl.h>
#include <filesystem>
#include <gdal.h>
#include <iostream>
#include <memory>
#include <ogr_srs_api.h>
#include <vector>

using namespace Varn;
using namespace Varn::Host;

namespace
{
double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

const std::string& coastRaster()
{
    static const std::string path = [] {
        std::string file = (std::filesystem::temp_directory_path() / "varn-bench-coast.tif").string();
        GDALAllRegister();
        const int size = 1024;
        GDALDatasetH dataset =
            GDALCreate(GDALGetDriverByName("GTiff"), file.c_str(), size, size, 1, GDT_Float32, nullptr);
        double transform[6] = {7.0, 0.1 / size, 0, 46.0, 0, -0.1 / size};
        GDALSetGeoTransform(dataset, transform);
        OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(reference, 4326);
        GDALSetSpatialRef(dataset, reference);
        OSRDestroySpatialReference(reference);
        std::vector<float> row(size);
        const int middle = size / 2; // the coast's column, a whole pixel
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x)
                row[size_t(x)] = static_cast<float>(40.0 * std::tanh((x - middle + 60 * std::sin(y * 0.01)) / 80.0));
            if (GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, 0, y, size, 1, row.data(), size, 1, GDT_Float32,
                             0, 0) != CE_None)
                std::abort();
        }
        GDALClose(dataset);
        return file;
    }();
    return path;
}

// The median milliseconds of `frames` frames once the terrain has settled, and the triangles one
// frame submits.
double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

double millisecondsPerFrame(bool ocean, int frames, int scene, uint64_t& triangles, double& threadMs)
{
    HostLogSink logs(std::cerr, false);
    SourceOptions options;
    if (scene < 2)
        options.elevationPath = coastRaster();
    SourceSet sources = SourceSet::open(options);
    OceanAnimation animation;
    SessionSettings settings;
    settings.camera = {7.045, 45.95, 150.0};
    settings.orientation = {scene == 0 ? 270.0 : 90.0, -15.0, 60.0};
    if (scene == 2) {
        // The built-in terrain's middle from 3000 m, as render and view show it by default.
        settings.camera = {14.0, 34.0, 3000.0};
        settings.orientation = {0.0, -15.0, 60.0};
    }
    settings.render = true;
    settings.renderOptions.shadingFlag0 = 1;
    settings.ocean = ocean;
    TerrainSession session(sources, settings);
    for (int frame = 0; frame < 600 && !session.isSettled(); ++frame) {
        session.runFrame();
        session.waitForTiles(std::chrono::milliseconds(50));
    }
    // The session's context is current on this thread: the statistics are asked of it directly.
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_SUBMITTED, query);
    session.runFrame();
    glEndQuery(GL_PRIMITIVES_SUBMITTED);
    GLuint64 submitted = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &submitted);
    glDeleteQueries(1, &query);
    triangles = submitted;
    std::vector<double> times, threadTimes;
    for (int frame = 0; frame < frames; ++frame) {
        animation.setTime(frame / 25.0);
        const auto started = std::chrono::steady_clock::now();
        const double threadStarted = threadMilliseconds();
        session.runFrame();
        // The frame is finished when its picture can be read.
        benchmark::DoNotOptimize(session.getView()->readColour().data());
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        threadTimes.push_back(threadMilliseconds() - threadStarted);
    }
    threadMs = median(threadTimes);
    return median(times);
}

void oceanFrame(benchmark::State& state)
{
    // Sessions without and with the ocean in turns, three of each: the medians of their medians,
    // so that a busy moment of the machine moves neither much.
    const int frames = 20, rounds = 3;
    const int scene = int(state.range(0));
    std::vector<double> without, with, withoutThread, withThread;
    uint64_t terrainTriangles = 0, withOceanTriangles = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            double threadMs = 0;
            without.push_back(millisecondsPerFrame(false, frames, scene, terrainTriangles, threadMs));
            withoutThread.push_back(threadMs);
            with.push_back(millisecondsPerFrame(true, frames, scene, withOceanTriangles, threadMs));
            withThread.push_back(threadMs);
        }
    }
    // The render thread's own processor time: llvmpipe shades vertices and sets up triangles on
    // it, so it shows the geometry's cost with less of the machine's noise than the wall clock.
    state.counters["terrainThreadMs"] = median(withoutThread);
    state.counters["oceanThreadMs"] = median(withThread) - median(withoutThread);
    state.counters["terrainMs"] = median(without);
    state.counters["withOceanMs"] = median(with);
    state.counters["oceanMs"] = median(with) - median(without);
    state.counters["oceanShare"] = (median(with) - median(without)) / median(without);
    state.counters["terrainTriangles"] = double(terrainTriangles);
    state.counters["oceanTriangles"] = double(withOceanTriangles - terrainTriangles);
}
BENCHMARK(oceanFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
