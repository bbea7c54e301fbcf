#version 450 core
// Terrain depth pixel shader, for the terrain's own depth renderings (ray picking, the centre
// search and the nearest-sample query): the window depth and the fragment's normalised device
// x and y. The same fragments as in the colour effect are discarded, so that both see one
// surface. README.md beside this file is the contract with the terrain module.

#include "Terrain/ShaderParameters.glsl"

in vec2 renderPosition;
in float missing;
in vec4 clipPosition;

layout(location = 0) out vec4 depth;

bool isDiscarded()
{
    if (missing > 0.0)
        return true;
    // Posts lie on the raster's edges; the allowance covers single-precision interpolation.
    vec2 allowance = 1.0e-6 * max(abs(rasterExtent.xy), abs(rasterExtent.zw)) + 1.0e-3;
    if (any(lessThan(renderPosition, rasterExtent.xy - allowance)) ||
        any(greaterThan(renderPosition, rasterExtent.zw + allowance)))
        return true;
    // The base level lies under every clipmap level: only its part outside level 0 is seen. It
    // reaches one post into level 0, where level 0 lies on the base level's surface: there it
    // closes the pixel cracks that rasterizing level 0's border posts against the base level's
    // longer edges leaves.
    vec2 overlap = postDelta * worldScale;
    return isBaseLevel != 0 && all(greaterThan(renderPosition, levelZeroExtent.xy + overlap)) &&
           all(lessThan(renderPosition, levelZeroExtent.zw - overlap));
}

void main()
{
    if (isDiscarded())
        discard;
    depth = vec4(gl_FragCoord.z, clipPosition.xy / clipPosition.w, 1.0);
}
