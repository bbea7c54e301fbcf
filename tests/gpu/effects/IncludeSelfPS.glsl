#version 450 core
#include "IncludeSelfPS.glsl"
void main() {}
