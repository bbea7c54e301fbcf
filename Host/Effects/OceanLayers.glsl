// The layers in which the ocean effect reads the one periodic wave patch, so that the sea does
// not repeat after one patch; included by both ocean shaders after "Terrain/OceanParameters.glsl".
//
// - The main layer: the patch along the waves' direction (waveDirection), P s metres wide.
// - The turned layer: the same patch turned by TurnedLayerAngle and shifted by TurnedLayerOffset.
//   Its lattice is not the main layer's, so the two do not repeat together.
// - The two are blended by weights (cos t, sin t) of a slowly varying angle t, a sum of three
//   sines of the position with periods of about three patches, not multiples of the patch: a
//   point and the point one patch away see the main layer with different weights. The weights'
//   squares add up to 1, so the heights keep their variance wherever the layers are independent.
// - The detail layer: the patch at P / 17 (OceanParameters' cameraDetail and detailOverPeriod),
//   turned by DetailLayerAngle so that its lattice does not fit the main one either. Its waves
//   are 17 times shorter and lower, with the same slopes: it carries the ripples finer than the
//   main layer's texels (17 x 8 peak wavelengths start just beyond the patch's 128 wave numbers),
//   and only its slopes are drawn (its heights, a seventeenth of the main ones, are not).

#ifndef VARN_HOST_OCEAN_LAYERS_GLSL
#define VARN_HOST_OCEAN_LAYERS_GLSL

const float TurnedLayerAngle = 0.45;             // radians, from the main layer's axes
const vec2 TurnedLayerOffset = vec2(0.37, 0.61); // patches
const float DetailLayerAngle = 1.1;              // radians, from the main layer's axes
const float DetailLevels = 4.0874628;            // log2(17): the detail layer's texels are 17 times smaller
// The blend's sines, in cycles per period P, and the angle's amplitude.
const vec2 BlendFrequencyA = vec2(0.31, 0.17);
const vec2 BlendFrequencyB = vec2(-0.12, 0.27);
const vec2 BlendFrequencyC = vec2(0.21, -0.19);
const float BlendStrength = 1.3;
const float TwoPi = 6.2831853;

// Turns world axes by -angle: the axes of a layer whose waves run along `angle`.
mat2 toLayerAxes(float angle)
{
    float c = cos(angle), s = sin(angle);
    return mat2(c, -s, s, c);
}

// The weights of the main and the turned layer at the blend's phases (cycles of its three sines).
vec2 layerWeights(vec3 cycles)
{
    vec3 sines = sin(TwoPi * cycles);
    float angle = BlendStrength * (sines.x + sines.y + sines.z);
    return vec2(cos(angle), sin(angle));
}

#endif
