#version 450 core
// Debug overlay: the texture's colour times diffuseColor. With channelMode.x = 1 the texture has
// one channel (elevation, depth), which shows as grey rather than red. The tile is opaque.

uniform vec4 diffuseColor;
uniform vec4 channelMode;

layout(binding = 0) uniform sampler2D diffuseTexture;

in vec2 overlayCoordinate;

layout(location = 0) out vec4 colour;

void main()
{
    vec4 texel = texture(diffuseTexture, overlayCoordinate);
    vec3 shown = channelMode.x != 0.0 ? texel.rrr : texel.rgb;
    colour = vec4(clamp(shown * diffuseColor.rgb, 0.0, 1.0), 1.0);
}
