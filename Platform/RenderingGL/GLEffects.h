#pragma once

#include "EffectFileLoader.h"
#include "GLResources.h"
#include "GLStateCache.h"

#include <Varn/Rendering/GraphicsDevice.h>

namespace Varn
{
/// Effects of the OpenGL device: a vertex and a pixel shader file, compiled with the
/// definitions and linked into one program, and the look-ups of their uniforms by name.
class GLEffects : public IEffects
{
public:
    GLEffects(GLResources& deviceResources, GLStateCache& stateCache, const EffectFileLoader& fileLoader);

    /// `flags` has no meaning for GLSL effects and is ignored.
    EffectHandle loadEffect(StringView vertexShaderFile, StringView pixelShaderFile,
                            const PreprocessorDefinitions& definitions, uint32_t flags) override;
    void releaseEffect(EffectHandle effect) override;

    /// A plain uniform; InvalidHandle when the effect has no active uniform of that name.
    VariableBindingHandle getVariableBinding(EffectHandle effect, StringView name) override;
    /// A uniform block; InvalidHandle when the effect declares no block of that name.
    ConstantBufferBindingHandle getConstantBufferBinding(EffectHandle effect, StringView name) override;
    /// The unit a sampler uniform of that name declares with layout(binding = N), else `slot`.
    TextureBindingHandle getTextureBinding(EffectHandle effect, StringView name, uint32_t slot) override;
    /// As getTextureBinding: GLSL has no sampler objects of their own, so a sampler name that is
    /// no sampler uniform ("heightSampler") binds at `slot`.
    SamplerStateBindingHandle getSamplerStateBinding(EffectHandle effect, StringView name, uint32_t slot) override;

    /// The uniform of `name` in the effect's cache of look-ups, looked up on first use; its
    /// location is -1 when the effect has none of that name.
    static GLUniform& findUniform(GLEffect& effect, StringView name);

    /// The unit a texture or sampler of `name` binds to on `effect`: the unit its sampler
    /// uniform declares, or `slot` when there is none of that name (or the name is empty).
    static uint32_t getUnit(GLEffect* effect, StringView name, uint32_t slot);

    /// True for the GL types of sampler uniforms.
    static bool isSamplerType(GLenum type);

private:
    Handle getUnitBinding(GLObjectKind kind, EffectHandle effect, StringView name, uint32_t slot,
                          const char* operation);
    GLEffect* resolveEffect(EffectHandle effect, const char* operation);

    GLResources& resources;
    GLStateCache& cache;
    const EffectFileLoader& files;
};
} // namespace Varn
