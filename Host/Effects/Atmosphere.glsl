// The host's sky and aerial perspective, shared by the sky, terrain colour and ocean effects:
// a sky whose colour depends on the view direction (horizon to zenith, with the sun's glow), and
// haze that fades what is drawn towards the sky's colour in its direction with the optical depth
// of the air between it and the camera. README.md beside this file describes the uniforms.
#ifndef VARN_HOST_ATMOSPHERE_GLSL
#define VARN_HOST_ATMOSPHERE_GLSL

uniform vec4 cameraRenderPosition; // xyz: the camera in render space
// x: the haze's extinction at sea level per render unit, 3.912 / visibility (0: no haze); y: 1 /
// the haze's scale height (render units); z, w: the fade at the data's edge is as wide as the
// smaller of z render units and w times the raster's smaller side (0: no fade)
uniform vec4 hazeParameters;
uniform vec4 skyHorizon;  // rgb: the sky's linear colour at the horizon
uniform vec4 skyZenith;   // rgb: at the zenith
uniform vec4 skySunGlow;  // rgb: the colour of the glow around the sun; w: its strength
uniform vec4 skySun;      // xyz: towards the sun, unit length (x east, y north, z up)

// The sky seen along `direction` (unit length). Below the horizon it keeps the horizon's colour,
// which is what haze turns the distant ground into.
vec3 skyColourAlong(vec3 direction)
{
    float up = clamp(direction.z, 0.0, 1.0);
    vec3 sky = mix(skyHorizon.rgb, skyZenith.rgb, pow(up, 0.45));
    float towardsSun = max(dot(direction, skySun.xyz), 0.0);
    // A wide glow and a tight one around the sun, strongest near the horizon.
    float glow = 0.55 * pow(towardsSun, 6.0) + 1.4 * pow(towardsSun, 280.0);
    return sky + skySunGlow.rgb * skySunGlow.w * glow * (1.0 - 0.5 * up);
}

// The share of the light from `position` (render space) that reaches the camera through the
// haze: exp(-optical depth), with the haze's density falling off exponentially with height. Its
// mean density along the straight path is exact for an exponential, so the optical depth grows
// with the distance along any ray. Within the fade's width of the data's edge (`edgeDistance`
// render units from it, `edgeWidth` the fade's width) the share falls towards 0 at the edge, the
// more the farther the point is (fully from 10 fade widths on), so that the far edge of the data
// fades into the sky instead of ending while ground near the camera keeps its colour.
float hazeTransmittance(vec3 position, float edgeDistance, float edgeWidth)
{
    if (hazeParameters.x <= 0.0)
        return 1.0;
    vec3 path = position - cameraRenderPosition.xyz;
    float distance = length(path);
    float inverseScale = hazeParameters.y;
    float h0 = max(cameraRenderPosition.z, 0.0) * inverseScale;
    float h1 = max(position.z, 0.0) * inverseScale;
    float rise = h1 - h0;
    float density = abs(rise) > 1.0e-3 ? (exp(-h0) - exp(-h1)) / rise : exp(-0.5 * (h0 + h1));
    float transmittance = exp(-hazeParameters.x * distance * density);
    if (edgeWidth > 0.0) {
        float edge = clamp(edgeDistance / edgeWidth, 0.0, 1.0);
        transmittance *= mix(1.0, edge, clamp(distance / (10.0 * edgeWidth), 0.0, 1.0));
    }
    return transmittance;
}

// `colour` at `position` (render space) as the camera sees it through the haze, over the data of
// `extent` (west, south, east, north in render space: GlobalParameters.rasterExtent).
vec3 applyHaze(vec3 colour, vec3 position, vec4 extent)
{
    if (hazeParameters.x <= 0.0)
        return colour;
    vec2 inside = min(position.xy - extent.xy, extent.zw - position.xy);
    vec2 size = extent.zw - extent.xy;
    float edgeWidth = min(hazeParameters.z, hazeParameters.w * min(size.x, size.y));
    vec3 direction = normalize(position - cameraRenderPosition.xyz);
    return mix(skyColourAlong(direction), colour, hazeTransmittance(position, min(inside.x, inside.y), edgeWidth));
}
#endif
