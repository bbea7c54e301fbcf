#pragma once

#include <Varn/Terrain.h>
#include <cstddef>
#include <cstdint>

namespace Varn
{
/// The ocean effect's constant block "OceanParameters" (164 bytes, std140 order). The ocean keeps
/// an image built from its options; the camera fields (48 to 95) and the patch scale field (160)
/// are filled per draw.
struct OceanParameters
{
    float colour1[4] = {};              ///< 0: options 16 to 28
    float colour0[4] = {};              ///< 16: options 0 to 12
    float colour2[4] = {};              ///< 32: options 32 to 44
    int32_t cameraPatch[2] = {};        ///< 48: floor of the camera position over P, saturated to int32
    int32_t cameraDetail[2] = {};       ///< 56: floor of 17 times the camera position over P
    float cameraPatchFraction[2] = {};  ///< 64: x - floor(x) of the camera position over P, in [0, 1)
    float cameraDetailFraction[2] = {}; ///< 72: the same of 17 times the position over P
    float inversePeriod = 0.0f;         ///< 80: 1 / P, P = patch size times patch scale
    float detailOverPeriod = 0.0f;      ///< 84: 17 / P
    float viewportSize[2] = {};         ///< 88: twice the viewport's width and height
    float shading0[4] = {};             ///< 96: options 96 to 108
    float shading1[4] = {};             ///< 112: options 112 to 124
    float scaledPatchScale = 0.0f;      ///< 128: option 48 times option 60
    float patchScale = 0.0f;            ///< 132: option 48
    float waveDirection = 0.0f;         ///< 136: OceanOptions::waveDirection (68), radians
    float wavelengthTerm = 0.0f;        ///< 140: -(Tp 9.81 Tp / 2 pi) times option 84
    float choppiness = 0.0f;            ///< 144: OceanOptions::choppiness (88)
    float seaLevel = 0.0f;              ///< 148: OceanOptions::seaLevel (72), metres
    float effectValue0 = 0.0f;          ///< 152: OceanOptions::effectValue0 (92), for the host's effect
    float effectValue1 = 0.0f;          ///< 156: OceanOptions::effectValue1 (76), for the host's effect
    float inverseWavePatchScale = 0.0f; ///< 160: 1 / s, s the wave spectrum's patch scale
};
static_assert(sizeof(OceanParameters) == 164);
static_assert(offsetof(OceanParameters, cameraPatch) == 48 && offsetof(OceanParameters, viewportSize) == 88);
static_assert(offsetof(OceanParameters, shading0) == 96 && offsetof(OceanParameters, scaledPatchScale) == 128);
static_assert(offsetof(OceanParameters, inverseWavePatchScale) == 160);

/// The image of the option-derived fields (all but 48 to 95 and 160).
OceanParameters makeOceanParameters(const OceanOptions& options);

/// Fills the camera fields of `parameters` for a camera at world (x, y) and a viewport of
/// `width` x `height` pixels, with the tiling period P = patchSize x patchScale (a float product).
/// Floors and fractions are taken in double as x - floor(x), so that fractions of negative
/// positions lie in [0, 1) too; floors beyond int32 saturate. A period that is not positive and
/// finite gives zero camera fields.
void setOceanCameraFields(OceanParameters& parameters, const OceanOptions& options, double cameraX, double cameraY,
                          uint16_t width, uint16_t height);
} // namespace Varn
