#version 450 core
// One radix-2 pass of the inverse Fourier transform along both axes at once. Row fourierPass of
// the baked table holds, in column j, (a, b, wr, wi): output j along an axis is
// x[a] + (wr + i wi) x[b]. Along both axes the output texel (x, y) is
// s(ax, ay) + wx s(bx, ay) + wy s(ax, by) + wx wy s(bx, by), with complex products. With DOUBLE
// set, each texel holds two complex values (xy and zw), transformed alike.

layout(binding = 0) uniform sampler2D bakedTable;
layout(binding = 1) uniform sampler2D source;

uniform int fourierPass;

in vec2 texCoord;

layout(location = 0) out vec4 result;

vec2 multiply(vec2 a, vec2 b)
{
    return vec2(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);
}

void main()
{
    // Texels are fetched by index: the table and the grid are read exactly, without filtering.
    ivec2 texel = ivec2(gl_FragCoord.xy);
    vec4 alongX = texelFetch(bakedTable, ivec2(texel.x, fourierPass), 0);
    vec4 alongY = texelFetch(bakedTable, ivec2(texel.y, fourierPass), 0);
    ivec2 a = ivec2(alongX.x, alongY.x);
    ivec2 b = ivec2(alongX.y, alongY.y);
    vec2 wx = alongX.zw;
    vec2 wy = alongY.zw;
    vec2 wxy = multiply(wx, wy);

    vec4 s00 = texelFetch(source, ivec2(a.x, a.y), 0);
    vec4 s10 = texelFetch(source, ivec2(b.x, a.y), 0);
    vec4 s01 = texelFetch(source, ivec2(a.x, b.y), 0);
    vec4 s11 = texelFetch(source, ivec2(b.x, b.y), 0);

    result.xy = s00.xy + multiply(wx, s10.xy) + multiply(wy, s01.xy) + multiply(wxy, s11.xy);
#if defined(DOUBLE) && DOUBLE
    result.zw = s00.zw + multiply(wx, s10.zw) + multiply(wy, s01.zw) + multiply(wxy, s11.zw);
#else
    result.zw = vec2(0.0);
#endif
}
