// Written by definitions only: DOUBLE and VALUE come from the effect's definitions.
#version 450 core
layout(location = 0) out vec4 colour;

void main()
{
#if defined(DOUBLE) && DOUBLE == 1
    colour = vec4(VALUE, 2.0, 0.0, 1.0);
#else
    colour = vec4(-1.0);
#endif
}
