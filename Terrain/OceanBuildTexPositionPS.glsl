#version 450 core
// Packing of the transformed sea into the two wave textures the ocean effect samples:
// wavePosition = (x displacement, y displacement, height, 0) and
// waveDerivatives = (dh/dx, dh/dy, dDx/dx, dDy/dy), the last two by central differences over
// the periodic grid, per metre of the patch. The transforms' outputs are real; their imaginary
// parts are left out.

layout(binding = 0) uniform sampler2D waveXY;        // (Dx, Dy), complex
layout(binding = 1) uniform sampler2D waveZ;         // h, complex
layout(binding = 2) uniform sampler2D wavedZdu_dZdv; // (dh/dx, dh/dy), complex

uniform int N_minus_1;     // N - 1: wraps indices of the periodic grid
uniform float L_over_twoN; // half a texel, metres

in vec2 texCoord;

layout(location = 0) out vec4 wavePosition;
layout(location = 1) out vec4 waveDerivatives;

void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
    vec4 displacement = texelFetch(waveXY, texel, 0);
    float height = texelFetch(waveZ, texel, 0).x;
    vec4 slope = texelFetch(wavedZdu_dZdv, texel, 0);
    wavePosition = vec4(displacement.x, displacement.z, height, 0.0);

    ivec2 east = ivec2((texel.x + 1) & N_minus_1, texel.y);
    ivec2 west = ivec2((texel.x - 1) & N_minus_1, texel.y);
    ivec2 north = ivec2(texel.x, (texel.y + 1) & N_minus_1);
    ivec2 south = ivec2(texel.x, (texel.y - 1) & N_minus_1);
    // Neighbours two texels apart are 4 L_over_twoN metres apart.
    float inverseSpan = 0.25 / L_over_twoN;
    float dDxdx = (texelFetch(waveXY, east, 0).x - texelFetch(waveXY, west, 0).x) * inverseSpan;
    float dDydy = (texelFetch(waveXY, north, 0).z - texelFetch(waveXY, south, 0).z) * inverseSpan;
    waveDerivatives = vec4(slope.x, slope.z, dDxdx, dDydy);
}
