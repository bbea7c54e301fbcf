#version 450 core
// Shows each kind of plain uniform the device sets.
uniform int count;
uniform float scale;
uniform mat4 transform;
uniform vec4 tint;
layout(location = 0) out vec4 colour;

void main()
{
    vec4 moved = transform * vec4(1.0, 2.0, 3.0, 1.0);
    colour = vec4(float(count), scale, moved.x + 10.0 * moved.y, tint.w);
}
