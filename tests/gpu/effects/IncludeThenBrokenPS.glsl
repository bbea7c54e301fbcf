#version 450 core
#include "include/IncludedOutput.glsl"

void main()
{
    colour = vec4(includedValue()) +;
}
