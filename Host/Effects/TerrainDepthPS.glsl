#version 450 core
// Terrain depth pixel shader, for the terrain's own depth renderings (ray picking, the centre
// search and the nearest-sample query): the window depth and the fragment's normalised device
// x and y. The same fragments as in the colour effect are discarded, so that both see one
// surface. README.md beside this file is the contract with the terrain module.

layout(std140) uniform GlobalParameters
{
    vec4 rasterExtent;
    vec4 levelZeroExtent;
    vec2 postDelta;
    vec2 frameCentre;
    vec2 transitionStart;
    vec2 inverseTransitionWidth;
    vec2 worldScale;
    vec2 shadingScale;
    vec2 reserved0;
    float cameraRenderHeight;
    float one;
    float heightScale;
    float noData;
    int worldShadingFlag;
};

layout(std140) uniform LevelParameters
{
    vec2 inverseLevelSize;
    vec2 inverseCoarseSize;
    vec2 levelScale;
    vec2 firstPostFromCentre;
    vec2 coarseFirstPost;
    vec2 coarseRatio;
    vec2 morphCentre;
    vec2 textureOrigin;
    int morphEnabled;
    int isBaseLevel;
    int levelPosition;
};

// The module binds its imagery block into the depth effect as into the colour effect. Depth needs
// none of it, but the block is declared so that the binding exists (std140 blocks are active
// whether or not they are read).
layout(std140) uniform ImageryParameters
{
    vec4 coarseFirstTexel[4];
    vec4 postRatio[4];
    vec4 coarseImageryRatio[4];
    vec4 firstTexel[4];
    vec4 inverseImagerySize[4];
    vec4 inverseCoarseImagerySize[4];
    vec4 imageryNoData[4];
};

in vec2 renderPosition;
in float missing;
in vec4 clipPosition;

layout(location = 0) out vec4 depth;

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

void main()
{
    if (isDiscarded())
        discard;
    depth = vec4(gl_FragCoord.z, clipPosition.xy / clipPosition.w, 1.0);
}
