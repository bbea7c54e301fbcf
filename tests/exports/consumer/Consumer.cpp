#include <Varn/Terrain.h>
#include <cstdio>
#include <filesystem>

// Creates, configures and destroys a terrain through the installed library, and checks that the
// package names the folder of the module's effects.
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
    if (!std::filesystem::is_directory(std::filesystem::path(VARN_TERRAIN_EFFECT_DIR) / "Terrain")) {
        std::fprintf(stderr, "no effect folder under %s\n", VARN_TERRAIN_EFFECT_DIR);
        return 3;
    }
    return 0;
}
