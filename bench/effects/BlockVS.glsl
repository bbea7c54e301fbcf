#version 450 core
// A clipmap block: grid positions in posts, placed by a per-draw offset.
layout(location = 0) in vec2 position;
layout(std140) uniform PatchParameters
{
    vec2 offset;
};

void main()
{
    gl_Position = vec4((position + offset) / 256.0 * 2.0 - 1.0, 0.5, 1.0);
}
