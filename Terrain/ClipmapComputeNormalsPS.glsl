#version 450 core
// Normal update: the unit normal (x east, y north, z up) of each post from the heights of its
// neighbours, times heightScale, postSpacing world units apart along a row and latitudePostSpacing
// along a column; central differences inside the level, one-sided ones on its edges. The height
// texture is addressed toroidally from the texel of the level's first post (levelOrigin); the
// normal map shares its layout. Written as (x, y, z, 1).

layout(std140) uniform NormalLevelParameters
{
    mat4 projection;
    vec2 inverseExtentSize;
    float heightScale;
    float postSpacing;         // world units between the posts of a row
    float latitudePostSpacing; // world units between the posts of a column
};

uniform vec4 levelOrigin = vec4(0.0);

layout(binding = 0) uniform sampler2D heightTexture;

in vec2 regionOffset;

layout(location = 0) out vec4 colour;

float heightAt(int x, int y)
{
    return texelFetch(heightTexture, ivec2(x, y), 0).r * heightScale;
}

void main()
{
    // Posts per texel: 1 on clipmap levels, about 2 on base levels.
    vec2 postsPerTexel = vec2(dFdx(regionOffset.x), dFdy(regionOffset.y));
    ivec2 size = textureSize(heightTexture, 0);
    ivec2 texel = ivec2(gl_FragCoord.xy);
    // Both operands of % are kept non-negative: its result is undefined otherwise.
    ivec2 inLevel = (texel - ivec2(levelOrigin.xy) + size) % size;

    int west = inLevel.x > 0 ? (texel.x - 1 + size.x) % size.x : texel.x;
    int east = inLevel.x < size.x - 1 ? (texel.x + 1) % size.x : texel.x;
    int south = inLevel.y > 0 ? (texel.y - 1 + size.y) % size.y : texel.y;
    int north = inLevel.y < size.y - 1 ? (texel.y + 1) % size.y : texel.y;
    float stepsX = float(min(inLevel.x, 1) + min(size.x - 1 - inLevel.x, 1));
    float stepsY = float(min(inLevel.y, 1) + min(size.y - 1 - inLevel.y, 1));

    float slopeX = stepsX > 0.0 ? (heightAt(east, texel.y) - heightAt(west, texel.y)) /
                                      (stepsX * postsPerTexel.x * postSpacing)
                                : 0.0;
    float slopeY = stepsY > 0.0 ? (heightAt(texel.x, north) - heightAt(texel.x, south)) /
                                      (stepsY * postsPerTexel.y * latitudePostSpacing)
                                : 0.0;
    colour = vec4(normalize(vec3(-slopeX, -slopeY, 1.0)), 1.0);
}
