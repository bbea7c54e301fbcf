#version 450 core
// Reads an input that no vertex shader of the tests writes: the effect cannot link.
in vec3 neverWritten;
layout(location = 0) out vec4 colour;

void main()
{
    colour = vec4(neverWritten, 1.0);
}
