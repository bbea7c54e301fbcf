#version 450 core
#include "include/IncludedOutput.glsl"
#include "include/BrokenInclude.glsl"

void main()
{
    colour = vec4(brokenValue());
}
