#version 450 core
// Level update: writes the no-data lanes, or the tile post that lands in each texel. Post (x, y)
// of the tile goes to texel (destination + (x, y) - sourceOrigin). On a base level, whose texture
// holds its whole extent at reduced size, texel i takes the post under its south-west corner,
// floor(i * posts / texels).

layout(std140) uniform LevelTextureParameters
{
    mat4 projection;
    vec2 inversePostsPerTile;
};

layout(std140) uniform RegionParameters
{
    vec2 sourceOrigin;
    vec2 regionSize;
    vec2 destination;
    int fill;
    vec4 noData;
};

layout(binding = 0) uniform sampler2D imagery;

in vec2 regionOffset;

layout(location = 0) out vec4 colour;

void main()
{
    // Posts per texel: 1 on clipmap levels, about 2 on base levels.
    vec2 postsPerTexel = vec2(dFdx(regionOffset.x), dFdy(regionOffset.y));
    if (fill != 0) {
        colour = noData;
        return;
    }
    // The small bias keeps interpolation error from moving a corner that lies exactly on a post
    // boundary onto the post before it.
    ivec2 offset = ivec2(floor(regionOffset - 0.5 * postsPerTexel + 1.0e-3));
    offset = clamp(offset, ivec2(0), ivec2(regionSize) - 1);
    // Tiles outside the grid share a small placeholder texture, which repeats.
    ivec2 size = textureSize(imagery, 0);
    colour = texelFetch(imagery, (ivec2(sourceOrigin) + offset) % size, 0);
}
