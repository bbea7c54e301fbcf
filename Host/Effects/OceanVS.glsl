#version 450 core
// Ocean vertex shader: the water surface over the clipmap blocks the terrain drew. Every vertex
// is placed as the terrain vertex shader places it, at sea level, and then displaced by the wave
// patch ("wavePosition"): horizontally by the choppy displacement, vertically by the height. The
// terrain's own height at the vertex goes to the pixel shader, which keeps only the water over
// ground below sea level. README.md beside this file is the contract with the terrain module.
//
// Definitions given by the host when it loads the effect: IMAGERY_LAYERS (0 to 4) and
// OCEAN_IMAGERY (0 or 1: the pixel shader tints shallow water with the imagery below it).

#ifndef IMAGERY_LAYERS
#define IMAGERY_LAYERS 0
#endif

#define TERRAIN_COLOUR_BLOCKS
#include "Terrain/ShaderParameters.glsl"
#include "Terrain/OceanParameters.glsl"
#include "OceanLayers.glsl"

// Not in any block: set by the host in its ocean effect callback.
uniform mat4 viewProjection;
uniform vec4 cameraRenderPosition;  // xy: the camera's render-space x, y (0, 0 when render space is centred on it)

layout(binding = 0) uniform sampler2D wavePosition;     // (x, y displacement, height, 0), periodic
layout(binding = 5) uniform sampler2D heightTexture;
layout(binding = 6) uniform sampler2D coarseHeightTexture;

layout(location = 0) in vec2 position;

out vec2 levelPost;
out vec2 renderPosition;   // of the undisplaced vertex
out vec2 waveCoordinate;   // texture coordinate of the wave textures, continuous across patch edges
out vec2 turnedCoordinate; // the same in the turned layer (OceanLayers.glsl)
out vec2 detailCoordinate; // the same in the detail layer
out vec2 blendWeights;     // the weights of the main and the turned layer (layerWeights), slowly varying
out float groundHeight;    // the terrain's height below the vertex (times the height scale)
out float missing;
out vec4 clipPosition;

// Standard deviation of the wave heights in metres: the textures hold heights of unit variance,
// and with the wave height factor at its default 0.1 this is the Pierson-Moskowitz value for the
// peak period (significant height 4 sigma = 0.161 g / omega_p^2 = 0.0256 peak wavelengths).
// x: the standard deviation of the heights in "wavePosition" (the square root of the module's
// spectrum sum); 0 when the host does not know it, which takes the heights as of unit variance.
uniform vec4 waveStatistics;

// Metres of drawn height per unit of the wave textures: the Pierson-Moskowitz standard deviation
// for the peak period, sigma = -wavelengthTerm x 0.064 (4 sigma = 0.161 g / omega_p^2 with the
// default option 84), over the textures' own standard deviation, so that the drawn sea has sigma.
float waveAmplitude()
{
    float textureDeviation = waveStatistics.x > 0.0 ? waveStatistics.x : 1.0;
    return -wavelengthTerm * 0.064 / textureDeviation;
}

bool isNoData(float height)
{
    return isnan(height) || height == noData;
}

ivec2 addressTexel(ivec2 texel, ivec2 size, bool clampEdges)
{
    if (clampEdges)
        return clamp(texel, ivec2(0), size - 1);
    return texel - size * ivec2(floor(vec2(texel) / vec2(size)));
}

vec2 texelsPerPost(vec2 inverseExtentSize, ivec2 textureSize)
{
    vec2 scale = inverseExtentSize * vec2(textureSize);
    return mix(scale, vec2(1.0), lessThan(abs(scale - 1.0), vec2(1.0e-5)));
}

float sampleHeight(sampler2D heights, vec2 texel, bool clampEdges, out bool valid)
{
    ivec2 size = textureSize(heights, 0);
    vec2 nearest = round(texel);
    texel = mix(texel, nearest, lessThan(abs(texel - nearest), vec2(1.0e-3)));
    vec2 lower = floor(texel);
    vec2 f = texel - lower;
    ivec2 t0 = ivec2(lower);
    float h00 = texelFetch(heights, addressTexel(t0, size, clampEdges), 0).r;
    float h10 = f.x > 0.0 ? texelFetch(heights, addressTexel(t0 + ivec2(1, 0), size, clampEdges), 0).r : h00;
    float h01 = f.y > 0.0 ? texelFetch(heights, addressTexel(t0 + ivec2(0, 1), size, clampEdges), 0).r : h00;
    float h11 = f.x > 0.0 && f.y > 0.0 ? texelFetch(heights, addressTexel(t0 + ivec2(1, 1), size, clampEdges), 0).r
                                       : (f.x > 0.0 ? h10 : h01);
    valid = !isNoData(h00) && !isNoData(h10) && !isNoData(h01) && !isNoData(h11);
    return mix(mix(h00, h10, f.x), mix(h01, h11, f.x), f.y);
}

// Bilinear by hand with wrapping: the patch is periodic, so texel N joins texel 0 without a seam.
// (texelFetch is exact and much cheaper on software rasterizers than a sampled lookup in a
// vertex shader.)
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

// The share of the waves' displacement drawn at render position xy: 1 near the camera, 0 from
// where the module's wave bound (half of |wavelengthTerm|, about 8 standard deviations) spans
// fewer than 2 pixels (about the significant height under one pixel). The module draws blocks
// beyond that distance with coarser grids, which meet the finer grids beside them without cracks
// only where the water is flat; the fade ends at 0.9 of its distance so that float rounding of the
// two computations cannot matter. The pixels come from the projection's vertical scale (the
// length of viewProjection's second row) and the viewport; an orthographic view is never flat.
float displacementShare(vec2 xy)
{
    vec3 projectionRow = vec3(viewProjection[0][1], viewProjection[1][1], viewProjection[2][1]);
    vec3 depthRow = vec3(viewProjection[0][3], viewProjection[1][3], viewProjection[2][3]);
    if (dot(depthRow, depthRow) < 1.0e-12)
        return 1.0;
    float flatDistance = 0.5 * abs(wavelengthTerm) * length(projectionRow) * doubledViewport.y * 0.25 / 1.0;
    float distance = length(vec3(xy - cameraRenderPosition.xy, seaLevel * heightScale - cameraRenderHeight));
    return clamp((0.9 * flatDistance - distance) / (0.4 * flatDistance), 0.0, 1.0);
}

float morphFactor(vec2 q)
{
    if (morphEnabled == 0)
        return 0.0;
    vec2 blend = (abs(q - morphCentre) - transitionStart) * inverseTransitionWidth;
    return clamp(max(blend.x, blend.y), 0.0, 1.0);
}

// Wave texture coordinate of a render-space point. World position over the period P is the
// camera's patch and fraction plus the offset from the camera; the textures repeat every P s
// metres. The camera's part is reduced to [0, 1) once, in double, so that large world positions
// keep their precision; the offset part is left unreduced, so that the coordinate is continuous
// from vertex to vertex and the wrapping sampler joins the patches without a seam.
// `cameraPeriods` is the camera's world position over the layer's period (cameraPatch and its
// fraction, or cameraDetail and its fraction), `inverseLayerPeriod` 1 / that period, `shift` a
// shift of the layer in patches.
vec2 layerCoordinate(vec2 renderXY, mat2 toWaveAxes, dvec2 cameraPeriods, float inverseLayerPeriod, vec2 shift)
{
    dmat2 axes = dmat2(toWaveAxes);
    dvec2 cameraPart = axes * cameraPeriods * double(inverseWavePatchScale) + dvec2(shift);
    vec2 reduced = vec2(cameraPart - floor(cameraPart));
    vec2 offset = (renderXY - cameraRenderPosition.xy) * inverseLayerPeriod * inverseWavePatchScale;
    return reduced + toWaveAxes * offset;
}

vec2 waveTextureCoordinate(vec2 renderXY, mat2 toWaveAxes)
{
    return layerCoordinate(renderXY, toWaveAxes, dvec2(cameraPatch) + dvec2(cameraPatchFraction), inversePeriod,
                           vec2(0.0));
}

// The blend's phases at render position xy, in cycles: the camera's share reduced in double
// precision, the offset from the camera added unreduced (continuous from vertex to vertex).
vec3 blendPhases(vec2 renderXY)
{
    dvec2 cameraPatches = dvec2(cameraPatch) + dvec2(cameraPatchFraction);
    dvec3 cameraPart = dvec3(dot(dvec2(BlendFrequencyA), cameraPatches), dot(dvec2(BlendFrequencyB), cameraPatches),
                             dot(dvec2(BlendFrequencyC), cameraPatches));
    vec3 reduced = vec3(cameraPart - floor(cameraPart));
    vec2 offset = (renderXY - cameraRenderPosition.xy) * inversePeriod;
    return reduced + vec3(dot(BlendFrequencyA, offset), dot(BlendFrequencyB, offset), dot(BlendFrequencyC, offset));
}

void main()
{
    vec2 q = position + patchOffset;
    levelPost = q;
    vec2 xy = frameCentre + (q + firstPostFromCentre) * postDelta * levelScale * worldScale;
    renderPosition = xy;

    bool valid, coarseValid;
    vec2 texel = (q + textureOrigin - 0.5) * texelsPerPost(inverseLevelSize, textureSize(heightTexture, 0));
    float height = sampleHeight(heightTexture, texel, isBaseLevel != 0, valid);
    float alpha = morphFactor(q);
    if (alpha > 0.0) {
        vec2 coarseTexel = (coarseFirstPost + q * coarseRatio - 0.5) *
                           texelsPerPost(inverseCoarseSize, textureSize(coarseHeightTexture, 0));
        float coarse = sampleHeight(coarseHeightTexture, coarseTexel, isBaseLevel != 0 || levelPosition == 0,
                                    coarseValid);
        if (coarseValid)
            height = mix(height, coarse, alpha);
    }
    missing = valid ? 0.0 : 1.0;
    groundHeight = valid ? height * heightScale : 0.0;

    // The waves run along waveDirection: the patch's own axes (waves along +x) turned by it.
    mat2 toWaveAxes = toLayerAxes(waveDirection);
    mat2 toTurnedAxes = toLayerAxes(waveDirection + TurnedLayerAngle);
    waveCoordinate = waveTextureCoordinate(xy, toWaveAxes);
    turnedCoordinate =
        layerCoordinate(xy, toTurnedAxes, dvec2(cameraPatch) + dvec2(cameraPatchFraction), inversePeriod, TurnedLayerOffset);
    detailCoordinate = layerCoordinate(xy, toLayerAxes(waveDirection + DetailLayerAngle),
                                       dvec2(cameraDetail) + dvec2(cameraDetailFraction), detailOverPeriod, vec2(0.0));
    // The weights change over kilometres: the pixel shader takes them interpolated.
    blendWeights = layerWeights(blendPhases(xy));

    float share = displacementShare(xy);
    float amplitude = waveAmplitude() * share;
    vec3 surfaceOffset = vec3(0.0);
    if (share > 0.0) {
        // The main and the turned layer, blended; each layer's displacement turned back from its axes.
        vec2 weights = blendWeights * amplitude;
        vec3 main = samplePeriodic(wavePosition, waveCoordinate).xyz * weights.x;
        vec3 turned = samplePeriodic(wavePosition, turnedCoordinate).xyz * weights.y;
        vec2 displacement = (transpose(toWaveAxes) * main.xy + transpose(toTurnedAxes) * turned.xy) * choppiness;
        surfaceOffset = vec3(displacement, main.z + turned.z);
    }

    vec3 surface = vec3(xy + surfaceOffset.xy, seaLevel * heightScale + surfaceOffset.z);
    gl_Position = viewProjection * vec4(surface, 1.0);
    clipPosition = gl_Position;
}
