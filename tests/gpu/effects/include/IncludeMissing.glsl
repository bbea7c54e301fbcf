// Names a file that is nowhere.
#include "NoSuchInclude.glsl"
