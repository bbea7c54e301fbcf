#version 450 core
// The sky behind the terrain: each pixel the sky's colour along its ray (Atmosphere.glsl).
#include "Atmosphere.glsl"
#include "Dither.glsl"

uniform mat4 inverseViewProjection; // render space from clip space
uniform vec4 skyViewport;           // x, y, width, height of the viewport in pixels

layout(location = 0) out vec4 colour;

void main()
{
    vec2 ndc = 2.0 * (gl_FragCoord.xy - skyViewport.xy) / skyViewport.zw - 1.0;
    vec4 near = inverseViewProjection * vec4(ndc, 0.0, 1.0);
    vec4 far = inverseViewProjection * vec4(ndc, 1.0, 1.0);
    vec3 direction = normalize(far.xyz / far.w - near.xyz / near.w);
    colour = vec4(ditherForSrgb(skyColourAlong(direction)), 1.0);
}
