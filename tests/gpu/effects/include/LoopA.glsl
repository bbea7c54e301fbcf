#ifndef LOOP_A
#define LOOP_A
#include "LoopB.glsl"
#endif
