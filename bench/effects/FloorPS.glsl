#version 450 core
layout(location = 0) out vec4 colour;

void main()
{
    colour = vec4(0.4, 0.5, 0.3, 1.0);
}
