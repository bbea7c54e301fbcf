#pragma once

namespace Varn
{
// State of the module as a whole, created when the module is loaded. The raster source registry
// is module-wide as well and lives with the raster sources.

/// Extension of the module's effect files: ".glsl" for a device of type 2, else ".hlsl". Set by
/// every terrainInitializeInstance from its device's type.
extern const char* effectFileExtension;

/// Number of entries of debugColors.
constexpr int DebugColorCount = 20;

/// RGB tints of clipmap levels when level colouring is on; level i takes entry i.
extern const float debugColors[DebugColorCount][3];
} // namespace Varn
