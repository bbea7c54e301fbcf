#pragma once

#include <Varn/Rendering/GraphicsDevice.h>
#include <Varn/Terrain.h>
#include <array>
#include <cstdint>
#include <vector>

namespace Varn::Host
{
/// The host's picture of a terrain: its frame targets, its terrain colour and depth effects
/// (Effects/ beside the device library) and the two passes of every frame.
///
/// Targets: an sRGB colour texture and a depth image of two floats per pixel (the window depth and
/// the distance along the view axis), drawn together by the colour effect, with a depth buffer.
/// Sky keeps the clear values: the sky colour, and depth (1, -1).
class TerrainView
{
public:
    /// Depth image value of pixels no terrain covers: window depth 1, distance -1.
    static constexpr float SkyDistance = -1.0f;

    /// Makes the targets on `graphicsDevice`. Throws HostError when the device cannot.
    TerrainView(IGraphicsDevice& graphicsDevice, int pictureWidth, int pictureHeight);
    ~TerrainView();
    TerrainView(const TerrainView&) = delete;
    TerrainView& operator=(const TerrainView&) = delete;

    /// Loads the effects again when the terrain's effect parameters (imagery layers, normal maps)
    /// differ from those the loaded ones were built for, and hands them, the targets and the
    /// effect callback to `record`. Throws HostError when an effect does not load.
    void prepare(Terrain& terrain, FrameRecord& record);

    /// Draws the ocean effect (Effects/OceanVS.glsl, OceanPS.glsl) after the terrain in every
    /// frame; with `imagery`, built to show the ground's imagery through shallow water.
    void setOcean(bool on, bool imagery);

    /// Clears the targets and runs the terrain's depth and colour passes of this frame, and the
    /// ocean pass when the ocean is on; call it between terrainPreRender and terrainPostRender.
    void draw(Terrain& terrain, FrameRecord& record);

    /// The colour as sRGB bytes (red, green, blue, alpha), row 0 at the top. The view keeps the
    /// bytes, and the next readColour writes over them: a caller copies what it keeps longer.
    const std::vector<uint8_t>& readColour();
    /// The depth image as (window depth, distance) pairs, row 0 at the top; kept by the view
    /// until the next readDepth, as the colour is.
    const std::vector<float>& readDepth();

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    /// Background colour of the picture (sRGB-encoded when written).
    void setSkyColour(const std::array<float, 4>& colour) { skyColour = colour; }
    /// The view-projection the effect callback sets, from the last prepared record.
    const std::array<float, 16>& getViewProjection() const { return viewProjection; }
    EffectHandle getColourEffect() const { return colourEffect; }
    /// The sRGB colour texture the picture is drawn into, for a host that shows it.
    TextureHandle getColourTexture() const { return colourTexture; }
    EffectHandle getDepthEffect() const { return depthEffect; }
    EffectHandle getOceanEffect() const { return oceanEffect; }

    /// Releases the effects and targets; the destructor does it too.
    void release();

private:
    /// Copies the picture of `target` into `destination` (width x height x bytesPerPixel bytes),
    /// row 0 at the top.
    void read(RenderTargetHandle target, uint32_t bytesPerPixel, uint8_t* destination);
    void loadEffects(const EffectParameters& parameters);

    IGraphicsDevice* device;
    int width;
    int height;
    TextureHandle colourTexture = InvalidHandle;
    TextureHandle depthTexture = InvalidHandle;
    RenderTargetHandle frameTarget = InvalidHandle;  // both textures: what the colour effect draws
    RenderTargetHandle colourTarget = InvalidHandle; // the colour texture alone, for clears and reads
    RenderTargetHandle depthImageTarget = InvalidHandle;
    DepthStencilTargetHandle depthStencil = InvalidHandle;
    BufferHandle readback = InvalidHandle;
    EffectHandle colourEffect = InvalidHandle;
    EffectHandle depthEffect = InvalidHandle;
    EffectHandle oceanEffect = InvalidHandle;
    bool ocean = false;
    bool oceanImagery = false;
    std::array<float, 4> cameraRenderPosition{}; ///< xy: the camera in render space, for the ocean effect
    EffectParameters loaded;
    bool effectsLoaded = false;
    std::array<float, 16> viewProjection{};
    std::array<float, 4> skyColour{0.55f, 0.7f, 0.9f, 1.0f};
    std::vector<uint8_t> colourPixels; ///< of the last readColour
    std::vector<float> depthPixels;    ///< of the last readDepth
};
} // namespace Varn::Host
