#version 450 core
// Normal update: maps the unit-square quad onto the destination rectangle of the normal map. The
// projection spans 0 to W - 1 posts; scaling by (W - 1) / W makes a rectangle cover exactly its
// own texels (on a base level: its posts' share of the reduced texture).

layout(std140) uniform NormalLevelParameters
{
    mat4 projection;
    vec2 inverseExtentSize; // 1 / the elevation level's extent width and height in posts
    float heightScale;
    float postSpacing;
    float latitudePostSpacing;
};

layout(std140) uniform NormalUpdateParameters
{
    vec2 rectangleSize; // posts
    vec2 destination;   // texture column and row of the rectangle's first post
};

layout(location = 0) in vec2 position;

out vec2 regionOffset; // posts from the rectangle's first post

void main()
{
    regionOffset = position * rectangleSize;
    vec2 placed = (destination + regionOffset) * (1.0 - inverseExtentSize);
    gl_Position = projection * vec4(placed, 0.0, 1.0);
}
