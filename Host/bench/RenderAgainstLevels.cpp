// `render` against `levels` on the same 8192 x 8192 DEM, both run as a user runs them (the
// executable, a process each, wall time from start to exit), in turns, five rounds, so that a change
// of the machine's load weighs on both alike. The DEM is a tiled float GeoTIFF written through GDAL
// into the temporary folder (once: a later run reuses it when it has the expected size).
//
// Counters: the median seconds of each command and their ratio (`render` as it is by default, at
// 4 samples per pixel; `render1` at --samples 1, `ratio1` its ratio). With VARN_BASELINE_TERRAIN naming
// another build of the executable, its `render` runs in the same turns (`baseRender`,
// `baseRatio`): the before and after of a change measured in one run. `render --verbose` reports
// where its time went; the medians of those parts are counters as well (`open`, `session`, `frames`,
// `readBack`, `shutdown`, then `view.png`, `depth.tif` and `depth.png`, each from the start of the
// writes, which run side by side, `writes` the wait for them after the shutdown, `render.json`).

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gdal.h>
#include <map>
#include <ogr_srs_api.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{
constexpr int DemPosts = 8192;
// 8 x 8 degrees: about 110 m between posts, as a national DEM's overview.
constexpr double DemWest = 6.0, DemSouth = 40.0, DemDegrees = 8.0;
constexpr int Rounds = 5;

// Ridges and valleys of a few octaves, from 0 to about 3000 m: cheap to make, varied enough that
// every level differs.
float demHeight(double x, double y)
{
    double height = 1400.0;
    double amplitude = 900.0, frequency = 0.9;
    for (int octave = 0; octave < 6; ++octave) {
        height += amplitude * std::sin(frequency * x + 1.3 * octave) * std::cos(frequency * 0.83 * y + 0.7 * octave);
        amplitude *= 0.45;
        frequency *= 2.1;
    }
    return float(height);
}

const std::string& demPath()
{
    static const std::string path = [] {
        std::string file = (std::filesystem::temp_directory_path() / "varn-bench-render-8192.tif").string();
        GDALAllRegister();
        if (GDALDatasetH existing = std::filesystem::exists(file) ? GDALOpen(file.c_str(), GA_ReadOnly) : nullptr) {
            const bool fits = GDALGetRasterXSize(existing) == DemPosts && GDALGetRasterYSize(existing) == DemPosts;
            GDALClose(existing);
            if (fits)
                return file;
        }
        const char* options[] = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", nullptr};
        GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), file.c_str(), DemPosts, DemPosts, 1,
                                          GDT_Float32, const_cast<char**>(options));
        if (!dataset)
            std::abort();
        double transform[6] = {DemWest, DemDegrees / DemPosts, 0, DemSouth + DemDegrees, 0, -DemDegrees / DemPosts};
        GDALSetGeoTransform(dataset, transform);
        OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(reference, 4326);
        GDALSetSpatialRef(dataset, reference);
        OSRDestroySpatialReference(reference);
        // A band of 256 rows at a time, a row of tiles.
        constexpr int Rows = 256;
        std::vector<float> heights(size_t(DemPosts) * Rows);
        for (int top = 0; top < DemPosts; top += Rows) {
            for (int row = 0; row < Rows; ++row) {
                const double latitude = DemSouth + DemDegrees * (DemPosts - 0.5 - (top + row)) / DemPosts;
                for (int column = 0; column < DemPosts; ++column)
                    heights[size_t(row) * DemPosts + size_t(column)] =
                        demHeight(DemWest + DemDegrees * (column + 0.5) / DemPosts, latitude);
            }
            if (GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, 0, top, DemPosts, Rows, heights.data(), DemPosts,
                             Rows, GDT_Float32, 0, 0) != CE_None)
                std::abort();
        }
        GDALClose(dataset);
        return file;
    }();
    return path;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct Run
{
    double seconds = 0;
    std::string errors; // what the command wrote to its error stream
};

// Runs `command` through the shell, its error stream into a file, and times it to its exit.
Run timed(const std::string& command)
{
    const std::string errors = (std::filesystem::temp_directory_path() / "varn-bench-render-errors.txt").string();
    const auto started = std::chrono::steady_clock::now();
    const int status = std::system((command + " > /dev/null 2> " + errors).c_str());
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::ifstream file(errors);
    std::stringstream text;
    text << file.rdbuf();
    run.errors = text.str();
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed:\n%s\n", command.c_str(), run.errors.c_str());
        std::abort();
    }
    return run;
}

// The parts `render --verbose` reports, one line each: "render timing: NAME S s".
void addParts(const std::string& errors, std::map<std::string, std::vector<double>>& parts)
{
    static const std::regex line("render timing: ([^ ]+) ([0-9.eE+-]+) s");
    for (std::sregex_iterator match(errors.begin(), errors.end(), line), end; match != end; ++match)
        parts[(*match)[1].str()].push_back(std::stod((*match)[2].str()));
}

void renderAgainstLevels(benchmark::State& state)
{
    const std::string folder = (std::filesystem::temp_directory_path() / "varn-bench-render-out").string();
    const char* baseline = std::getenv("VARN_BASELINE_TERRAIN");
    // A command line: the executable, the command and its options, then the DEM and the folder.
    const auto command = [&folder](const std::string& executable, const char* words) {
        std::string line = executable;
        line.append(" ").append(words).append(" --dem ").append(demPath()).append(" --out ").append(folder);
        return line;
    };
    for (auto _ : state) {
        std::vector<double> render, singleSample, levels, baseRender;
        std::map<std::string, std::vector<double>> parts;
        for (int round = 0; round < Rounds; ++round) {
            const Run rendered = timed(command(VARN_TERRAIN_EXECUTABLE, "render --verbose"));
            render.push_back(rendered.seconds);
            addParts(rendered.errors, parts);
            singleSample.push_back(timed(command(VARN_TERRAIN_EXECUTABLE, "render --samples 1")).seconds);
            levels.push_back(timed(command(VARN_TERRAIN_EXECUTABLE, "levels")).seconds);
            if (baseline)
                baseRender.push_back(timed(command(baseline, "render")).seconds);
        }
        state.SetIterationTime(median(render));
        state.counters["render"] = median(render);
        state.counters["levels"] = median(levels);
        state.counters["ratio"] = median(render) / median(levels);
        state.counters["render1"] = median(singleSample);
        state.counters["ratio1"] = median(singleSample) / median(levels);
        if (baseline) {
            state.counters["baseRender"] = median(baseRender);
            state.counters["baseRatio"] = median(baseRender) / median(levels);
        }
        for (const auto& [name, seconds] : parts)
            state.counters[name] = median(seconds);
    }
    std::filesystem::remove_all(folder);
}
} // namespace

BENCHMARK(renderAgainstLevels)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

BENCHMARK_MAIN();
