#version 450 core
// Reference terrain: one colour, and the depth image as the host's colour effect writes it.
uniform vec4 colour = vec4(0.0, 1.0, 0.0, 1.0);
layout(location = 0) out vec4 colourOut;
layout(location = 1) out vec4 depthOut;
void main()
{
    colourOut = colour;
    depthOut = vec4(gl_FragCoord.z, 1.0 / gl_FragCoord.w, 0.0, 1.0);
}
