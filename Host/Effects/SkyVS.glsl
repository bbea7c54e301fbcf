#version 450 core
// The sky behind the terrain: one triangle that covers the viewport, without vertices.

void main()
{
    vec2 corner = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    // At the far plane, so that it stays behind whatever a depth test keeps.
    gl_Position = vec4(corner, 1.0, 1.0);
}
