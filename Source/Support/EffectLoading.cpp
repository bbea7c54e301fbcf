/*
 * Supplies what the quad passes share: effect files found by bare name, the unit quad with its
 * format, and a projection matrix. The extension is read at each call, so it must be set before an
 * effect is loaded.
 */
#include "EffectLoading.h"

#include "ModuleState.h"

namespace Varn
{
const float QuadVertices[12] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};

std::string getEffectFileName(StringView name)
{
    std::string fileName(EffectFolderPrefix);
    fileName.append(name);
    fileName.append(effectFileExtension);
    return fileName;
}

EffectHandle loadTerrainEffect(IEffects& effects, StringView vertexShader, StringView pixelShader,
                               const PreprocessorDefinitions& definitions)
{
    const std::string vertexShaderFile = getEffectFileName(vertexShader);
    const std::string pixelShaderFile = getEffectFileName(pixelShader);
    return effects.loadEffect(vertexShaderFile, pixelShaderFile, definitions, 0);
}

VertexFormat getQuadVertexFormat()
{
    VertexFormat format;
    format.add(VertexSemantic::Position, Format::R32G32_FLOAT, 0);
    return format;
}

void makeOrthographicProjection(float left, float right, float bottom, float top, float nearPlane, float farPlane,
                                float matrix[16])
{
    for (int i = 0; i < 16; ++i)
        matrix[i] = 0.0f;
    // With left 0 and right 256, x = 64 becomes 64 * 2 / 256 - 1 = -0.5. Equal bounds would divide
    // by zero, so each pair has to differ.
    matrix[0] = 2.0f / (right - left);
    matrix[5] = 2.0f / (top - bottom);
    matrix[10] = -2.0f / (farPlane - nearPlane);
    matrix[12] = -(right + left) / (right - left);
    matrix[13] = -(top + bottom) / (top - bottom);
    matrix[14] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    matrix[15] = 1.0f;
}
} // namespace Varn
