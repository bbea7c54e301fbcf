#version 450 core
// Samples colourTexture (unit 3) at a given coordinate, or at the texel centre under the
// fragment when the coordinate is negative, at a given mip level.
layout(binding = 3) uniform sampler2D colourTexture;
layout(binding = 5) uniform sampler2D otherTexture;
uniform vec4 coordinate = vec4(-1.0);
uniform float lod = 0.0;
uniform float otherWeight = 0.0;
layout(location = 0) out vec4 colour;

void main()
{
    vec2 size = vec2(textureSize(colourTexture, int(lod)));
    vec2 uv = coordinate.x >= 0.0 ? coordinate.xy : gl_FragCoord.xy / size;
    colour = textureLod(colourTexture, uv, lod) + otherWeight * textureLod(otherTexture, uv, 0.0);
}
