#version 450 core
// Terrain colour pixel shader: imagery layers blended over the terrain colour (or the level's
// debug colour), Lambert shading with the sun direction of RenderParameters, haze towards the
// sky's colour (Atmosphere.glsl), and fragments of no-data posts, outside the raster and of the
// base level under level 0 discarded.
//
// Outputs: 0, the colour (an sRGB target encodes it); 1, (window depth, distance along the view
// axis, 0, 1) for hosts that read depth back through a colour target. README.md beside this file
// is the contract with the terrain module.

#ifndef IMAGERY_LAYERS
#define IMAGERY_LAYERS 0
#endif

#define TERRAIN_COLOUR_BLOCKS
#include "Terrain/ShaderParameters.glsl"
#include "Atmosphere.glsl"
#include "Dither.glsl"

#ifndef HEIGHT_COLOR_RAMP
#define HEIGHT_COLOR_RAMP 0
#endif

#ifndef IMAGERY_FOOTPRINT_TAPS
#define IMAGERY_FOOTPRINT_TAPS 8
#endif

#if HEIGHT_COLOR_RAMP
// The ground's colour by its height in metres, for terrain without imagery: sea floor, shore,
// lowland green, upland, rock and snow (linear RGB, interpolated between the stops).
vec3 heightColour(float height)
{
    const int stops = 9;
    const float heights[stops] = float[](-2000.0, -50.0, 0.0, 40.0, 300.0, 900.0, 1600.0, 2400.0, 3200.0);
    const vec3 colours[stops] = vec3[](vec3(0.02, 0.05, 0.16), vec3(0.06, 0.20, 0.36), vec3(0.55, 0.52, 0.36),
                                       vec3(0.16, 0.32, 0.09), vec3(0.20, 0.36, 0.10), vec3(0.42, 0.38, 0.17),
                                       vec3(0.33, 0.24, 0.16), vec3(0.45, 0.43, 0.41), vec3(0.92, 0.93, 0.95));
    if (height <= heights[0])
        return colours[0];
    for (int i = 1; i < stops; ++i) {
        if (height < heights[i])
            return mix(colours[i - 1], colours[i], (height - heights[i - 1]) / (heights[i] - heights[i - 1]));
    }
    return colours[stops - 1];
}
#endif

#if IMAGERY_LAYERS > 0
layout(binding = 4) uniform sampler2D imageryTexture[IMAGERY_LAYERS];
layout(binding = 8) uniform sampler2D coarseImageryTexture[IMAGERY_LAYERS];
#endif

// Centroid: multisampled, a triangle that covers some samples of a pixel but not its centre is
// shaded where it lies, not extrapolated to the centre (far beyond a small triangle, into other
// texels and past the morph band). Single-sample fragments cover their centre, so there nothing
// changes.
centroid in vec2 levelPost;
centroid in vec2 renderPosition;
centroid in vec3 surfaceNormal;
in float missing;
centroid in float elevation;
centroid in vec4 clipPosition;

layout(location = 0) out vec4 colour;
layout(location = 1) out vec4 depth;

// The colour of clipmap level `level` (0 the coarsest) with level colouring: hues a golden angle
// apart, in three steps of brightness, so that no two levels share a colour (and neighbours
// differ most); the base level grey. The host's legend (render.json) lists the same colours.
vec3 levelDebugColour(int level, bool base)
{
    if (base)
        return vec3(0.5);
    float hue = fract(float(level) * 0.6180339887);
    float value = (level % 3 == 0) ? 1.0 : ((level % 3 == 1) ? 0.72 : 0.5);
    vec3 rgb = clamp(abs(fract(hue + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
    return value * mix(vec3(1.0), rgb, 0.8);
}

bool isDiscarded()
{
    if (missing > 0.0)
        return true;
    // Posts lie on the raster's edges; the allowance covers single-precision interpolation.
    vec2 allowance = 1.0e-6 * max(abs(rasterExtent.xy), abs(rasterExtent.zw)) + 1.0e-3;
    if (any(lessThan(renderPosition, rasterExtent.xy - allowance)) ||
        any(greaterThan(renderPosition, rasterExtent.zw + allowance)))
        return true;
    // The base level lies under every clipmap level: only its part outside level 0 is seen. It
    // reaches one post into level 0, where level 0 lies on the base level's surface: there it
    // closes the pixel cracks that rasterizing level 0's border posts against the base level's
    // longer edges leaves.
    vec2 overlap = postDelta * worldScale;
    return isBaseLevel != 0 && all(greaterThan(renderPosition, levelZeroExtent.xy + overlap)) &&
           all(lessThan(renderPosition, levelZeroExtent.zw - overlap));
}

float morphFactor(vec2 q)
{
    if (morphEnabled == 0)
        return 0.0;
    vec2 distance = abs(q - morphCentre);
    vec2 blend = (distance - transitionStart) * inverseTransitionWidth;
    return clamp(max(blend.x, blend.y), 0.0, 1.0);
}

#if IMAGERY_LAYERS > 0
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

// Bilinear by hand between texel centres (at integer positions); sRGB texels are decoded by the
// fetch, so the blend is made in linear colour.
vec4 bilinear(vec4 c00, vec4 c10, vec4 c01, vec4 c11, vec2 f)
{
    return mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
}

// Layer k's imagery post of post q of the elevation level, from the imagery level's
// written-extent minimum.
vec2 imageryPostOf(int k, vec2 q)
{
    return firstTexel[k].xy - firstTexel[k].zw + q * postRatio[k].xy;
}

// The weights come from the texel position before the toroidal origin is added, and the origin (a
// whole texel) moves only the fetches: where the origin stands depends on how the level moved to
// its place, and added first it would round the weights differently.

// Texture t bilinear at texel position `position`, the toroidal origin added to the fetches only.
vec4 bilinearTexels(sampler2D t, vec2 position, ivec2 origin, bool clampEdges)
{
    ivec2 size = textureSize(t, 0);
    vec2 lower = floor(position);
    ivec2 t0 = ivec2(lower) + origin;
    return bilinear(texelFetch(t, addressTexel(t0, size, clampEdges), 0),
                    texelFetch(t, addressTexel(t0 + ivec2(1, 0), size, clampEdges), 0),
                    texelFetch(t, addressTexel(t0 + ivec2(0, 1), size, clampEdges), 0),
                    texelFetch(t, addressTexel(t0 + ivec2(1, 1), size, clampEdges), 0),
                    position - lower);
}

// Layer k's imagery level at imagery post p, bilinear.
vec4 fineTexels(int k, vec2 p)
{
    bool fineIsBase = isBaseLevel != 0;
    vec2 position = p * texelsPerPost(inverseImagerySize[k].xy, textureSize(imageryTexture[k], 0));
    return bilinearTexels(imageryTexture[k], position, ivec2(firstTexel[k].zw), fineIsBase);
}

// Layer k's coarser imagery level at imagery post p of the level, bilinear.
vec4 coarseTexels(int k, vec2 p)
{
    bool coarseIsBase = isBaseLevel != 0 || levelPosition == 0;
    vec2 coarsePost = coarseFirstTexel[k].xy - coarseFirstTexel[k].zw + p * coarseImageryRatio[k].xy;
    vec2 position =
        coarsePost * texelsPerPost(inverseCoarseImagerySize[k].xy, textureSize(coarseImageryTexture[k], 0));
    return bilinearTexels(coarseImageryTexture[k], position, ivec2(coarseFirstTexel[k].zw), coarseIsBase);
}

// Layer k's colour at post q of the elevation level: the imagery level's texels, blended towards
// the coarser imagery level's with the elevation level's morph factor.
vec4 imageryTexels(int k, vec2 q, float alpha)
{
    vec2 p = imageryPostOf(k, q);
    vec4 fine = fineTexels(k, p);
    if (alpha <= 0.0)
        return fine;
    return mix(fine, coarseTexels(k, p), alpha);
}

// Taps along the longer axis of a pixel's footprint at most (the host's option; 0 turns the
// footprint filter off, each pixel then reads the texels at its centroid as before). 8 cover a
// footprint of up to 16 texels of the level, 8 of its coarser level; beyond, the taps lie more than
// a coarse texel apart and what is left aliases faintly.
const int MaxFootprintTaps = max(IMAGERY_FOOTPRINT_TAPS, 1);

// Layer k's colour over the pixel's footprint. q is the fragment's post, qdx and qdy its screen
// derivatives (posts per pixel). The level textures have no mip levels: the coarser imagery level,
// which the module keeps written at half the resolution from the source's own coarser tiles, is
// the next one. Where the pixel covers more than a texel the colour blends towards the coarser
// level by the footprint's binary logarithm (its minor axis, or the share of the major axis one
// tap covers), and averages taps spread along the major axis, so that a grazing view shows the
// mean of the ground under the pixel rather than whichever texel its centre hits. A pixel within
// one texel takes the plain texels, as without this filter; the morph factor `alpha` still
// blends towards the coarser level wherever the footprint asks for less.
vec4 imageryColour(int k, vec2 q, vec2 qdx, vec2 qdy, float alpha)
{
    // One tap at q with the morph factor: the plain texels, for a pixel within one texel. Near
    // pixels take the same loop as far ones, so that a processor that runs every branch of its
    // group of pixels (llvmpipe does, fetches too) pays nothing for the filter where no pixel
    // needs it: a loop it leaves once every pixel is done, a branch it would run in any case.
    int taps = 1;
    float weight = alpha;
    vec2 majorPosts = vec2(0.0);
    vec2 fineTexelsPerPost =
        postRatio[k].xy * texelsPerPost(inverseImagerySize[k].xy, textureSize(imageryTexture[k], 0));
    float lengthX = length(qdx * fineTexelsPerPost);
    float lengthY = length(qdy * fineTexelsPerPost);
    float major = max(lengthX, lengthY);
    float minor = min(lengthX, lengthY);
    if (IMAGERY_FOOTPRINT_TAPS > 0 && major > 1.0) {
        // Coarser texels per texel of the level along the major axis: 1/2 between clipmap
        // levels, 1 where the coarser level holds the same raster level (level 0 and the base
        // level), which is then no mip level and leaves the taps alone to filter.
        vec2 coarseTexelsPerPost =
            fineTexelsPerPost * coarseImageryRatio[k].xy *
            texelsPerPost(inverseCoarseImagerySize[k].xy, textureSize(coarseImageryTexture[k], 0)) /
            texelsPerPost(inverseImagerySize[k].xy, textureSize(imageryTexture[k], 0));
        majorPosts = lengthX >= lengthY ? qdx : qdy;
        float coarseLength = length(majorPosts * coarseTexelsPerPost);
        float mipStep = coarseLength > 0.0 ? max(log2(major / coarseLength), 0.0) : 0.0;
        bool hasMip = mipStep > 0.5;
        // Taps so that each covers at most one texel of the level along the major axis, or,
        // across a mip step, as much as the minor axis (up to a coarse texel).
        float tapSpan = hasMip ? clamp(minor, 1.0, exp2(mipStep)) : 1.0;
        taps = clamp(int(ceil(major / tapSpan)), 1, MaxFootprintTaps);
        float perTap = max(major / float(taps), minor);
        weight = max(alpha, hasMip ? clamp(log2(perTap) / mipStep, 0.0, 1.0) : 0.0);
    }
    vec4 sum = vec4(0.0);
    for (int i = 0; i < taps; ++i) {
        vec2 tap = taps == 1 ? q : q + majorPosts * ((float(i) + 0.5) / float(taps) - 0.5);
        sum += imageryTexels(k, tap, weight);
    }
    return sum / float(taps);
}
#endif

void main()
{
#if IMAGERY_LAYERS > 0
    // Imagery is read at q of the pixel's centre, and the footprint is its change from pixel to
    // pixel, taken before anything is discarded, while the whole quad still runs. Not at the
    // centroid: multisampled, the centroid's q of the partly covered pixels along the triangles'
    // edges fetched texels off the pixel (light lines along every edge of a checker, 33 % of the
    // near pixels off the supersampled picture against 7 % single-sampled), and from pixel to
    // pixel it jumps. Reaching a little past a small triangle is harmless: the footprint filter
    // spans the pixel anyway. Single-sampled, the centre is the centroid.
    vec2 centrePost = interpolateAtOffset(levelPost, vec2(0.0));
    vec2 postsPerPixelX = dFdx(centrePost);
    vec2 postsPerPixelY = dFdy(centrePost);
#endif
    if (isDiscarded())
        discard;

    vec3 surface;
    if (levelColouring != 0) {
        surface = levelDebugColour(levelPosition, isBaseLevel != 0);
    } else {
#if HEIGHT_COLOR_RAMP
        // The ramp follows the drawn height, so that a height scale that turns feet into metres
        // colours the ground by its height in metres.
        surface = heightColour(elevation * heightScale);
#else
        surface = levelColour.rgb;
#endif
#if IMAGERY_LAYERS > 0
        if (imageryHidden == 0) {
            float alpha = morphFactor(levelPost);
            // Layers in order, each over the ones before it by its alpha; a layer that is off has
            // zero sizes, and imagery outside its raster is transparent.
            for (int k = 0; k < IMAGERY_LAYERS; ++k) {
                if (inverseImagerySize[k].x == 0.0)
                    continue;
                vec4 layer = imageryColour(k, IMAGERY_FOOTPRINT_TAPS == 0 ? levelPost : centrePost, postsPerPixelX,
                                           postsPerPixelY, alpha);
                surface = mix(surface, layer.rgb, layer.a);
            }
        }
#endif
    }

    float light = 1.0;
    if (shadingEnabled != 0) {
        vec3 sun = shadingValues.xyz;
        float sunLength = length(sun);
        vec3 normal = normalize(surfaceNormal);
#if HEIGHT_COLOR_RAMP && IMAGERY_LAYERS == 0
        // Without imagery the shading alone shows the landforms: slopes are shaded as if three
        // times as steep, so that gentle relief reads at a distance.
        normal = normalize(vec3(3.0 * normal.xy, normal.z));
#endif
        float lambert = sunLength > 0.0 ? max(dot(normal, sun / sunLength), 0.0) : 1.0;
        light = (1.0 - shadingValues.w) + shadingValues.w * lambert;
    }
    // Haze between the camera and the ground; the drawn height is the elevation times the scale.
    vec3 position = vec3(renderPosition, elevation * heightScale);
    colour = vec4(ditherForSrgb(applyHaze(surface * light, position, rasterExtent)), 1.0);
    // The distance along the view axis is the clip w, which the rasterizer interpolates
    // perspective-correctly as 1 / gl_FragCoord.w.
    depth = vec4(gl_FragCoord.z, 1.0 / gl_FragCoord.w, 0.0, 1.0);
}
