// Dithering of the host's 8-bit sRGB pictures: half a step of noise in the encoded value before the
// target rounds it, so that gentle gradients (a sky, a slope in haze) show no bands. The noise is
// interleaved gradient noise of the pixel's position: the same picture in every run.
#ifndef VARN_HOST_DITHER_GLSL
#define VARN_HOST_DITHER_GLSL

vec3 encodeSrgb(vec3 linearColour)
{
    vec3 c = clamp(linearColour, 0.0, 1.0);
    return mix(12.92 * c, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

vec3 decodeSrgb(vec3 encoded)
{
    vec3 c = clamp(encoded, 0.0, 1.0);
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}

// `linearColour` moved by up to half a step of an 8-bit sRGB target, up or down by the pixel.
vec3 ditherForSrgb(vec3 linearColour)
{
    float noise = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
    return decodeSrgb(encodeSrgb(linearColour) + (noise - 0.5) / 255.0);
}
#endif
