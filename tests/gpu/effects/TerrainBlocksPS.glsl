#version 450 core
// The terrain's parameter blocks as the module's include file declares them for the host's
// effects; texel i of the target shows the i-th 32-bit member of block BLOCK (0 GlobalParameters
// ... 5 LevelRenderParameters), integers converted to float.
#define TERRAIN_COLOUR_BLOCKS
#include "Terrain/ShaderParameters.glsl"

layout(location = 0) out vec4 colour;

float member(int i)
{
#if BLOCK == 0
    float v[27] = float[27](rasterExtent.x, rasterExtent.y, rasterExtent.z, rasterExtent.w, levelZeroExtent.x,
                            levelZeroExtent.y, levelZeroExtent.z, levelZeroExtent.w, postDelta.x, postDelta.y,
                            frameCentre.x, frameCentre.y, transitionStart.x, transitionStart.y,
                            inverseTransitionWidth.x, inverseTransitionWidth.y, worldScale.x, worldScale.y,
                            shadingScale.x, shadingScale.y, reserved0.x, reserved0.y, cameraRenderHeight, one,
                            heightScale, noData, float(worldShadingFlag));
    return v[i];
#elif BLOCK == 1
    float v[19] = float[19](inverseLevelSize.x, inverseLevelSize.y, inverseCoarseSize.x, inverseCoarseSize.y,
                            levelScale.x, levelScale.y, firstPostFromCentre.x, firstPostFromCentre.y,
                            coarseFirstPost.x, coarseFirstPost.y, coarseRatio.x, coarseRatio.y, morphCentre.x,
                            morphCentre.y, textureOrigin.x, textureOrigin.y, float(morphEnabled), float(isBaseLevel),
                            float(levelPosition));
    return v[i];
#elif BLOCK == 2
    int array = i / 16;
    int element = (i / 4) % 4;
    int lane = i % 4;
    vec4 e = array == 0 ? coarseFirstTexel[element]
           : array == 1 ? postRatio[element]
           : array == 2 ? coarseImageryRatio[element]
           : array == 3 ? firstTexel[element]
           : array == 4 ? inverseImagerySize[element]
           : array == 5 ? inverseCoarseImagerySize[element]
                        : imageryNoData[element];
    return e[lane];
#elif BLOCK == 3
    return patchOffset[i];
#elif BLOCK == 4
    float v[7] = float[7](shadingValues.x, shadingValues.y, shadingValues.z, shadingValues.w, float(shadingEnabled),
                          float(imageryHidden), float(levelColouring));
    return v[i];
#else
    return levelColour[i];
#endif
}

void main()
{
    colour = vec4(member(int(gl_FragCoord.x)));
}
