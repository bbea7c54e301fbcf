#version 450 core
// The least a terrain vertex can do: the post placed in render space as the host's terrain effect
// places it, at its own level's height read once, no blend, no normal. The blocks are those of
// the module's parameter blocks, so that the module binds them as it binds the host's effects.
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

layout(std140) uniform PatchParameters
{
    vec2 patchOffset;
};

#ifndef REJECT
#define REJECT 0
#endif

uniform mat4 viewProjection;
layout(binding = 0) uniform sampler2D heightTexture;
layout(location = 0) in vec2 position;

void main()
{
    vec2 q = position + patchOffset;
    ivec2 size = textureSize(heightTexture, 0);
    ivec2 texel = ivec2(q + textureOrigin - 0.5);
    texel -= size * ivec2(floor(vec2(texel) / vec2(size)));
    float z = texelFetch(heightTexture, clamp(texel, ivec2(0), size - 1), 0).r * heightScale;
    vec2 xy = frameCentre + (q + firstPostFromCentre) * postDelta * levelScale * worldScale;
    gl_Position = viewProjection * vec4(xy, z, 1.0);
#if REJECT
    // In front of the near plane: every triangle is dropped by clipping.
    gl_Position = vec4(0.0, 0.0, -2.0, 1.0);
#endif
}
