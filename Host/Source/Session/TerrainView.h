#pragma once

#include "Atmosphere.h"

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
/// The sky (Atmosphere, Effects/SkyPS.glsl) is drawn into the colour alone, behind the terrain
/// (where the terrain left the far depth) and before the ocean; the depth image keeps its clear
/// values there, (1, -1).
class TerrainView
{
public:
    /// Depth image value of pixels no terrain covers: window depth 1, distance -1.
    static constexpr float SkyDistance = -1.0f;
    /// The colour effect's taps along a pixel's footprint over imagery (TerrainColorPS.glsl's own
    /// default): they span footprints of up to 16 texels of a level, 8 of its coarser level.
    static constexpr int DefaultImageryFootprintTaps = 8;

    /// Makes the targets on `graphicsDevice`; with `pictureSamples` above 1 the colour is drawn
    /// multisampled and resolved into the colour texture. Throws HostError when the device cannot.
    TerrainView(IGraphicsDevice& graphicsDevice, int pictureWidth, int pictureHeight, int pictureSamples = 1);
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
    /// Multisampled, the colour passes run into the multisampled target, and first also into the
    /// single-sample targets when the depth image is kept (setDepthImage), so that the depth image
    /// is exactly what a single-sample picture has.
    /// Without the picture (setPicture) only the terrain's depth pass runs, which the next
    /// frame's centre search reads; the targets keep the last picture drawn.
    void draw(Terrain& terrain, FrameRecord& record);

    /// Whether draw makes the picture (on by default): a host that keeps only the picture of
    /// a later frame saves the colour passes of the frames before it.
    void setPicture(bool on) { picture = on; }

    /// Multisampled: whether the frames also draw the depth image (on by default). A host that
    /// never reads it (the viewer) saves the second colour pass. Single-sample frames always draw it.
    void setDepthImage(bool on) { depthImage = on; }
    /// Taps along a pixel's footprint with which the colour effect filters imagery at most
    /// (IMAGERY_FOOTPRINT_TAPS; 0 reads the texels at each pixel as without the filter). Takes
    /// effect when the effects are next loaded: set it before the first frame.
    void setImageryFootprintTaps(int taps) { imageryFootprintTaps = taps; }
    /// The standard deviation of the heights in the ocean's wave textures, which the ocean effect
    /// divides its heights by (0: not known, taken as 1).
    void setWaveDeviation(float deviation) { waveStatistics[0] = deviation; }
    /// Samples per pixel of the colour: 1 single-sample.
    int getSamples() const { return samples; }

    /// The colour as sRGB bytes (red, green, blue, alpha), row 0 at the top. The view keeps the
    /// bytes, and the next readColour writes over them: a caller copies what it keeps longer.
    const std::vector<uint8_t>& readColour();
    /// The depth image as (window depth, distance) pairs, row 0 at the top; kept by the view
    /// until the next readDepth, as the colour is.
    const std::vector<float>& readDepth();

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    /// The sky behind the terrain and the haze in front of it, from the next frame on.
    void setAtmosphere(const Atmosphere& air) { atmosphere = air; }
    const Atmosphere& getAtmosphere() const { return atmosphere; }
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
    /// Draws the sky over the viewport of `target`; with `depth`, only where the depth there is
    /// still the far plane's (behind the terrain drawn before), without writing it.
    void drawSky(IContext& context, RenderTargetHandle target, DepthStencilTargetHandle depth);

    IGraphicsDevice* device;
    int width;
    int height;
    int samples = 1;
    bool depthImage = true;
    bool picture = true;
    int imageryFootprintTaps = DefaultImageryFootprintTaps;
    TextureHandle colourTexture = InvalidHandle;
    // Multisampled frames: the colour drawn with `samples` samples and its depth buffer.
    TextureHandle multisampleTexture = InvalidHandle;
    RenderTargetHandle multisampleTarget = InvalidHandle;
    DepthStencilTargetHandle multisampleDepth = InvalidHandle;
    TextureHandle depthTexture = InvalidHandle;
    RenderTargetHandle frameTarget = InvalidHandle;  // both textures: what the colour effect draws
    RenderTargetHandle colourTarget = InvalidHandle; // the colour texture alone, for clears and reads
    RenderTargetHandle depthImageTarget = InvalidHandle;
    DepthStencilTargetHandle depthStencil = InvalidHandle;
    BufferHandle readback = InvalidHandle;
    EffectHandle colourEffect = InvalidHandle;
    EffectHandle depthEffect = InvalidHandle;
    EffectHandle oceanEffect = InvalidHandle;
    EffectHandle skyEffect = InvalidHandle;                // Effects/SkyVS.glsl, SkyPS.glsl
    DepthStencilStateHandle skyDepthState = InvalidHandle; ///< less-equal test, no write: the sky behind the terrain
    Atmosphere atmosphere;
    bool ocean = false;
    bool oceanImagery = false;
    std::array<float, 4> waveStatistics{};       ///< x: the wave textures' height deviation
    std::array<float, 4> cameraRenderPosition{}; ///< xyz: the camera in render space, for the haze and the ocean
    EffectParameters loaded;
    bool effectsLoaded = false;
    std::array<float, 16> viewProjection{};
    std::array<float, 16> inverseViewProjection{}; ///< for the sky's rays
    std::array<float, 4> viewport{};               ///< of the last prepared record, for the sky
    std::vector<uint8_t> colourPixels;             ///< of the last readColour
    std::vector<float> depthPixels;                ///< of the last readDepth
};
} // namespace Varn::Host
