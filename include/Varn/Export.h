#pragma once

// Symbol visibility of libVarnTerrain.so: built with hidden visibility, it exports the C
// interface and the exported classes marked with this macro, and nothing else.
#define VARN_TERRAIN_API __attribute__((visibility("default")))
