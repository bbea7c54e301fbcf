// How fast the host produces tiles: one reader of the built-in terrain and of a GeoTIFF, the
// loader pool on one thread and on every processor, and tiles loaded into a terrain on the OpenGL
// device through the whole pipeline.

#include <Common/HostLogSink.h>
#include <Loading/LoaderPool.h>
#include <Rasters/GdalRasterSource.h>
#include <Rasters/ProceduralElevationSource.h>
#include <Session/TerrainSession.h>
#include <Varn/Terrain.h>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gdal.h>
#include <iostream>
#include <memory>
#include <ogr_srs_api.h>
#include <thread>
#include <vector>

using namespace Varn;
using namespace Varn::Host;

namespace
{
// Level of the built-in terrain whose tiles the benchmarks read: deep enough for most octaves.
constexpr int ProceduralLevel = 10;

void readProceduralTiles(benchmark::State& state)
{
    auto source = ProceduralElevationSource::create(SourceSettings());
    std::unique_ptr<TileReader> reader = source->createReader();
    TileData tile;
    int index = 0;
    for (auto _ : state) {
        reader->readTile(ProceduralLevel, 500 + index % 64, 700 + index / 64 % 64, tile);
        benchmark::DoNotOptimize(tile.texels.data());
        ++index;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(readProceduralTiles)->Unit(benchmark::kMillisecond);

// A 2048 x 2048 float GeoTIFF written once into the temporary folder.
const std::string& benchmarkRaster()
{
    static const std::string path = [] {
        std::string file = (std::filesystem::temp_directory_path() / "varn-bench-dem.tif").string();
        GDALAllRegister();
        const int size = 2048;
        GDALDatasetH dataset =
            GDALCreate(GDALGetDriverByName("GTiff"), file.c_str(), size, size, 1, GDT_Float32, nullptr);
        double transform[6] = {10.0, 1.0 / 1024, 0, 40.0, 0, -1.0 / 1024};
        GDALSetGeoTransform(dataset, transform);
        OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(reference, 4326);
        GDALSetSpatialRef(dataset, reference);
        OSRDestroySpatialReference(reference);
        std::vector<float> row(size);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                row[size_t(x)] = static_cast<float>(100.0 * std::sin(x * 0.01) * std::cos(y * 0.013));
            }
            if (GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, 0, y, size, 1, row.data(), size, 1, GDT_Float32,
                             0, 0) != CE_None) {
                std::abort();
            }
        }
        GDALClose(dataset);
        return file;
    }();
    return path;
}

// Arguments: the level below the finest (0: the pixels themselves, 2: 4 x 4 pixels per post).
void readGeoTiffTiles(benchmark::State& state)
{
    auto source = GdalRasterSource::openElevation(benchmarkRaster(), SourceSettings());
    int level = source->getDescriptor().levelCount - 1 - static_cast<int>(state.range(0));
    const PyramidLevel& entry = source->getPyramid().getLevel(level);
    std::unique_ptr<TileReader> reader = source->createReader();
    TileData tile;
    int index = 0;
    for (auto _ : state) {
        reader->readTile(level, index % entry.tilesX, index / entry.tilesX % entry.tilesY, tile);
        benchmark::DoNotOptimize(tile.texels.data());
        ++index;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(readGeoTiffTiles)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

std::atomic<int> completed{0};

void countCompletion(void*, int32_t, int32_t, int32_t, const RasterTileLoadData*)
{
    completed.fetch_add(1);
}

// Tiles of the built-in terrain loaded through the pool, per second of wall time.
// Argument: loader threads (0: one per processor).
void loadThroughPool(benchmark::State& state)
{
    auto source = ProceduralElevationSource::create(SourceSettings());
    LoaderPool pool(static_cast<unsigned>(state.range(0)));
    const int batch = 64;
    std::vector<TileLoadClosure> closures(batch);
    int offset = 0;
    for (auto _ : state) {
        completed = 0;
        for (int i = 0; i < batch; ++i) {
            TileRequest request;
            request.closure = &closures[size_t(i)];
            request.tileLoaded = countCompletion;
            request.level = ProceduralLevel;
            request.x = 300 + (offset + i) % 128;
            request.y = 300 + (offset + i) / 128 % 128;
            request.source = source;
            pool.enqueue(std::move(request));
        }
        pool.waitUntilIdle();
        offset += batch;
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["threads"] = pool.getThreadCount();
}
BENCHMARK(loadThroughPool)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Tiles of the built-in terrain loaded into a terrain on the OpenGL device, as the levels command
// runs it: from the first frame until every tile of the active levels has arrived and been
// written, per second of wall time. Each iteration is a new terrain with a camera 1000 m above a
// different point. Argument: loader threads (0: one per processor).
void loadIntoTerrain(benchmark::State& state)
{
    HostLogSink logs(std::cerr, false);
    SourceSet sources;
    sources.elevation = ProceduralElevationSource::create(SourceSettings());
    uint64_t loaded = 0;
    int iteration = 0;
    unsigned threads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SessionSettings settings;
        settings.loaderThreads = static_cast<unsigned>(state.range(0));
        settings.camera = {11.0 + 0.37 * (iteration % 16), 31.0 + 0.29 * (iteration % 19), 1000.0};
        ++iteration;
        auto session = std::make_unique<TerrainSession>(sources, settings);
        state.ResumeTiming();
        for (int frame = 0; frame < 2000 && !session->isSettled(); ++frame) {
            session->runFrame();
            session->waitForTiles(std::chrono::milliseconds(100));
        }
        state.PauseTiming();
        loaded += session->getLoading().loaded;
        threads = session->getLoaderThreadCount();
        session.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(loaded));
    state.counters["threads"] = threads;
    state.counters["tilesPerTerrain"] = double(loaded) / double(std::max(1, iteration));
}
BENCHMARK(loadIntoTerrain)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
} // namespace

BENCHMARK_MAIN();
