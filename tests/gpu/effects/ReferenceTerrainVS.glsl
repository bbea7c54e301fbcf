#version 450 core
// Reference terrain: render-space positions through the view-projection, nothing else.
uniform mat4 viewProjection;
layout(location = 0) in vec3 position;
void main()
{
    gl_Position = viewProjection * vec4(position, 1.0);
}
