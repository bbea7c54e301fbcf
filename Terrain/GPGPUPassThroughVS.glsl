#version 450 core
// Full-screen passes of the ocean: the quad arrives in clip space with its texture coordinate.

layout(location = 0) in vec2 position;
layout(location = 3) in vec2 textureCoordinate;

out vec2 texCoord;

void main()
{
    texCoord = textureCoordinate;
    gl_Position = vec4(position, 0.0, 1.0);
}
