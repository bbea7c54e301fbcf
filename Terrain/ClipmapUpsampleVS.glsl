#version 450 core
// Level upsampling: maps the unit-square quad onto the destination rectangle of the fine level.

layout(std140) uniform LevelParameters
{
    mat4 projection;
    vec2 inverseCoarseSize;
    vec2 ratio;
};

layout(std140) uniform UpsampleParameters
{
    vec2 coarseSource; // coarse texel position of the region's first fine post
    vec2 regionSize;   // fine posts
    vec2 destination;  // fine texture column and row of the region's first post
    float noData;
    int noDataIsNumber;
};

layout(location = 0) in vec2 position;

out vec2 regionOffset; // fine posts from the region's first post

void main()
{
    regionOffset = position * regionSize;
    gl_Position = projection * vec4(destination + regionOffset, 0.0, 1.0);
}
