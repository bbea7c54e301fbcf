// The ocean's parameter block, exactly as the module lays it out (std140) and fills it, for the
// host's ocean effect; both of its shaders include this file after "Terrain/ShaderParameters.glsl".

#ifndef TERRAIN_OCEAN_PARAMETERS
#define TERRAIN_OCEAN_PARAMETERS

layout(std140) uniform OceanParameters
{
    vec4 skyColour;               //   0: the sky the water reflects (rgb)
    vec4 deepColour;              //  16: water far from the shore (rgb) and its opacity (a)
    vec4 shallowColour;           //  32: water at the shore (rgb) and its opacity (a)
    ivec2 cameraPatch;            //  48: floor of the camera's world position over the period P
    ivec2 cameraDetail;           //  56: the same at P / 17
    vec2 cameraPatchFraction;     //  64: the rest, in [0, 1)
    vec2 cameraDetailFraction;    //  72
    float inversePeriod;          //  80: 1 / P
    float detailOverPeriod;       //  84: 17 / P
    vec2 doubledViewport;         //  88: twice the viewport in pixels
    vec4 shading0;                //  96: x fade-in depth at the shore (m), z reflectance at normal incidence
    vec4 shading1;                // 112: x depth of the deep colour (m), y glint exponent, z glint strength, w ambient share
    float scaledPatchScale;       // 128
    float patchScale;             // 132
    float waveDirection;          // 136: radians from east towards north that the waves run
    float wavelengthTerm;         // 140: -(peak wavelength) x the wave height factor
    float choppiness;             // 144: horizontal displacement per unit of height
    float seaLevel;               // 148: metres
    float effectValue0;           // 152: OceanOptions::effectValue0, for a host effect of its own
    float effectValue1;           // 156: OceanOptions::effectValue1, for a host effect of its own
    float inverseWavePatchScale;  // 160: 1 / s: the wave textures hold s times the requested patch
};

#endif
