#pragma once

#include <Varn/Rendering/Format.h>
#include <Varn/Rendering/GraphicsDevice.h>
#include <cstdint>

namespace Varn
{
class ClipmapRenderer;
class LevelStacks;
struct DebugOptions;
struct FrameRecord;

/// Where the overlay tiles go: slots of w x h pixels in rows from the top of the frame's viewport,
/// left to right, as many to a row as fit wholly inside it. Plain arithmetic, no device.
class OverlayTileLayout
{
public:
    /// A tile's rectangle in viewport pixels of the device (y counts from the bottom).
    struct Tile
    {
        int32_t x = 0, y = 0, width = 0, height = 0;
    };

    /// Tile sizes outside [1, MaxTileSize] are refused: below one pixel there is nothing to place
    /// (and a size of 0 would be divided by), above it no viewport could hold a tile.
    static constexpr float MaxTileSize = 65535.0f;
    static bool acceptsTileSize(float width, float height);

    /// A layout over the viewport (x, y, width, height) with tiles of the given size, truncated to
    /// whole pixels; the sizes must be accepted ones.
    OverlayTileLayout(const uint16_t viewport[4], float tileWidth, float tileHeight);

    /// The rectangle of the current slot.
    Tile current() const;
    /// True while the current slot lies inside the viewport: rows below its bottom edge are not drawn.
    bool fits() const;
    /// Moves to the next slot, wrapping to the next row when the next tile would pass the row's end.
    void advance();

private:
    int32_t left, bottom, viewportWidth, viewportHeight;
    int32_t tileWidth, tileHeight;
    int32_t perRow; ///< tiles that fit wholly in a row; at least 1
    int32_t column = 0;
    int32_t row = 1; ///< rows count from 1 at the top
};

/// The debug overlays of one terrain: its depth targets, its depth query texture and its level
/// textures drawn as tiles over the host's picture at the end of the frame, each switched by the
/// debug options. The device objects are made on the first tile drawn, on the terrain's device,
/// and belong to this terrain: another terrain (possibly on another device) has its own.
class ClipmapDebugOverlay
{
public:
    /// Brightness of the elevation tiles: 2000 height units show as full white.
    static constexpr float ElevationBrightness = 0.0005f;

    ClipmapDebugOverlay() = default;
    ClipmapDebugOverlay(const ClipmapDebugOverlay&) = delete;
    ClipmapDebugOverlay& operator=(const ClipmapDebugOverlay&) = delete;

    /// Draws the overlays the options switch on into the record's colour target, inside its
    /// viewport. The record's targets and viewport and the default depth-stencil state are set
    /// again afterwards; the overlays test and write no depth. `imageryFormat` is the format of
    /// imagery layer 0's level textures.
    void renderDebugOverlays(FrameRecord& record, const DebugOptions& options, const ClipmapRenderer& renderer,
                             const LevelStacks& levels, Format imageryFormat, IGraphicsDevice& device);

    /// Draws one texture into the rectangle (x, y, width, height) of the bound render target,
    /// north up, its colour times `brightness`; single-channel textures show as grey. A texture
    /// that names no object is skipped.
    void drawOverlayQuad(IGraphicsDevice& device, IContext& context, TextureHandle texture, float x, float y,
                         float width, float height, float brightness, bool singleChannel);

    /// Releases every device object made for the overlays; the next tile drawn makes them again.
    void release(IGraphicsDevice& device);

    /// True once the device objects exist.
    bool hasResources() const { return HandleIsValid(quadVertexBuffer); }

    // Device objects, in the order they are made; all start invalid.
    EffectHandle effect = InvalidHandle; ///< "ClipmapDebugVS" / "ClipmapDebugPS"
    VertexFormatHandle vertexFormat = InvalidHandle;
    InputLayoutHandle inputLayout = InvalidHandle;
    VertexBufferHandle quadVertexBuffer = InvalidHandle;
    SamplerStateHandle samplerState = InvalidHandle;
    DepthStencilStateHandle depthStencilState = InvalidHandle;

private:
    /// Makes the device objects; false, once reported, when the effect or another object cannot be
    /// made (the overlays are then not drawn until the terrain's next device).
    bool createResources(IGraphicsDevice& device);

    IGraphicsDevice* resourceDevice = nullptr; ///< the device the objects were made on
    bool failed = false;                       ///< making them failed on resourceDevice
    float refusedWidth = 0, refusedHeight = 0; ///< last refused tile size, reported once
};
} // namespace Varn
