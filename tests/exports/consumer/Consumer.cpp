#include <Varn/Terrain.h>
#include <cstdio>
#include <filesystem>

// Creates, configures and destroys a terrain through the installed library, and checks that the
// package names the folder of the module's effects and of the host effects with their contract.
int main()
{
    Varn::Terrain* terrain = Varn::terrainCreate();
    if (!terrain)
        return 1;
    Varn::WorldOptions options;
    options.heightScale = 2.0f;
    Varn::terrainSetWorldOptions(terrain, &options);
    Varn::TerrainMetrics metrics;
    metrics.frames = 99;
    Varn::terrainGetTerrainMetrics(terrain, &metrics);
    Varn::terrainDestroy(terrain);
    if (metrics.frames != 0)
        return 2;
    const std::filesystem::path folder(VARN_TERRAIN_EFFECT_DIR);
    for (const char* file : {"Terrain/ClipmapUpdateVS.glsl", "Effects/TerrainVS.glsl", "Effects/README.md"}) {
        if (!std::filesystem::is_regular_file(folder / file)) {
            std::fprintf(stderr, "no %s under %s\n", file, VARN_TERRAIN_EFFECT_DIR);
            return 3;
        }
    }
    return 0;
}
