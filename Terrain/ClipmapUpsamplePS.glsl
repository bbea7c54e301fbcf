#version 450 core
// Level upsampling: fine post (i, j) of the region takes the coarse level at texel position
// coarseSource + (i, j) * ratio, interpolated bilinearly between the four coarse texels around
// it. Missing coarse samples (equal to noData, or NaN when noDataIsNumber is 0) are never
// blended into valid ones: the valid sample of largest weight is taken instead, or the missing
// one when no sample is valid. Coarse clipmap levels wrap toroidally; a base level (coarseAddressing.x
// = 1) clamps at the raster's edges.

layout(std140) uniform LevelParameters
{
    mat4 projection;
    vec2 inverseCoarseSize;
    vec2 ratio;
};

layout(std140) uniform UpsampleParameters
{
    vec2 coarseSource;
    vec2 regionSize;
    vec2 destination;
    float noData;
    int noDataIsNumber;
};

uniform vec4 coarseAddressing = vec4(0.0);

layout(binding = 0) uniform sampler2D coarseImagery;

in vec2 regionOffset;

layout(location = 0) out vec4 colour;

// Elevation textures read as (h, 0, 0, 1); imagery no-data is noData in every lane.
bool isMissing(vec4 value)
{
    if (noDataIsNumber == 0)
        return isnan(value.r);
    return value.r == noData && (value.g == noData || value.g == 0.0) && (value.b == noData || value.b == 0.0) &&
           (value.a == noData || value.a == 1.0);
}

ivec2 address(ivec2 texel, ivec2 size)
{
    if (coarseAddressing.x != 0.0)
        return clamp(texel, ivec2(0), size - 1);
    // The remainder of a negative operand is undefined in GLSL.
    return texel - size * ivec2(floor(vec2(texel) / vec2(size)));
}

void main()
{
    vec2 position = coarseSource + floor(regionOffset) * ratio;
    vec2 lower = floor(position);
    vec2 f = position - lower;
    ivec2 size = textureSize(coarseImagery, 0);
    ivec2 t0 = ivec2(lower);
    ivec2 t1 = t0 + 1;
    vec4 samples[4];
    samples[0] = texelFetch(coarseImagery, address(ivec2(t0.x, t0.y), size), 0);
    samples[1] = texelFetch(coarseImagery, address(ivec2(t1.x, t0.y), size), 0);
    samples[2] = texelFetch(coarseImagery, address(ivec2(t0.x, t1.y), size), 0);
    samples[3] = texelFetch(coarseImagery, address(ivec2(t1.x, t1.y), size), 0);
    float weights[4] = float[4]((1.0 - f.x) * (1.0 - f.y), f.x * (1.0 - f.y), (1.0 - f.x) * f.y, f.x * f.y);

    bool anyMissing = false;
    for (int i = 0; i < 4; ++i)
        anyMissing = anyMissing || (weights[i] > 0.0 && isMissing(samples[i]));
    if (!anyMissing) {
        // Samples of weight 0 take no part, so that a NaN there cannot spread.
        vec4 south = f.x > 0.0 ? mix(samples[0], samples[1], f.x) : samples[0];
        vec4 north = f.x > 0.0 ? mix(samples[2], samples[3], f.x) : samples[2];
        colour = f.y > 0.0 ? mix(south, north, f.y) : south;
        return;
    }
    int best = -1;
    int bestMissing = 0;
    for (int i = 0; i < 4; ++i) {
        if (weights[i] <= 0.0)
            continue;
        if (isMissing(samples[i])) {
            if (weights[i] > weights[bestMissing])
                bestMissing = i;
        } else if (best < 0 || weights[i] > weights[best]) {
            best = i;
        }
    }
    colour = samples[best >= 0 ? best : bestMissing];
}
