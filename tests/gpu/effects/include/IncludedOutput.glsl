#ifndef INCLUDED_OUTPUT
#define INCLUDED_OUTPUT
layout(location = 0) out vec4 colour;
#include "IncludedValue.glsl"
#endif
