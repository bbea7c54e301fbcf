#version 450 core
// A point per vertex: position from stream 0, value from stream 1 (texture coordinate 1).
layout(location = 0) in vec2 position;
layout(location = 4) in float value;
out float pointValue;

void main()
{
    gl_Position = vec4(position, 0.5, 1.0);
    gl_PointSize = 1.0;
    pointValue = value;
}
