#version 450 core
// The terrain's parameter blocks declared as a host's terrain effect declares them; texel i of the
// target shows the i-th 32-bit member of block BLOCK (0 GlobalParameters ... 5
// LevelRenderParameters), integers converted to float.
layout(std140) uniform GlobalParameters
{
    vec4 rasterExtent;
    vec4 levelZeroExtent;
    vec2 postDelta;
    vec2 center;
    vec2 transitionStart;
    vec2 inverseTransitionWidth;
    vec2 worldScale;
    vec2 shadingScale;
    vec2 zero;
    float cameraRenderZ;
    float one;
    float heightScale;
    float noData;
    int shadingFlag;
};
layout(std140) uniform LevelParameters
{
    vec2 inverseLevelSize;
    vec2 inverseCoarseSize;
    vec2 levelScale;
    vec2 firstPostFromCenter;
    vec2 coarseFirstPost;
    vec2 coarseRatio;
    vec2 morphCenter;
    vec2 origin;
    int levelFlag;
    int isBase;
    int levelIndex;
};
layout(std140) uniform ImageryParameters
{
    vec4 imageryCoarseFirstPost[4];
    vec4 imageryPostRatio[4];
    vec4 imageryCoarseRatio[4];
    vec4 imageryFirstPost[4];
    vec4 imageryInverseSize[4];
    vec4 imageryInverseCoarseSize[4];
    vec4 imageryNoData[4];
};
layout(std140) uniform PatchParameters
{
    vec2 patchOffset;
};
layout(std140) uniform RenderParameters
{
    vec4 shadingValues;
    int shadingFlag0;
    int shadingFlag1;
    int levelColoring;
};
layout(std140) uniform LevelRenderParameters
{
    vec4 levelColor;
};
layout(location = 0) out vec4 colour;

float member(int i)
{
#if BLOCK == 0
    float v[27] = float[27](rasterExtent.x, rasterExtent.y, rasterExtent.z, rasterExtent.w, levelZeroExtent.x,
                            levelZeroExtent.y, levelZeroExtent.z, levelZeroExtent.w, postDelta.x, postDelta.y,
                            center.x, center.y, transitionStart.x, transitionStart.y, inverseTransitionWidth.x,
                            inverseTransitionWidth.y, worldScale.x, worldScale.y, shadingScale.x, shadingScale.y,
                            zero.x, zero.y, cameraRenderZ, one, heightScale, noData, float(shadingFlag));
    return v[i];
#elif BLOCK == 1
    float v[19] = float[19](inverseLevelSize.x, inverseLevelSize.y, inverseCoarseSize.x, inverseCoarseSize.y,
                            levelScale.x, levelScale.y, firstPostFromCenter.x, firstPostFromCenter.y,
                            coarseFirstPost.x, coarseFirstPost.y, coarseRatio.x, coarseRatio.y, morphCenter.x,
                            morphCenter.y, origin.x, origin.y, float(levelFlag), float(isBase), float(levelIndex));
    return v[i];
#elif BLOCK == 2
    int array = i / 16;
    int element = (i / 4) % 4;
    int lane = i % 4;
    vec4 e = array == 0 ? imageryCoarseFirstPost[element]
           : array == 1 ? imageryPostRatio[element]
           : array == 2 ? imageryCoarseRatio[element]
           : array == 3 ? imageryFirstPost[element]
           : array == 4 ? imageryInverseSize[element]
           : array == 5 ? imageryInverseCoarseSize[element]
                        : imageryNoData[element];
    return e[lane];
#elif BLOCK == 3
    return patchOffset[i];
#elif BLOCK == 4
    float v[7] = float[7](shadingValues.x, shadingValues.y, shadingValues.z, shadingValues.w, float(shadingFlag0),
                          float(shadingFlag1), float(levelColoring));
    return v[i];
#else
    return levelColor[i];
#endif
}

void main()
{
    colour = vec4(member(int(gl_FragCoord.x)));
}
