#version 450 core
// Debug overlay: one texture drawn over a rectangle of the picture. The quad spans clip space
// with texture coordinates whose v grows northwards, as texture rows do.

uniform mat4 projectionMatrix;

layout(location = 0) in vec3 position;
layout(location = 3) in vec2 textureCoordinate;

out vec2 overlayCoordinate;

void main()
{
    overlayCoordinate = textureCoordinate;
    gl_Position = projectionMatrix * vec4(position, 1.0);
}
