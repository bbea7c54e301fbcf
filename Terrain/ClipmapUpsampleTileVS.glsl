#version 450 core
// Tile upsampling: a unit-square quad placed by projectionMatrix over a tile's texels.

uniform mat4 projectionMatrix;
uniform vec2 u_sourceOrigin; // texture coordinate of the parent quarter's south-west corner

layout(location = 0) in vec2 position;

out vec2 parentCoordinate;

void main()
{
    parentCoordinate = u_sourceOrigin + 0.5 * position;
    gl_Position = projectionMatrix * vec4(position, 0.0, 1.0);
}
