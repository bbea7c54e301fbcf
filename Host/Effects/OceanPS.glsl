#version 450 core
// Ocean pixel shader: water only over ground below sea level, shaded from the normal the wave
// slopes ("waveDerivatives") give: the water colour from shallow to deep by the depth of the
// ground, a Fresnel reflection of the sky and the sun's glint, faded in at the shoreline. With
// OCEAN_IMAGERY the ground's imagery shows through shallow water. README.md beside this file is
// the contract with the terrain module.

#ifndef IMAGERY_LAYERS
#define IMAGERY_LAYERS 0
#endif
#ifndef OCEAN_IMAGERY
#define OCEAN_IMAGERY 0
#endif

#define TERRAIN_COLOUR_BLOCKS
#include "Terrain/ShaderParameters.glsl"
#include "Terrain/OceanParameters.glsl"

uniform vec4 cameraRenderPosition; // xy: the camera's render-space x, y

layout(binding = 1) uniform sampler2D waveDerivatives; // (dh/dx, dh/dy, dDx/dx, dDy/dy) per metre, periodic

#if OCEAN_IMAGERY && IMAGERY_LAYERS > 0
layout(binding = 9) uniform sampler2D imageryTexture[IMAGERY_LAYERS];
#endif

in vec2 levelPost;
in vec2 renderPosition;
in vec2 waveCoordinate;
in float groundHeight;
in float missing;
in vec4 clipPosition;

layout(location = 0) out vec4 colour;
layout(location = 1) out vec4 depth;

// Bilinear by hand with wrapping, as in the vertex shader: no seam where the patches meet.
vec4 samplePeriodic(sampler2D waves, vec2 coordinate)
{
    ivec2 size = textureSize(waves, 0);
    vec2 texel = coordinate * vec2(size) - 0.5;
    vec2 lower = floor(texel);
    vec2 f = texel - lower;
    ivec2 t0 = ivec2(lower);
    ivec2 a = t0 - size * ivec2(floor(vec2(t0) / vec2(size)));
    ivec2 b = (a + 1) - size * ivec2(floor(vec2(a + 1) / vec2(size)));
    vec4 c00 = texelFetch(waves, a, 0);
    vec4 c10 = texelFetch(waves, ivec2(b.x, a.y), 0);
    vec4 c01 = texelFetch(waves, ivec2(a.x, b.y), 0);
    vec4 c11 = texelFetch(waves, b, 0);
    return mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
}

float waveAmplitude()
{
    return -wavelengthTerm * 0.064;
}

bool isDiscarded(float waterDepth)
{
    if (missing > 0.0 || waterDepth <= 0.0)
        return true;
    vec2 allowance = 1.0e-6 * max(abs(rasterExtent.xy), abs(rasterExtent.zw)) + 1.0e-3;
    if (any(lessThan(renderPosition, rasterExtent.xy - allowance)) ||
        any(greaterThan(renderPosition, rasterExtent.zw + allowance)))
        return true;
    return isBaseLevel != 0 && all(greaterThan(renderPosition, levelZeroExtent.xy)) &&
           all(lessThan(renderPosition, levelZeroExtent.zw));
}

#if OCEAN_IMAGERY && IMAGERY_LAYERS > 0
// The first imagery layer's texel below the fragment (nearest; shallow water blurs it anyway).
vec4 groundImagery()
{
    if (inverseImagerySize[0].x == 0.0)
        return vec4(0.0);
    ivec2 size = textureSize(imageryTexture[0], 0);
    vec2 imageryPost = firstTexel[0].xy - firstTexel[0].zw + levelPost * postRatio[0].xy;
    vec2 scale = inverseImagerySize[0].xy * vec2(size);
    scale = mix(scale, vec2(1.0), lessThan(abs(scale - 1.0), vec2(1.0e-5)));
    // The whole-texel origin is added after the rounding, which it would otherwise take part in.
    ivec2 texel = ivec2(floor(imageryPost * scale + 0.5)) + ivec2(firstTexel[0].zw);
    texel = isBaseLevel != 0 ? clamp(texel, ivec2(0), size - 1) : texel - size * ivec2(floor(vec2(texel) / vec2(size)));
    return texelFetch(imageryTexture[0], texel, 0);
}
#endif

void main()
{
    float waterDepth = seaLevel * heightScale - groundHeight;
    if (isDiscarded(waterDepth))
        discard;

    // The surface normal in world axes from the wave slopes, turned back from the patch's axes;
    // the choppy displacement compresses the surface by its Jacobian.
    float amplitude = waveAmplitude();
    vec4 slopes = samplePeriodic(waveDerivatives, waveCoordinate) * amplitude;
    vec2 stretch = max(vec2(1.0) + choppiness * slopes.zw, vec2(0.2));
    vec2 slope = slopes.xy / stretch;
    float c = cos(waveDirection), s = sin(waveDirection);
    slope = mat2(c, s, -s, c) * slope; // turns the patch's axes by +waveDirection
    vec3 normal = normalize(vec3(-slope, 1.0));

    // Towards the eye: the camera sits at (cameraRenderPosition, cameraRenderHeight).
    vec3 toEye = normalize(vec3(cameraRenderPosition.xy - renderPosition, cameraRenderHeight - seaLevel * heightScale));
    vec3 sun = length(shadingValues.xyz) > 0.0 ? normalize(shadingValues.xyz) : vec3(0.0, 0.0, 1.0);

    float depthShare = clamp(waterDepth / max(shading1.x, 1.0e-3), 0.0, 1.0);
    vec3 water = mix(shallowColour.rgb, deepColour.rgb, depthShare);
    float opacity = mix(shallowColour.a, deepColour.a, depthShare);
#if OCEAN_IMAGERY && IMAGERY_LAYERS > 0
    if (imageryHidden == 0) {
        vec4 ground = groundImagery();
        water = mix(water, ground.rgb, ground.a * (1.0 - depthShare) * (1.0 - opacity));
    }
#endif
    float ambient = clamp(shading1.w, 0.0, 1.0);
    float diffuse = max(dot(normal, sun), 0.0);
    water *= ambient + (1.0 - ambient) * diffuse;

    // Schlick's Fresnel term with the reflectance at normal incidence.
    float f0 = clamp(shading0.z, 0.0, 1.0);
    float fresnel = f0 + (1.0 - f0) * pow(1.0 - max(dot(normal, toEye), 0.0), 5.0);
    vec3 reflected = reflect(-toEye, normal);
    float glint = shading1.z * pow(max(dot(reflected, sun), 0.0), max(shading1.y, 1.0));
    // The sky reflected: light at the horizon, the sky colour towards the zenith.
    vec3 horizon = min(skyColour.rgb * 3.0 + 0.3, vec3(1.0));
    vec3 sky = mix(horizon, skyColour.rgb, sqrt(clamp(reflected.z, 0.0, 1.0)));
    vec3 lit = mix(water, sky, fresnel) + vec3(glint);

    // The water fades in from the shoreline over the fade-in depth.
    float shore = clamp(waterDepth / max(shading0.x, 1.0e-3), 0.0, 1.0);
    colour = vec4(lit, max(opacity, fresnel) * shore);
    depth = vec4(gl_FragCoord.z, 1.0 / gl_FragCoord.w, 0.0, 1.0);
}
