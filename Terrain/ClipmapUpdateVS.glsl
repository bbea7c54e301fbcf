#version 450 core
// Level update: maps the unit-square quad onto the destination rectangle of a level texture.
// The projection spans the level texture's texels, or the posts of a base level's whole extent.

layout(std140) uniform LevelTextureParameters
{
    mat4 projection;
    vec2 inversePostsPerTile;
};

layout(std140) uniform RegionParameters
{
    vec2 sourceOrigin; // the region's first post, tile-local
    vec2 regionSize;   // posts
    vec2 destination;  // texture column and row (base levels: post) of the region's first post
    int fill;          // 1: write noData instead of the tile's posts
    vec4 noData;
};

layout(location = 0) in vec2 position;

out vec2 regionOffset; // posts from the region's first post

void main()
{
    regionOffset = position * regionSize;
    gl_Position = projection * vec4(destination + regionOffset, 0.0, 1.0);
}
