// The ocean's cost per frame on the OpenGL device (llvmpipe here): the same 1280 x 720 frames of a
// coast (a 1024 x 1024 GeoTIFF, sea in the west, land in the east) drawn with the terrain's depth
// and colour passes alone and with the ocean (its spectrum update of 256 x 256 in the pre-render
// and its pass), in one run. The camera looks over the shoreline from 150 m, 15 degrees down; the
// frames are timed once every tile has arrived, with the sea's clock advanced by 1/25 s per frame.
// Counters: milliseconds per frame without and with the ocean, and their difference, the ocean's
// share of the frame.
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

// Milliseconds per frame over `frames` frames once the terrain has settled.
double millisecondsPerFrame(bool ocean, int frames)
{
    HostLogSink logs(std::cerr, false);
    SourceOptions options;
    options.elevationPath = coastRaster();
    SourceSet sources = SourceSet::open(options);
    OceanAnimation animation;
    SessionSettings settings;
    settings.camera = {7.045, 45.95, 150.0};
    settings.orientation = {270.0, -15.0, 60.0};
    settings.render = true;
    settings.renderOptions.shadingFlag0 = 1;
    settings.ocean = ocean;
    TerrainSession session(sources, settings);
    for (int frame = 0; frame < 600 && !session.isSettled(); ++frame) {
        session.runFrame();
        session.waitForTiles(std::chrono::milliseconds(50));
    }
    const auto started = std::chrono::steady_clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        animation.setTime(frame / 25.0);
        session.runFrame();
        // The frame is finished when its picture can be read.
        if (frame == frames - 1)
            benchmark::DoNotOptimize(session.getView()->readColour().data());
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() / frames;
}

void oceanFrame(benchmark::State& state)
{
    const int frames = 20;
    double without = 0, with = 0;
    for (auto _ : state) {
        without = millisecondsPerFrame(false, frames);
        with = millisecondsPerFrame(true, frames);
    }
    state.counters["terrainMs"] = without;
    state.counters["withOceanMs"] = with;
    state.counters["oceanMs"] = with - without;
}
BENCHMARK(oceanFrame)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
