// Fuzzes the host's path from a raster file to a raster source of the module: the input is a
// raster file (GeoTIFF or ASCII grid) that the host opens through GDAL as elevation or imagery
// and describes to the module; the terrain then runs frames whose tiles the host's own reader
// reads from the file.
#include "Common/GdalEnvironment.h"
#include "Common/HostError.h"
#include "FuzzSession.h"
#include "Rasters/GdalRasterSource.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gdal.h>
#include <memory>
// The allocator's figures come from the sanitizer runtime of clang's builds (the fuzzer's).
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARN_FUZZ_ALLOCATOR_STATISTICS 1
#endif
#endif
#ifdef VARN_FUZZ_ALLOCATOR_STATISTICS
#include <sanitizer/allocator_interface.h>
#endif
#include <string>
#include <string_view>
#include <unistd.h>

using namespace Varn;
using namespace Varn::Fuzzing;

namespace
{
// The drivers whose files the corpus holds, and the one the host warps into (a raster that is not
// geographic is read through a warped VRT: without the driver every such raster was refused
// before a tile was read); probing every driver for every input would spend the time in drivers
// the host never meets.
void keepOnlyTheCorpusDrivers()
{
    static const bool done = [] {
        Host::GdalEnvironment::initialize();
        for (int i = GDALGetDriverCount() - 1; i >= 0; --i) {
            GDALDriverH driver = GDALGetDriver(i);
            const std::string name = GDALGetDriverShortName(driver);
            if (name != "GTiff" && name != "AAIGrid" && name != "VRT") {
                GDALDeregisterDriver(driver);
                GDALDestroyDriver(driver);
            }
        }
        return true;
    }();
    (void)done;
}
// The folder of the raster file, the process's own: GDAL lists the folder of every file it opens
// to find the files beside it, and listing the shared temporary folder, hundreds of entries, took
// a tenth of an input's time. Removed with its file when the process ends.
struct RasterFolder
{
    RasterFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "varn-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        folder = pattern;
        file = (std::filesystem::path(folder) / "raster").string();
    }
    ~RasterFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    RasterFolder(const RasterFolder&) = delete;
    RasterFolder& operator=(const RasterFolder&) = delete;

    std::string folder;
    std::string file;
};

// With VARN_FUZZ_STATS set, every 2,000 inputs a line on where the process's memory is: resident,
// what the allocator holds for the program (in use, and its heap with what is free in it),
// GDAL's block cache and the datasets GDAL has open.
void printMemoryStatistics()
{
    static const bool wanted = std::getenv("VARN_FUZZ_STATS") != nullptr;
    static uint64_t inputs = 0;
    if (!wanted || ++inputs % 2000 != 0)
        return;
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    int openDatasets = 0;
    GDALDatasetH* datasets = nullptr;
    GDALGetOpenDatasets(&datasets, &openDatasets);
    double allocated = 0;
    double heap = 0;
    double freeBytes = 0;
#ifdef VARN_FUZZ_ALLOCATOR_STATISTICS
    allocated = double(__sanitizer_get_current_allocated_bytes());
    heap = double(__sanitizer_get_heap_size());
    freeBytes = double(__sanitizer_get_free_bytes());
#endif
    constexpr double MiB = 1 << 20;
    std::fprintf(stderr,
                 "memory after %llu inputs: resident %.1f MiB; allocated %.1f MiB, heap %.1f MiB of which free "
                 "%.1f MiB; GDAL cache %.1f MiB; open datasets %d\n",
                 static_cast<unsigned long long>(inputs), double(resident) * double(sysconf(_SC_PAGESIZE)) / MiB,
                 allocated / MiB, heap / MiB, freeBytes / MiB, double(GDALGetCacheUsed64()) / MiB, openDatasets);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    keepOnlyTheCorpusDrivers();
    printMemoryStatistics();
    FuzzInput input(data, size);
    const bool imagery = input.flag();
    Host::SourceSettings settings;
    settings.tilePosts = 4 << input.choose(4);
    settings.memoryBudget = 1u << 22;
    settings.compressImagery = input.flag();
    const std::vector<uint8_t> file = size > 3 ? std::vector<uint8_t>(data + 3, data + size) : std::vector<uint8_t>();
    // The VRT driver is there for the host's warps, not for the input: a VRT file names other
    // files of the machine, which would make findings depend on the machine they ran on.
    if (std::string_view(reinterpret_cast<const char*>(file.data()), file.size()).find("<VRTDataset") !=
        std::string_view::npos)
        return 0;
    // A real file, as the host opens only files that exist; one per process, rewritten per input.
    static const RasterFolder folder;
    const std::string& path = folder.file;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }

    std::shared_ptr<Host::GdalRasterSource> source;
    try {
        Host::QuietGdalErrors quiet;
        source = imagery ? Host::GdalRasterSource::openImagery(path, settings)
                         : Host::GdalRasterSource::openElevation(path, settings);
    } catch (const Host::HostError& error) {
        // Refused by the host with its reason: nothing reaches the module.
        if (std::getenv("VARN_FUZZ_VERBOSE"))
            std::fprintf(stderr, "The host refused the raster: %s\n", error.what());
    }
    // A coarse tile of a large raster is read from every pixel under it: the host's reading time
    // grows with the raster, which is not what this target looks for.
    if (source && int64_t(source->getRaster().getWidth()) * source->getRaster().getHeight() > (int64_t(1) << 16))
        source.reset();
    if (source) {
        FuzzSession session;
        RasterSourceDescriptor descriptor = source->getDescriptor();
        descriptor.id = 1;
        descriptor.loadTile = nullptr;
        session.serve(descriptor);
        session.ids = {1};
        Terrain* terrain = session.createTerrain();
        ClipmapParameters parameters;
        parameters.clipmapSize = 15;
        parameters.imageryResolution[0] = 1.0;
        terrainSetParameters(terrain, &parameters);
        // Imagery is given to the terrain as its only source too, so that the host's reading of
        // either kind of raster reaches the module's completion path.
        terrainSetRasterSources(terrain, &descriptor, nullptr, nullptr, 0);
        std::unique_ptr<Host::TileReader> reader = source->createReader();
        Host::TileData tile;
        const double x = (descriptor.west + descriptor.east) / 2;
        const double y = (descriptor.south + descriptor.north) / 2;
        for (int frame = 0; frame < 3; ++frame) {
            FrameRecord record = session.frameRecord(x, y, 1.0 + 100.0 / (frame + 1));
            session.frame(record);
            for (const FuzzRequest& request : session.takeRequests()) {
                if (request.closure->sourceId != 1) {
                    session.completeWell(request);
                    continue;
                }
                try {
                    Host::QuietGdalErrors quiet;
                    reader->readTile(request.level, request.x, request.y, tile);
                } catch (const Host::HostError&) {
                    tile.setEmpty();
                }
                request.tileLoaded(request.closure, request.level, request.x, request.y, &tile.loadData);
            }
        }
        reader.reset();
        session.finish();
    }
    source.reset();
    return 0;
}
