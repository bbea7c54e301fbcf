// The terrain module's shader parameter blocks, exactly as the module lays them out (std140) and
// fills them, for the host's terrain and ocean effects. A shader includes this file rather than
// declaring the blocks itself:
//
//     #define TERRAIN_COLOUR_BLOCKS 1    // colour and ocean shaders only, see below
//     #include "Terrain/ShaderParameters.glsl"
//
// The device looks the file up on its effect search path, where the module's effects are.
// GlobalParameters, LevelParameters, ImageryParameters and PatchParameters are declared always:
// the module binds them into the colour, depth and ocean effects alike. RenderParameters and
// LevelRenderParameters only where TERRAIN_COLOUR_BLOCKS is defined before the include: the
// module fills them in its colour and ocean passes and never binds them in its depth pass, so the
// depth effect (and the vertex shader it shares with the colour effect) must not declare them.
// Blocks are active whether or not a shader reads them.

#ifndef TERRAIN_SHADER_PARAMETERS
#define TERRAIN_SHADER_PARAMETERS

layout(std140) uniform GlobalParameters
{
    vec4 rasterExtent;            //   0: west, south, east, north of the raster, render space
    vec4 levelZeroExtent;         //  16: the same of clipmap level 0's extent
    vec2 postDelta;               //  32: degrees between posts of raster level 0
    vec2 frameCentre;             //  40: the clipmap centre, render space
    vec2 transitionStart;         //  48: posts from the level's centre where the blend begins
    vec2 inverseTransitionWidth;  //  56: 1 / blend width in posts
    vec2 worldScale;              //  64: world units per degree of longitude, latitude
    vec2 shadingScale;            //  72: the world options' shading scales
    vec2 reserved0;               //  80: 0
    float cameraRenderHeight;     //  88: the camera's render-space z
    float one;                    //  92: 1
    float heightScale;            //  96: elevations are multiplied by it
    float noData;                 // 100: no-data value of the elevation
    int worldShadingFlag;         // 104: the world options' shading flag
};

layout(std140) uniform LevelParameters
{
    vec2 inverseLevelSize;        //  0: 1 / posts of the level's extent
    vec2 inverseCoarseSize;       //  8: 1 / posts of the coarser level's extent
    vec2 levelScale;              // 16: 2^-index: post spacing relative to raster level 0
    vec2 firstPostFromCentre;     // 24: the written extent's first post minus the centre, posts
    vec2 coarseFirstPost;         // 32: the coarser level's texel position of the first post, + 0.5
    vec2 coarseRatio;             // 40: coarser posts per post
    vec2 morphCentre;             // 48: the context centre, posts from the first post
    vec2 textureOrigin;           // 56: the level's toroidal origin + 0.5
    int morphEnabled;             // 64: 1: blend towards the coarser level
    int isBaseLevel;              // 68: 1 on the base level
    int levelPosition;            // 72: 0 = coarsest clipmap level; 2 on the base level
};

layout(std140) uniform ImageryParameters  // element k of every array: imagery layer k
{
    vec4 coarseFirstTexel[4];    //   0: xy the coarser imagery level's texel of the layer level's first post; zw its origin
    vec4 postRatio[4];           //  64: xy imagery posts per elevation post
    vec4 coarseImageryRatio[4];  // 128: xy coarser imagery posts per imagery post
    vec4 firstTexel[4];          // 192: xy the imagery texel of the elevation level's first post; zw the imagery origin
    vec4 inverseImagerySize[4];  // 256: xy 1 / posts of the imagery level's written extent; 0: layer off
    vec4 inverseCoarseImagerySize[4]; // 320: xy the same of the coarser imagery level
    vec4 imageryNoData[4];       // 384: x the imagery's no-data value
};

layout(std140) uniform PatchParameters
{
    vec2 patchOffset;             //  0: the block's origin, posts from the written extent's first post
};

#ifdef TERRAIN_COLOUR_BLOCKS
layout(std140) uniform RenderParameters
{
    vec4 shadingValues;          //  0: xyz towards the sun (world axes), w the share of sunlight
    int shadingEnabled;          // 16: 1: Lambert shading
    int imageryHidden;           // 20: 1: the terrain colour without imagery
    int levelColouring;          // 24: 1: each level in its debug colour
};

layout(std140) uniform LevelRenderParameters
{
    vec4 levelColour;            //  0: the level's debug colour (alpha 0) or the terrain colour
};
#endif

#endif
