#version 450 core
#include "include/LoopA.glsl"
void main() {}
