#pragma once

#include <Varn/Foundation/StringView.h>
#include <Varn/Rendering/GraphicsDevice.h>
#include <string>

namespace Varn
{
/// Folder of the module's own effect files, in front of every effect name.
constexpr const char* EffectFolderPrefix = "Terrain/";

/// The file name of a bare effect name: "Terrain/" + name + the module-wide effect file extension
/// (".glsl" or ".hlsl", set from the device type by every terrain's instance initialisation).
std::string getEffectFileName(StringView name);

/// Loads a module effect from its bare vertex and pixel shader names ("ClipmapUpdateVS",
/// "ClipmapUpdatePS"). Returns the device's handle untested: the caller tells failure
/// (NoHandle or InvalidHandle) from success.
EffectHandle loadTerrainEffect(IEffects& effects, StringView vertexShader, StringView pixelShader,
                               const PreprocessorDefinitions& definitions);

/// The vertex format of the unit-square quads of the level passes: one position of two floats.
VertexFormat getQuadVertexFormat();

/// The six vertices of the unit-square quad (two triangles), two floats each.
extern const float QuadVertices[12];

/// An orthographic projection onto [left, right] x [bottom, top] x [near, far], column by column.
void makeOrthographicProjection(float left, float right, float bottom, float top, float nearPlane, float farPlane,
                                float matrix[16]);
} // namespace Varn
