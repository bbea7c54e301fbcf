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
#include "OceanLayers.glsl"
#include "Atmosphere.glsl"
#include "Dither.glsl"

layout(binding = 1) uniform sampler2D waveDerivatives; // (dh/dx, dh/dy, dDx/dx, dDy/dy) per metre, periodic

#if OCEAN_IMAGERY && IMAGERY_LAYERS > 0
layout(binding = 9) uniform sampler2D imageryTexture[IMAGERY_LAYERS];
#endif

// Centroid, as in the terrain's colour effect: multisampled, partly covered pixels are shaded
// inside the triangle.
centroid in vec2 levelPost;
centroid in vec2 renderPosition;
centroid in vec2 waveCoordinate;
centroid in vec2 turnedCoordinate;
centroid in vec2 detailCoordinate;
centroid in vec2 blendWeights;
centroid in float groundHeight;
in float missing;
centroid in vec4 clipPosition;

layout(location = 0) out vec4 colour;
layout(location = 1) out vec4 depth;

// x: the standard deviation of the heights in "wavePosition" (the square root of the module's
// spectrum sum); 0 when the host does not know it, which takes the heights as of unit variance.
uniform vec4 waveStatistics;

// Foam reaches this many fade-in depths from the shore.
const float FoamDepths = 2.5;

// The mip level of the derivative texture for the main layer's coordinate: the pixel's larger
// footprint in texels. The texture has mip levels and the module binds a wrapping trilinear
// sampler to it, so that far water shows the mean slope of the waves under a pixel rather than
// one texel's, which sparkles from frame to frame. The level is chosen here, isotropic, and every
// read is a textureLod: the sampler's anisotropic filtering, which a read with implicit
// derivatives would use, costs llvmpipe seconds a frame at grazing angles. The turned layer has
// the main layer's scale and so its level; the detail layer's texels are 17 times smaller.
float derivativeLevel(vec2 coordinate)
{
    vec2 footprint = coordinate * vec2(textureSize(waveDerivatives, 0));
    return log2(max(max(length(dFdx(footprint)), length(dFdy(footprint))), 1.0));
}

// The surface slope (dh/dx, dh/dy) in world axes from one layer's derivative texel, scaled by the
// wave amplitude: the choppy displacement compresses the surface by its Jacobian; `toWorld` turns
// the layer's axes back into the world's.
vec2 layerSlope(vec4 derivatives, float amplitude, mat2 toWorld)
{
    vec4 slopes = derivatives * amplitude;
    vec2 stretch = max(vec2(1.0) + choppiness * slopes.zw, vec2(0.2));
    return toWorld * (slopes.xy / stretch);
}

float waveAmplitude()
{
    float textureDeviation = waveStatistics.x > 0.0 ? waveStatistics.x : 1.0;
    return -wavelengthTerm * 0.064 / textureDeviation;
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

    // The surface normal in world axes from the three layers' slopes (OceanLayers.glsl): the main
    // and the turned layer blended as the vertex shader blends their heights, and the detail
    // layer's ripples on top.
    // A layer read at the last mip level (one texel, the patch's mean: no slope) is not read.
    float amplitude = waveAmplitude();
    float level = derivativeLevel(waveCoordinate);
    float lastLevel = float(textureQueryLevels(waveDerivatives) - 1);
    // The layers' axes back to the world's: transposes of toLayerAxes, the turned and detail
    // layers' from the main one's and their constant extra turns.
    mat2 mainToWorld = transpose(toLayerAxes(waveDirection));
    vec2 slope = vec2(0.0);
    if (level < lastLevel) {
        slope = blendWeights.x * layerSlope(textureLod(waveDerivatives, waveCoordinate, level), amplitude,
                                            mainToWorld) +
                blendWeights.y * layerSlope(textureLod(waveDerivatives, turnedCoordinate, level), amplitude,
                                            mainToWorld * transpose(toLayerAxes(TurnedLayerAngle)));
    }
    if (level + DetailLevels < lastLevel)
        slope += layerSlope(textureLod(waveDerivatives, detailCoordinate, level + DetailLevels), amplitude,
                            mainToWorld * transpose(toLayerAxes(DetailLayerAngle)));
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

    // The water fades in from the shoreline over the fade-in depth, smoothly at both ends, and
    // breaks into foam over the first FoamDepths fade-in depths where the waves are steep, so
    // that the shore is a soft wash rather than a line.
    float fadeDepth = max(shading0.x, 1.0e-3);
    float shore = smoothstep(0.0, fadeDepth, waterDepth);
    // Slopes of a tenth and more count as steep: a wind sea's slopes are a few hundredths.
    float steepness = clamp(length(slope) * 10.0, 0.0, 1.0);
    float foam = (1.0 - smoothstep(0.0, FoamDepths * fadeDepth, waterDepth)) * smoothstep(0.15, 0.6, steepness);
    lit = mix(lit, vec3(0.85, 0.88, 0.9) * (ambient + (1.0 - ambient) * max(sun.z, 0.0)), foam * 0.7);
    // Haze between the camera and the water, as over the terrain.
    vec3 surface = vec3(renderPosition, seaLevel * heightScale);
    colour = vec4(ditherForSrgb(applyHaze(lit, surface, rasterExtent)), max(max(opacity, fresnel), foam) * shore);
    depth = vec4(gl_FragCoord.z, 1.0 / gl_FragCoord.w, 0.0, 1.0);
}
