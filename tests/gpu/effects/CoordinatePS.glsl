#version 450 core
// Exact per-texel values: x + 1000 y + 0.25, the window depth, -y.
layout(location = 0) out vec4 colour;

void main()
{
    vec2 texel = floor(gl_FragCoord.xy);
    colour = vec4(texel.x + 1000.0 * texel.y + 0.25, gl_FragCoord.z, -texel.y, 1.0);
}
