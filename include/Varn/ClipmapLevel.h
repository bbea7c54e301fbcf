#pragma once

#include <Varn/Export.h>
#include <Varn/RasterLevel.h>
#include <Varn/Rendering/Handles.h>
#include <cstdint>

namespace Varn
{
/// The written extent of a level whose texture holds nothing: empty (its max below its min), so
/// that the level is written in full at its next update. Levels start with it.
inline constexpr Extent NothingWritten{1, 1, 0, 0};

/// The texel of a level texture that holds the level's first post (current extent minX, minY).
class VARN_TERRAIN_API TextureOrigin
{
public:
    int32_t x = 0;
    int32_t y = 0;

    TextureOrigin() = default;
    TextureOrigin(int32_t x, int32_t y);
    TextureOrigin(const TextureOrigin&) = default;
    TextureOrigin(TextureOrigin&&) = default;
    TextureOrigin& operator=(const TextureOrigin& other);
    TextureOrigin& operator=(TextureOrigin&& other) noexcept;

    /// y for a non-zero index, x for 0.
    int32_t& operator[](uint64_t index);
    const int32_t& operator[](uint64_t index) const;
};

/// The GPU texture of a clipmap level; made and released by the renderer.
struct LevelTexture
{
    TextureHandle handle = NoHandle;
    uint64_t size = 0;  ///< bytes: width * height * getBpp(format)
    int32_t width = 0;  ///< texels
    int32_t height = 0; ///< texels
    RenderTargetHandle renderTarget = InvalidHandle;
    float clearValue[4] = {0, 0, 0, 0};
    bool mipChain = false; ///< made with a mip chain, whose levels the passes regenerate
    /// The frame (pre-render) whose passes last regenerated the mip chain: a stamp of the drawing
    /// passes, which see the levels as constant.
    mutable uint64_t mipmapsFrame = ~0ull;
};

/// One level of a clipmap stack: a window of posts of one raster level held in a toroidally
/// addressed texture. Copies share the device objects; only the terrain's level release frees them.
class VARN_TERRAIN_API ClipmapLevel
{
public:
    int64_t index = -1;                       ///< position in its stack, 0 = coarsest; 0 for base levels
    bool wholeLevel = false;                  ///< base levels: the texture holds the whole raster level
    const RasterLevel* rasterLevel = nullptr; ///< the raster level shown; none for normal map levels
    ClipmapLevel* coarser = nullptr;          ///< next coarser level; itself for a base level
    ClipmapLevel* finer = nullptr;            ///< next finer level; none for the finest
    LevelTexture texture;
    TextureOrigin origin;                  ///< toroidal origin of the texture
    uint8_t latitudeTrimFlag = 0;          ///< placement inside the coarser level, latitude
    uint8_t longitudeTrimFlag = 0;         ///< placement inside the coarser level, longitude
    Extent writtenExtent = NothingWritten; ///< posts the texture holds; NothingWritten: nothing
    Extent extent{0, 0, 0, 0};             ///< posts the level covers this frame
    ClipmapLevel* normalLevel = nullptr;   ///< the normal map level beside an elevation level
    bool tracksHeightRange = false;        ///< the source reports per-tile height ranges
    float minHeight = 0;                   ///< height range of the loaded tiles under the level
    float maxHeight = 0;

    ClipmapLevel() = default;
    ClipmapLevel(const ClipmapLevel& other) = default;
    ClipmapLevel& operator=(const ClipmapLevel& other) = default;
};
} // namespace Varn
