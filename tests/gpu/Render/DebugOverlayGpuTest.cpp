// The debug overlays on the OpenGL device: with tiles the size of the level textures, every tile
// read back from the host's picture holds its level texture, north up (imagery byte for byte,
// elevation as grey through the brightness rule), and a terrain on a second device of the same
// process draws overlays of its own.
#include "TerrainRenderFixture.h"
#include "support/TerrainInternals.h"

#include <Context/TerrainContext.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

using namespace Varn;
using namespace Varn::Testing;

namespace
{
// The sRGB encoding of a linear value, as the picture's sRGB target stores it.
int srgbByte(double linear)
{
    linear = std::clamp(linear, 0.0, 1.0);
    const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return int(std::lround(encoded * 255.0));
}

class OverlayPictures : public TerrainRenderTest
{
protected:
    TerrainSetup overlaySetup() const
    {
        TerrainSetup terrainSetup;
        terrainSetup.levels = 3;
        terrainSetup.postsPerTile = 16;
        terrainSetup.tileDegrees = 0.01;
        terrainSetup.tilesWide = terrainSetup.tilesHigh = 4;
        terrainSetup.clipmapSize = 31;
        terrainSetup.imagery = true;
        // Neither surface is symmetric north to south or east to west, so a mirrored tile differs.
        terrainSetup.height = [](double longitude, double latitude) {
            return 100.0 + 40000.0 * longitude + 25000.0 * latitude * latitude / 0.04;
        };
        terrainSetup.colour = [](double longitude, double latitude) {
            const uint32_t red = uint32_t(longitude * 6000.0) & 0xFF;
            const uint32_t green = uint32_t(latitude * 9000.0) & 0xFF;
            const uint32_t blue = uint32_t((longitude + 2.0 * latitude) * 3000.0) & 0xFF;
            return red | green << 8 | blue << 16 | 0xFFu << 24;
        };
        return terrainSetup;
    }

    void showOnly(bool elevation, bool imagery, int tileWidth, int tileHeight)
    {
        DebugOptions options;
        options.showElevationLevels = elevation ? 1 : 0;
        options.showImageryLevels = imagery ? 1 : 0;
        options.tileWidth = float(tileWidth);
        options.tileHeight = float(tileHeight);
        terrainSetDebugOptions(terrain, &options);
    }

    // The texels of a level texture, bottom row first.
    std::vector<uint8_t> readLevel(const ClipmapLevel& level, uint32_t bytesPerTexel)
    {
        context().setRenderTargets(level.texture.renderTarget, NoHandle);
        return readBytes(0, 0, level.texture.width, level.texture.height, 0, bytesPerTexel);
    }

    // Checks that tile i of a w x h layout in the picture shows `level`; the slot is worked out
    // here from the viewport: floor(Width / w) tiles to a row from the top-left corner.
    void expectTile(const std::vector<uint32_t>& picture, size_t i, const ClipmapLevel& level, bool elevation)
    {
        const int w = level.texture.width, hgt = level.texture.height;
        const int perRow = Width / w;
        const int x = int(i % size_t(perRow)) * w;
        const int y = Height - hgt * int(i / size_t(perRow) + 1);
        ASSERT_GE(y, 0) << "tile " << i << " does not fit the picture";
        const std::vector<uint8_t> texels = readLevel(level, 4);
        int worst = 0;
        for (int row = 0; row < hgt; ++row) {
            for (int column = 0; column < w; ++column) {
                const uint32_t shown = picture[size_t(y + row) * Width + size_t(x + column)];
                const size_t texel = (size_t(row) * size_t(w) + size_t(column)) * 4;
                int expected[3];
                if (elevation) {
                    float heightValue;
                    std::memcpy(&heightValue, texels.data() + texel, 4);
                    expected[0] = expected[1] = expected[2] = srgbByte(heightValue * 0.0005);
                } else {
                    for (int c = 0; c < 3; ++c)
                        expected[c] = texels[texel + size_t(c)];
                }
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(int((shown >> (8 * c)) & 0xFF) - expected[c]));
                ASSERT_EQ(shown >> 24, 0xFFu) << "tile " << i << " at " << column << ", " << row;
            }
        }
        EXPECT_LE(worst, elevation ? 1 : 0) << "tile " << i;
    }

    // Every level of one stack, drawn as overlays with tiles of its texture size.
    void checkStack(bool elevation)
    {
        const std::vector<ClipmapLevel>& stack =
            elevation ? internals(terrain).levels.terrainLevels : internals(terrain).levels.imageryLevels.front();
        ASSERT_FALSE(stack.empty());
        showOnly(elevation, !elevation, stack.front().texture.width, stack.front().texture.height);
        frame();
        const std::vector<uint32_t> picture = readColour();
        for (size_t i = 0; i < stack.size(); ++i) {
            SCOPED_TRACE(elevation ? "elevation level" : "imagery level");
            ASSERT_EQ(stack[i].texture.width, stack.front().texture.width);
            expectTile(picture, i, stack[i], elevation);
        }
    }
};

TEST_F(OverlayPictures, EachTileHoldsItsLevelTextureNorthUpOnEveryDevice)
{
    for (int deviceRun = 0; deviceRun < 2; ++deviceRun) {
        SCOPED_TRACE(deviceRun == 0 ? "first device" : "second device");
        if (deviceRun == 1) {
            // The first device goes with every object the terrain and its overlays made on it
            // (the fixture checks that nothing stays alive); a fresh one takes its place.
            TearDown();
            SetUp();
            ASSERT_TRUE(graphicsDevice);
        }
        camera.x = 0.02 * UnitsPerDegree;
        camera.y = 0.02 * UnitsPerDegree;
        camera.height = 300;
        createTerrain(overlaySetup());
        settle();
        checkStack(true);
        checkStack(false);
    }
}
} // namespace
