// An include guard does not help: files are included before the preprocessor runs.
#include "LoopA.glsl"
