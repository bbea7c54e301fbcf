#version 450 core
// A std140 block of VEC4S vec4s and a tail of REMAINDER floats; texel i shows float i.
layout(std140) uniform Values
{
#if VEC4S > 0
    vec4 v[VEC4S];
#endif
#if REMAINDER == 1
    float tail;
#elif REMAINDER == 2
    vec2 tail;
#elif REMAINDER == 3
    vec3 tail;
#endif
};
layout(location = 0) out vec4 colour;

void main()
{
    int i = int(gl_FragCoord.x);
    float result = -1.0;
#if VEC4S > 0
    if (i < VEC4S * 4) result = v[i / 4][i % 4];
#endif
#if REMAINDER == 1
    if (i == VEC4S * 4) result = tail;
#elif REMAINDER > 1
    if (i >= VEC4S * 4 && i < VEC4S * 4 + REMAINDER) result = tail[i - VEC4S * 4];
#endif
    colour = vec4(result);
}
