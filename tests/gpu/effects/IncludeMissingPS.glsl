#version 450 core
#include "include/IncludeMissing.glsl"
void main() {}
