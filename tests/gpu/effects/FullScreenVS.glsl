#version 450 core
// One triangle over the whole target, counter-clockwise, at a chosen depth.
uniform float depth = 0.0;

void main()
{
    vec2 corner = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(corner * 2.0 - 1.0, depth, 1.0);
}
