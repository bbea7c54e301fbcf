#pragma once

#include "Ocean/OceanParameters.h"
#include "Ocean/WaveSpectrum.h"

#include <Varn/Foundation/Timer.h>
#include <Varn/Terrain.h>

namespace Varn
{
/// The terrain's ocean: keeps the host's ocean options and drives the wave spectrum once per
/// pre-render, rebuilding the grid and the sea when their options change. Render thread only.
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

    /// Sets up the wave spectrum on the device and starts the timer.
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

    /// Releases every device object.
    void release();

    WaveSpectrum& getSpectrum() { return spectrum; }
    const WaveSpectrum& getSpectrum() const { return spectrum; }

private:
    OceanOptions options;
    OceanParameters parameterImage = makeOceanParameters(options);
    Timer timer; ///< restarted by every pre-render: its reading is the frame's time step
    WaveSpectrum spectrum;
    IGraphicsDevice* device = nullptr; ///< the host's; not owned
    // The options the spectrum was last asked for, accepted or not, so that a refused value is
    // reported once rather than every frame. Compared bit for bit: a NaN equals itself here.
    float lastPatchSize = -1.0f;
    int32_t lastGridExponent = -1;
    float lastPeakPeriod = -1.0f;
};
} // namespace Varn
