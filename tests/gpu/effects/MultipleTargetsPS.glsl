#version 450 core
// Different values into each of three targets, from the texel position.
layout(location = 0) out float first;
layout(location = 1) out vec2 second;
layout(location = 2) out vec4 third;

void main()
{
    vec2 texel = floor(gl_FragCoord.xy);
    first = texel.x + 0.5;
    second = vec2(texel.y, 7.0);
    third = vec4(1.0, 2.0, 3.0, 4.0) * (texel.x + 1.0);
}
