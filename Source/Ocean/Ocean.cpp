/*
 * Drives the wave simulation from the ocean's options and supplies the parameters for drawing it.
 * setOptions only stores values; preRender compares them with those last applied, rebuilds the
 * grid or the sea where they differ, and then advances the waves by the time since its previous
 * run. frameParameters reads the resulting patch scale, so it reflects the new sea only after
 * preRender.
 */
#include "Ocean/Ocean.h"

#include "Support/ProfileScope.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace Varn
{
namespace
{
// Compares bit patterns, so a NaN option equals itself and does not trigger a new sea every frame.
// In exchange, 0 and -0 count as different.
bool sameValue(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}
} // namespace

void Ocean::initialize(ClipmapRenderer& terrainRenderer, IGraphicsDevice& graphicsDevice)
{
    renderer.initialize(terrainRenderer, graphicsDevice);
    initialize(graphicsDevice);
}

void Ocean::initialize(IGraphicsDevice& graphicsDevice)
{
    device = &graphicsDevice;
    spectrum.initialize(graphicsDevice);
    timer.start();
}

void Ocean::setOptions(const OceanOptions& newOptions)
{
    static_assert(OceanOptionsSize <= sizeof(OceanOptions));
    // Only the first OceanOptionsSize bytes are taken from the caller; bytes of the stored options
    // beyond that keep their values.
    std::memcpy(static_cast<void*>(&options), &newOptions, OceanOptionsSize);
    updateParameters();
}

OceanParameters Ocean::frameParameters(const FrameRecord& record) const
{
    OceanParameters parameters = parameterImage;
    setOceanCameraFields(parameters, options, record.cameraPosition[0], record.cameraPosition[1], record.viewport[2],
                         record.viewport[3]);
    // The scale of the generated sea wins over one computed from the options, since refused
    // options can leave an older sea running. If neither is positive the inverse falls back to 1.
    float patchScale = spectrum.hasSea() ? spectrum.getPatchScale() : 0.0f;
    WavePatch patch;
    if (!(patchScale > 0.0f) && computeWavePatch(options.patchSize, options.peakPeriod, patch))
        patchScale = patch.scale;
    parameters.inverseWavePatchScale = patchScale > 0.0f ? 1.0f / patchScale : 1.0f;
    return parameters;
}

void Ocean::preRender(FrameRecord& record)
{
    if (!device || !record.context)
        return;
    ProfileScope scope(*record.context, "Ocean::preRender");
    bool generate = false;
    if (options.gridExponent != lastGridExponent) {
        // Remembered before the attempt, so a refused exponent is tried and logged once, not every
        // frame.
        lastGridExponent = options.gridExponent;
        // A refused grid keeps the previous grid and its sea.
        generate = spectrum.resize(options.gridExponent);
    }
    if (!sameValue(options.patchSize, lastPatchSize) || !sameValue(options.peakPeriod, lastPeakPeriod)) {
        lastPatchSize = options.patchSize;
        lastPeakPeriod = options.peakPeriod;
        generate = true;
    }
    // Without a grid the changed options are skipped here, but the first accepted resize sets
    // generate and picks them up.
    if (generate && spectrum.getSize() > 0) {
        WaveSpectrumParameters parameters;
        parameters.patchSize = options.patchSize;
        parameters.rampStart = 0.0f;
        parameters.rampEnd = 0.0f;
        parameters.peakPeriod = options.peakPeriod;
        parameters.windSpeed = WindSpeed;
        parameters.windDirection = WindDirection;
        parameters.amplitudeScale = 0.0f;
        parameters.seed = Seed;
        // Refused options on a new grid: the grid gets the sea of the last accepted options.
        if (spectrum.generate(parameters) == 0.0f && !spectrum.hasSea())
            spectrum.regenerate();
    }
    const float deltaSeconds = static_cast<float>(timer.elapsedSeconds());
    // The timer restarts only here, so the time of frames that returned early above is added to
    // the next step.
    timer.start();
    spectrum.update(record, deltaSeconds);
}

float Ocean::highestWater(float heightScale) const
{
    // This is the deep-water wavelength g T^2 / (2 pi) times the length factor. A period of 10 and
    // a factor of 1 give about 156.1, so about 78.1 is added to the scaled sea level.
    const float wavelengthTerm =
        options.peakPeriod * 9.81f * options.peakPeriod / 6.2831855f * options.waveLengthFactor;
    return options.seaLevel * heightScale + 0.5f * std::fabs(wavelengthTerm);
}

void Ocean::release()
{
    renderer.release();
    spectrum.release();
    device = nullptr;
}
} // namespace Varn
