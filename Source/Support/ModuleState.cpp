#include "ModuleState.h"

namespace Varn
{
const char* effectFileExtension = ".glsl";

// Red, green, blue, yellow, cyan, magenta, then red, green, blue four times over, then red and green.
const float debugColors[DebugColorCount][3] = {
    {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0},
    {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0},
};
} // namespace Varn
