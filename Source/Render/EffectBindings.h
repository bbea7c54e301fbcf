#pragma once

#include "ShaderParameters.h"

#include <Varn/Rendering/Handles.h>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Varn
{
class IEffects;

/// The constant buffers of one effect of a view and the effect's bindings of the blocks, both by
/// ParameterBlock (the custom block has a binding only: its buffer is the renderer's).
struct ParameterBufferSet
{
    BufferHandle buffers[CustomBlock] = {InvalidHandle, InvalidHandle, InvalidHandle,
                                         InvalidHandle, InvalidHandle, InvalidHandle};
    ConstantBufferBindingHandle bindings[ParameterBlockCount] = {
        InvalidHandle, InvalidHandle, InvalidHandle, InvalidHandle, InvalidHandle, InvalidHandle, InvalidHandle};
};

/// The texture and sampler bindings of one imagery layer in an effect.
struct ImageryBinding
{
    TextureBindingHandle texture = InvalidHandle;
    TextureBindingHandle coarseTexture = InvalidHandle;
    SamplerStateBindingHandle sampler = InvalidHandle;
    SamplerStateBindingHandle coarseSampler = InvalidHandle;
};

/// Positions in TextureBindingSet's arrays.
enum LevelTextureBinding : size_t
{
    HeightBinding = 0,
    CoarseHeightBinding = 1,
    NormalBinding = 2,
    CoarseNormalBinding = 3,
    LevelTextureBindingCount = 4,
};

/// The texture and sampler bindings of one effect of a view.
struct TextureBindingSet
{
    TextureBindingHandle textures[LevelTextureBindingCount] = {InvalidHandle, InvalidHandle, InvalidHandle,
                                                               InvalidHandle};
    SamplerStateBindingHandle samplers[LevelTextureBindingCount] = {InvalidHandle, InvalidHandle, InvalidHandle,
                                                                    InvalidHandle};
    std::vector<ImageryBinding> imagery;
};

/// Where an effect declares the level textures and which of their bindings it must have.
struct TextureBindingLookup
{
    uint32_t firstLevelUnit = 0;   ///< height, coarse height, normal and coarse normal from here
    uint32_t firstImageryUnit = 4; ///< two units per imagery layer from here
    uint64_t imageryLayers = 0;    ///< the terrain's imagery layers
    bool reportNormals = true;     ///< a missing normal map binding is reported (the terrain has normal maps)
    bool bindImagery = true;       ///< the imagery bindings are looked up; without, the set has none
};

/// Looks up the level texture and sampler bindings of `effect` into `set` ("heightTexture",
/// "coarseHeightTexture", "normalTexture", "coarseNormalTexture", "imageryTexture[k]" and
/// "coarseImageryTexture[k]" with their samplers), reporting those the module binds into and the
/// effect lacks. Shared by the terrain's and the ocean's effects.
void lookUpTextureBindings(IEffects& effects, EffectHandle effect, TextureBindingSet& set,
                           const TextureBindingLookup& lookup);
} // namespace Varn
