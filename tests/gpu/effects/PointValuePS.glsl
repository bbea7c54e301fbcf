#version 450 core
in float pointValue;
layout(location = 0) out vec4 colour;

void main()
{
    colour = vec4(pointValue);
}
