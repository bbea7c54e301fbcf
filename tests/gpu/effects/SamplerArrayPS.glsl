#version 450 core
// An array of samplers from unit 6 on, as the terrain's imagery layers are declared.
layout(binding = 6) uniform sampler2D layers[2];
layout(location = 0) out vec4 colour;

void main()
{
    colour = texture(layers[0], vec2(0.5)) + 10.0 * texture(layers[1], vec2(0.5));
}
