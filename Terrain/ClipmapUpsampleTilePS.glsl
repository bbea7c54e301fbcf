#version 450 core
// Tile upsampling: magnifies the quarter of a parent tile that covers the tile.

layout(binding = 0) uniform sampler2D parentTile;

in vec2 parentCoordinate;

layout(location = 0) out vec4 colour;

void main()
{
    colour = texture(parentTile, parentCoordinate);
}
