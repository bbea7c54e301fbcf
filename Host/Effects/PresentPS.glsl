#version 450 core
// Shows the host's picture in a window: each window pixel takes the picture's texel under it.
// presentScale.xy is picture texels per window pixel; presentScale.z = 1 encodes sRGB here, for
// a window whose framebuffer does not encode what is written to it.

uniform vec4 presentScale;

layout(binding = 0) uniform sampler2D picture;

layout(location = 0) out vec4 colour;

vec3 encodeSrgb(vec3 linear)
{
    vec3 low = 12.92 * linear;
    vec3 high = 1.055 * pow(linear, vec3(1.0 / 2.4)) - 0.055;
    return mix(high, low, vec3(lessThanEqual(linear, vec3(0.0031308))));
}

void main()
{
    ivec2 size = textureSize(picture, 0);
    ivec2 texel = clamp(ivec2(gl_FragCoord.xy * presentScale.xy), ivec2(0), size - 1);
    vec4 value = texelFetch(picture, texel, 0);
    colour = vec4(presentScale.z != 0.0 ? encodeSrgb(value.rgb) : value.rgb, 1.0);
}
