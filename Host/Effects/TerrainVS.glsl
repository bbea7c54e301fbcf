#version 450 core
// Terrain vertex shader, shared by the colour effect (TerrainColorPS.glsl) and the depth effect
// (TerrainDepthPS.glsl) so that both draw exactly the same surface.
//
// A vertex is a grid position in posts of the level being drawn, relative to the block's origin.
// The shader places it in render space from the level blocks, reads its height from the level
// texture through the toroidal origin, blends height and normal towards the coarser level across
// the transition band (geomorphing), and hands the pixel shaders what they need to discard
// no-data and out-of-raster fragments and to look imagery up. README.md beside this file is the
// contract with the terrain module; the module's parameter blocks come from its own include file.
//
// Definitions given by the host when it loads the effect: IMAGERY_LAYERS (0 to 4) and
// NORMAL_MAPS (0 or 1), both from the terrain's effect parameters.

#ifndef IMAGERY_LAYERS
#define IMAGERY_LAYERS 0
#endif
#ifndef NORMAL_MAPS
#define NORMAL_MAPS 0
#endif

#include "Terrain/ShaderParameters.glsl"

// Not part of any block: the host sets it in its terrain effect callback.
uniform mat4 viewProjection;

layout(binding = 0) uniform sampler2D heightTexture;
layout(binding = 1) uniform sampler2D coarseHeightTexture;
#if NORMAL_MAPS
layout(binding = 2) uniform sampler2D normalTexture;
layout(binding = 3) uniform sampler2D coarseNormalTexture;
#endif

layout(location = 0) in vec2 position;

out vec2 levelPost;        // posts from the written extent's first post
out vec2 renderPosition;   // render-space x, y
out vec3 surfaceNormal;    // world axes: x east, y north, z up
out float missing;         // > 0 on triangles that touch a no-data post
out float elevation;       // the drawn height before the height scale, metres
out vec4 clipPosition;

bool isNoData(float height)
{
    return isnan(height) || height == noData;
}

// Clipmap levels are addressed toroidally; base levels hold their whole raster level and clamp.
ivec2 addressTexel(ivec2 texel, ivec2 size, bool clampEdges)
{
    if (clampEdges)
        return clamp(texel, ivec2(0), size - 1);
    // GLSL leaves the remainder of a negative operand undefined.
    return texel - size * ivec2(floor(vec2(texel) / vec2(size)));
}

// Texel positions (texel centres at integers) that lie within rounding of a texel centre are
// taken as that texel, so that vertices on posts read their post exactly.
vec2 snapToTexel(vec2 texel)
{
    vec2 nearest = round(texel);
    return mix(texel, nearest, lessThan(abs(texel - nearest), vec2(1.0e-3)));
}

// Bilinear by hand: exact on texel centres and independent of sampler state. Samples of weight 0
// take no part, so that a neighbouring no-data value cannot spread; `valid` is false when a
// sample that takes part is no-data.
float sampleHeight(sampler2D heights, vec2 texel, bool clampEdges, out bool valid)
{
    ivec2 size = textureSize(heights, 0);
    texel = snapToTexel(texel);
    vec2 lower = floor(texel);
    vec2 f = texel - lower;
    ivec2 t0 = ivec2(lower);
    float h00 = texelFetch(heights, addressTexel(t0, size, clampEdges), 0).r;
    float h10 = h00, h01 = h00, h11 = h00;
    valid = !isNoData(h00);
    if (f.x > 0.0) {
        h10 = texelFetch(heights, addressTexel(t0 + ivec2(1, 0), size, clampEdges), 0).r;
        valid = valid && !isNoData(h10);
    }
    if (f.y > 0.0) {
        h01 = texelFetch(heights, addressTexel(t0 + ivec2(0, 1), size, clampEdges), 0).r;
        valid = valid && !isNoData(h01);
        if (f.x > 0.0) {
            h11 = texelFetch(heights, addressTexel(t0 + ivec2(1, 1), size, clampEdges), 0).r;
            valid = valid && !isNoData(h11);
        }
    }
    float south = f.x > 0.0 ? mix(h00, h10, f.x) : h00;
    float north = f.x > 0.0 ? mix(h01, h11, f.x) : h01;
    return f.y > 0.0 ? mix(south, north, f.y) : south;
}

// The coarser level's surface as its meshes draw it: every cell is split along the diagonal from
// its lower-left to its upper-right post, so a point inside a cell lies on one of two planes.
// Posts of this level that fall in a coarser cell's middle take the diagonal's height, not the
// mean of four posts: on the coarser level's surface exactly, so that the blend lands on what
// the coarser level draws after a shift. Samples of weight 0 take no part, as above.
float sampleTriangulated(sampler2D heights, vec2 texel, bool clampEdges, out bool valid)
{
    ivec2 size = textureSize(heights, 0);
    texel = snapToTexel(texel);
    vec2 lower = floor(texel);
    vec2 f = texel - lower;
    ivec2 t0 = ivec2(lower);
    bool lowerRight = f.x >= f.y;
    // Corners of the triangle: (0, 0), the diagonal's (1, 1), and (1, 0) or (0, 1).
    ivec2 side = lowerRight ? ivec2(1, 0) : ivec2(0, 1);
    float wSide = lowerRight ? f.x - f.y : f.y - f.x;
    float wDiagonal = lowerRight ? f.y : f.x;
    float w00 = 1.0 - wSide - wDiagonal;
    float h00 = texelFetch(heights, addressTexel(t0, size, clampEdges), 0).r;
    valid = !isNoData(h00);
    float height = h00;
    if (wSide > 0.0) {
        float h = texelFetch(heights, addressTexel(t0 + side, size, clampEdges), 0).r;
        valid = valid && !isNoData(h);
        height = w00 * h00 + wSide * h;
        if (wDiagonal > 0.0) {
            float hd = texelFetch(heights, addressTexel(t0 + ivec2(1, 1), size, clampEdges), 0).r;
            valid = valid && !isNoData(hd);
            height += wDiagonal * hd;
        }
    } else if (wDiagonal > 0.0) {
        float hd = texelFetch(heights, addressTexel(t0 + ivec2(1, 1), size, clampEdges), 0).r;
        valid = valid && !isNoData(hd);
        height = mix(h00, hd, wDiagonal);
    }
    return height;
}

#if NORMAL_MAPS
vec3 sampleNormal(sampler2D normals, vec2 texel, bool clampEdges)
{
    ivec2 size = textureSize(normals, 0);
    texel = snapToTexel(texel);
    vec2 lower = floor(texel);
    vec2 f = texel - lower;
    ivec2 t0 = ivec2(lower);
    vec3 n00 = texelFetch(normals, addressTexel(t0, size, clampEdges), 0).xyz;
    vec3 n10 = texelFetch(normals, addressTexel(t0 + ivec2(1, 0), size, clampEdges), 0).xyz;
    vec3 n01 = texelFetch(normals, addressTexel(t0 + ivec2(0, 1), size, clampEdges), 0).xyz;
    vec3 n11 = texelFetch(normals, addressTexel(t0 + ivec2(1, 1), size, clampEdges), 0).xyz;
    return mix(mix(n00, n10, f.x), mix(n01, n11, f.x), f.y);
}
#endif

// Texels per post of a texture against the extent it holds: 1 on clipmap levels, about 1/2 on
// the elevation base level, which holds its raster level at half resolution.
vec2 texelsPerPost(vec2 inverseExtentSize, ivec2 textureSize)
{
    vec2 scale = inverseExtentSize * vec2(textureSize);
    return mix(scale, vec2(1.0), lessThan(abs(scale - 1.0), vec2(1.0e-5)));
}

// The level's own texel of post q (relative to the written extent's first post).
vec2 levelTexel(vec2 q)
{
    return (q + textureOrigin - 0.5) * texelsPerPost(inverseLevelSize, textureSize(heightTexture, 0));
}

// The coarser level's texel position of post q; halfway between two coarser texels on odd posts.
vec2 coarseTexel(vec2 q)
{
    return (coarseFirstPost + q * coarseRatio - 0.5) *
           texelsPerPost(inverseCoarseSize, textureSize(coarseHeightTexture, 0));
}

// The coarser level of clipmap level 0 and of the base level is a base level.
bool coarseIsBase()
{
    return isBaseLevel != 0 || levelPosition == 0;
}

// Posts on a clipmap level's outermost ring meet the coarser level: they lie on its surface
// whatever the blend below gives there, so that no crack opens between the two.
bool onBorder(vec2 q)
{
    vec2 lastPost = round(1.0 / inverseLevelSize) - 1.0;
    return isBaseLevel == 0 && (any(lessThanEqual(q, vec2(0.0))) || any(greaterThanEqual(q, lastPost)));
}

float morphFactor(vec2 q)
{
    // The blend is computed in single precision and can end a few units in the last place short
    // of 1 on the border: the border is set to exactly 1.
    if (onBorder(q))
        return 1.0;
    if (morphEnabled == 0)
        return 0.0;
    vec2 distance = abs(q - morphCentre);
    vec2 blend = (distance - transitionStart) * inverseTransitionWidth;
    return clamp(max(blend.x, blend.y), 0.0, 1.0);
}

// Heights times the height scale, of the level and of the coarser level, at post q.
float levelHeight(vec2 q, out bool valid)
{
    return sampleHeight(heightTexture, levelTexel(q), isBaseLevel != 0, valid) * heightScale;
}
float coarseHeight(vec2 q, out bool valid)
{
    return sampleTriangulated(coarseHeightTexture, coarseTexel(q), coarseIsBase(), valid) * heightScale;
}

#if !NORMAL_MAPS
// Slope (dh/dx, dh/dy) in height per post of one surface from differences of neighbouring
// posts `step` apart, one-sided at the level's edges and next to no-data.
vec2 levelSlope(vec2 q, float height, vec2 step, vec2 lastPost)
{
    vec2 slope = vec2(0.0);
    for (int axis = 0; axis < 2; ++axis) {
        vec2 offset = axis == 0 ? vec2(step.x, 0.0) : vec2(0.0, step.y);
        vec2 below = max(q - offset, vec2(0.0));
        vec2 above = min(q + offset, lastPost);
        bool validBelow, validAbove;
        float hBelow = levelHeight(below, validBelow);
        float hAbove = levelHeight(above, validAbove);
        if (!validBelow) {
            below = q;
            hBelow = height;
        }
        if (!validAbove) {
            above = q;
            hAbove = height;
        }
        float run = axis == 0 ? above.x - below.x : above.y - below.y;
        slope[axis] = run > 0.0 ? (hAbove - hBelow) / run : 0.0;
    }
    return slope;
}
#endif

// The coarser level's vertex normal at its texel t, as its own vertices compute it: the normal map
// there, or differences of its heights one texel apart (one-sided next to no-data).
vec3 coarseVertexNormal(ivec2 t, ivec2 size, bool clampEdges, vec2 texelWorld)
{
#if NORMAL_MAPS
    return normalize(texelFetch(coarseNormalTexture, addressTexel(t, size, clampEdges), 0).xyz);
#else
    float centre = texelFetch(coarseHeightTexture, addressTexel(t, size, clampEdges), 0).r;
    vec2 slope = vec2(0.0);
    for (int axis = 0; axis < 2; ++axis) {
        ivec2 offset = axis == 0 ? ivec2(1, 0) : ivec2(0, 1);
        float below = texelFetch(coarseHeightTexture, addressTexel(t - offset, size, clampEdges), 0).r;
        float above = texelFetch(coarseHeightTexture, addressTexel(t + offset, size, clampEdges), 0).r;
        float run = 2.0;
        if (isNoData(below)) {
            below = centre;
            run -= 1.0;
        }
        if (isNoData(above)) {
            above = centre;
            run -= 1.0;
        }
        slope[axis] = run > 0.0 ? (above - below) * heightScale / (run * texelWorld[axis]) : 0.0;
    }
    return normalize(vec3(-slope, 1.0));
#endif
}

// The coarser level's normal at post q as that level draws it: its vertex normals interpolated
// over the triangle of its cell (split from the lower-left to the upper-right post) that q lies in.
vec3 coarseNormalAsDrawn(vec2 q)
{
    ivec2 size = textureSize(coarseHeightTexture, 0);
    bool clampEdges = coarseIsBase();
    vec2 perPost = texelsPerPost(inverseCoarseSize, size);
    // World units between the coarser level's texels.
    vec2 texelWorld = abs(postDelta * levelScale * worldScale / coarseRatio / perPost);
    vec2 texel = snapToTexel(coarseTexel(q));
    vec2 lower = floor(texel);
    vec2 f = texel - lower;
    ivec2 t0 = ivec2(lower);
    bool lowerRight = f.x >= f.y;
    ivec2 side = lowerRight ? ivec2(1, 0) : ivec2(0, 1);
    float wSide = lowerRight ? f.x - f.y : f.y - f.x;
    float wDiagonal = lowerRight ? f.y : f.x;
    vec3 normal = (1.0 - wSide - wDiagonal) * coarseVertexNormal(t0, size, clampEdges, texelWorld);
    if (wSide > 0.0)
        normal += wSide * coarseVertexNormal(t0 + side, size, clampEdges, texelWorld);
    if (wDiagonal > 0.0)
        normal += wDiagonal * coarseVertexNormal(t0 + ivec2(1, 1), size, clampEdges, texelWorld);
    return normal;
}

void main()
{
    vec2 q = position + patchOffset;
    // The base level's patches have about one cell per texel, but their posts fall between the
    // texels (a patch of 127 posts in 64 cells). Each is moved onto the nearest texel, so that the
    // base level draws its texels' surface exactly (cells split lower-left to upper-right, some of
    // them left empty): the surface level 0's border is computed on (coarseHeight), which would
    // otherwise meet the base level only roughly, leaving steps at the border through which a ray
    // grazing a ridge slips into the ground. The last post keeps its place: the base level
    // reaches the raster's last post, which its texels leave out.
    // A post halfway between two texels goes to the upper one. The last patch starts where it
    // reaches the last post, often on an odd post, so that all its posts lie halfway (two posts
    // a texel): round() may take either texel there (llvmpipe rounds half to even), which
    // alternates empty cells with cells two texels wide whose surface is not the texels' own.
    if (isBaseLevel != 0) {
        vec2 perPost = texelsPerPost(inverseLevelSize, textureSize(heightTexture, 0));
        vec2 texel = (q + textureOrigin - 0.5) * perPost;
        vec2 snapped =
            min(floor(texel + 0.5), vec2(textureSize(heightTexture, 0) - 1)) / perPost - (textureOrigin - 0.5);
        vec2 baseLastPost = round(1.0 / inverseLevelSize) - 1.0;
        q = mix(snapped, q, greaterThanEqual(q, baseLastPost));
    }

    // A level's border posts and the coarser posts they meet are bit-identical: the module places
    // the frame centre on a post of the finest level, so that firstPostFromCentre is exact on every
    // level and twice the coarser level's at the same place; the sums and products below then round
    // alike on both levels (the factors differ by powers of two), and the border's heights are the
    // coarser level's own texels (morph factor 1, taken unblended).
    vec2 drawn = q;
    levelPost = drawn;

    // Render space: the frame centre plus the post's distance from it. The centre cancels out of
    // the sum; it keeps the single-precision terms small.
    vec2 degreesPerPost = postDelta * levelScale;
    vec2 xy = frameCentre + (drawn + firstPostFromCentre) * degreesPerPost * worldScale;
    renderPosition = xy;

    bool valid, coarseValid;
    float height = levelHeight(q, valid);
    float alpha = morphFactor(q);
    float coarse = height;
    if (alpha > 0.0) {
        coarse = coarseHeight(drawn, coarseValid);
        // Without a coarser height to blend to the level keeps its own.
        if (!coarseValid)
            alpha = 0.0;
    }
    missing = valid ? 0.0 : 1.0;
    // At alpha 1 the coarser height itself, not a blend that may round away from it.
    float z = !valid ? 0.0 : alpha >= 1.0 ? coarse : mix(height, coarse, alpha);
    elevation = heightScale != 0.0 ? z / heightScale : 0.0;

    // The normal blends towards the coarser level's across the transition band as the height
    // does, and the coarser level's normal is the one it draws there itself: its vertex normals
    // interpolated over its triangles. On the border the two levels then shade alike.
#if NORMAL_MAPS
    // Normal maps share the layout of the height textures beside them.
    vec3 normal = normalize(sampleNormal(normalTexture, levelTexel(q), isBaseLevel != 0));
    if (alpha > 0.0)
        normal = mix(normal, coarseNormalAsDrawn(q), alpha);
#else
    // Neighbours one texel apart: one post on clipmap levels, about two on the base level.
    vec2 step = max(vec2(1.0), round(1.0 / texelsPerPost(inverseLevelSize, textureSize(heightTexture, 0))));
    vec2 lastPost = round(1.0 / inverseLevelSize) - 1.0;
    vec2 slope = levelSlope(q, height, step, lastPost);
    vec2 worldPerPost = degreesPerPost * worldScale;
    vec3 normal = normalize(vec3(-slope / worldPerPost, 1.0));
    if (alpha > 0.0)
        normal = mix(normal, coarseNormalAsDrawn(q), alpha);
#endif
    // Not normalised again: between the levels' vertex normals the rasterizer interpolates as it
    // does over the coarser level's own triangles (the pixel shader normalises).
    surfaceNormal = normal;

    gl_Position = viewProjection * vec4(xy, z, 1.0);
    clipPosition = gl_Position;
}
