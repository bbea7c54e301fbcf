#include "EffectBindings.h"

#include "Support/DeviceFailures.h"
#include "Support/Logs.h"

#include <Varn/Rendering/GraphicsDevice.h>
#include <algorithm>

namespace Varn
{
namespace
{
const char* const ImageryTextureNames[ShaderImageryLayers] = {"imageryTexture[0]", "imageryTexture[1]",
                                                              "imageryTexture[2]", "imageryTexture[3]"};
const char* const CoarseImageryTextureNames[ShaderImageryLayers] = {
    "coarseImageryTexture[0]", "coarseImageryTexture[1]", "coarseImageryTexture[2]", "coarseImageryTexture[3]"};
} // namespace

void lookUpTextureBindings(IEffects& effects, EffectHandle effect, TextureBindingSet& set,
                           const TextureBindingLookup& lookup)
{
    // Every binding the module will bind into is reported when the effect lacks it: the normal
    // maps' only with normal maps, the imagery's only for layers the terrain has.
    auto texture = [&](const char* name, uint32_t slot, bool used) {
        const TextureBindingHandle binding = effects.getTextureBinding(effect, name, slot);
        if (used)
            reportUnbound(logTerrain, binding, name);
        return binding;
    };
    auto sampler = [&](const char* name, uint32_t slot, bool used) {
        const SamplerStateBindingHandle binding = effects.getSamplerStateBinding(effect, name, slot);
        if (used)
            reportUnbound(logTerrain, binding, name);
        return binding;
    };
    const uint32_t level = lookup.firstLevelUnit;
    set.textures[HeightBinding] = texture("heightTexture", level, true);
    set.samplers[HeightBinding] = sampler("heightSampler", level, true);
    set.textures[CoarseHeightBinding] = texture("coarseHeightTexture", level + 1, true);
    set.samplers[CoarseHeightBinding] = sampler("coarseHeightSampler", level + 1, true);
    set.textures[NormalBinding] = texture("normalTexture", level + 2, lookup.reportNormals);
    set.samplers[NormalBinding] = sampler("normalSampler", level + 2, lookup.reportNormals);
    set.textures[CoarseNormalBinding] = texture("coarseNormalTexture", level + 3, lookup.reportNormals);
    set.samplers[CoarseNormalBinding] = sampler("normalSampler", level + 3, lookup.reportNormals);

    // Without imagery the effect's imagery units are left alone: the list stays empty, so the
    // walk binds none of them. Layers the terrain does not have keep no binding.
    set.imagery.clear();
    if (!lookup.bindImagery)
        return;
    set.imagery.resize(ShaderImageryLayers);
    const size_t layers = std::min<uint64_t>(lookup.imageryLayers, ShaderImageryLayers);
    const uint32_t first = lookup.firstImageryUnit;
    if (layers <= 1) {
        // One layer (or none) binds a single sampler for both of its textures.
        ImageryBinding& binding = set.imagery[0];
        const bool used = layers == 1;
        binding.texture = texture(ImageryTextureNames[0], first, used);
        binding.sampler = sampler("imagerySampler", first, used);
        binding.coarseTexture = texture(CoarseImageryTextureNames[0], first + 1, used);
        binding.coarseSampler = binding.sampler;
        return;
    }
    for (size_t k = 0; k < layers; ++k) {
        ImageryBinding& binding = set.imagery[k];
        const auto slot = static_cast<uint32_t>(first + 2 * k);
        binding.texture = texture(ImageryTextureNames[k], slot, true);
        binding.sampler = sampler("imagerySampler", slot, true);
        binding.coarseTexture = texture(CoarseImageryTextureNames[k], slot + 1, true);
        binding.coarseSampler = sampler("imagerySampler", slot + 1, true);
    }
}
} // namespace Varn
