#version 450 core
#include <include/IncludedOutput.glsl>
void main() {}
