#pragma once

#include "Ocean/OceanParameters.h"
#include "Ocean/OceanRenderer.h"
#include "Ocean/WaveSpectrum.h"

#include <Varn/Foundation/Timer.h>
#include <Varn/Terrain.h>

namespace Varn
{
/// The terrain's ocean: keeps the host's ocean options and drives the wave spectrum once per
/// pre-render, rebuilding the grid and the sea when their options change; its renderer draws the
/// water over the clipmap blocks in the ocean pass. Render thread only.
class Ocean
{
public:
    /// The values the ocean generates every sea with; the options record does not carry them.
    static constexpr float WindSpeed = 10.0f;
    static constexpr float WindDirection = 0.0f;
    static constexpr uint32_t Seed = 42;

    Ocean() = default;
    Ocean(const Ocean&) = delete;
    Ocean& operator=(const Ocean&) = delete;

    /// Stores the terrain's renderer and the device, makes the ocean's blend state, sets up the
    /// wave spectrum and starts the timer.
    void initialize(ClipmapRenderer& terrainRenderer, IGraphicsDevice& device);
    /// The same without a terrain renderer: the spectrum runs and the ocean pass draws nothing.
    void initialize(IGraphicsDevice& device);

    /// Copies the host's options (the 129 bytes of the record) and rebuilds the parameter image
    /// from them, so that no ocean frame draws with an image of older options; the sea follows at
    /// the next pre-render.
    void setOptions(const OceanOptions& newOptions);
    const OceanOptions& getOptions() const { return options; }

    /// Rebuilds the option-derived fields of the parameter image.
    void updateParameters() { parameterImage = makeOceanParameters(options); }

    /// The parameter block of one draw: the image with the camera fields of the record's camera
    /// and viewport and the inverse of the wave patch scale (of the current sea, or of the patch
    /// the options give before there is one; 1 when they give none).
    OceanParameters frameParameters(const FrameRecord& record) const;

    /// Resizes the grid when the grid exponent changed, generates the sea when the grid, the
    /// patch size or the peak period changed, and advances it by the time since the previous
    /// pre-render. Options the spectrum refuses are reported once per change and keep the
    /// previous grid or sea.
    void preRender(FrameRecord& record);

    // --- The ocean pass (oceanRender), in this order --------------------------------------

    /// Takes up the ocean effect the pass stored in the view's entry of oceanViews.
    void bindView(IBuffers& buffers, IEffects& effects, uint64_t imageryLayerCount, uint64_t viewIndex)
    {
        renderer.bindView(buffers, effects, imageryLayerCount, viewIndex, options.bindImagery != 0);
    }
    /// The view's effect, states, wave textures and blocks on the frame's context.
    bool bind(FrameRecord& record) { return renderer.bind(record, spectrum); }
    /// RenderParameters, GlobalParameters and OceanParameters of the frame.
    void setFrameParameters(const FrameRecord& record, const RenderOptions& renderOptions,
                            const GlobalParameters& global)
    {
        renderer.setFrameParameters(record, renderOptions, global, frameParameters(record));
    }
    /// The blocks of the draw list the view's terrain pass found visible, but for those whose
    /// ground lies above the highest water.
    void drawLevels(const FrameRecord& record, const RenderOptions& renderOptions, float heightScale)
    {
        OceanSurface surface;
        surface.seaHeight = options.seaLevel * heightScale;
        surface.highestWater = highestWater(heightScale);
        surface.waveBound = surface.highestWater - surface.seaHeight;
        renderer.drawLevels(record, renderOptions, surface);
    }

    /// The highest render-space height water reaches under these options: sea level times the
    /// height scale, plus half the peak wavelength term (OceanParameters 140), which the ocean
    /// effect's wave heights must stay within (the host's reach 0.064 of it per standard
    /// deviation, so this is about 8 of them).
    float highestWater(float heightScale) const;

    /// Releases every device object.
    void release();

    OceanRenderer& getRenderer() { return renderer; }
    const OceanRenderer& getRenderer() const { return renderer; }
    WaveSpectrum& getSpectrum() { return spectrum; }
    const WaveSpectrum& getSpectrum() const { return spectrum; }

private:
    OceanOptions options;
    OceanParameters parameterImage = makeOceanParameters(options);
    Timer timer; ///< restarted by every pre-render: its reading is the frame's time step
    WaveSpectrum spectrum;
    OceanRenderer renderer;            ///< blend state, input layout and per-view bindings of the ocean pass
    IGraphicsDevice* device = nullptr; ///< the host's; not owned
    // The options the spectrum was last asked for, accepted or not, so that a refused value is
    // reported once rather than every frame. Compared bit for bit: a NaN equals itself here.
    float lastPatchSize = -1.0f;
    int32_t lastGridExponent = -1;
    float lastPeakPeriod = -1.0f;
};
} // namespace Varn
