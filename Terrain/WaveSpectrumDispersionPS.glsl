#version 450 core
// Dispersion of the sea: advances the phase of every wave vector by omega dt (omega^2 = g |k|,
// kept in [0, 2 pi) so that it keeps its precision over hours) and writes the spectra of the
// displacements, the height and the slopes for the inverse transforms.
//
// Texel (j, i) holds wave vector k = twoPiOverSideLength (mj, mi), mj and mi the signed indices
// (N/2 counts as positive). With the transform's e^(+i k.x), the component h0(k) e^(i (k.x - phase))
// travels along +k, so the waves the wind direction favours run downwind. The mirror term
// conj(h0(-k)) e^(+i phase) uses the same phase (|-k| = |k|), which keeps the height spectrum
// Hermitian and the height real.

layout(binding = 0) uniform sampler2D aTex;     // h0(k): initial complex amplitude
layout(binding = 1) uniform sampler2D phaseTex; // the phase written by the previous update

uniform int N;
uniform float twoPiOverSideLength;
uniform float dt;

in vec2 texCoord;

layout(location = 0) out float phaseOut;     // read back as phaseTex by the next update
layout(location = 1) out vec4 displacements; // (i kx/|k| H, i ky/|k| H)
layout(location = 2) out vec2 height;        // H
layout(location = 3) out vec4 slopes;        // (i kx H, i ky H)

const float g = 9.80665;
const float twoPi = 6.2831853;

vec2 multiply(vec2 a, vec2 b)
{
    return vec2(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);
}

// i z
vec2 timesI(vec2 z)
{
    return vec2(-z.y, z.x);
}

void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
    ivec2 signedIndex = texel - ivec2(greaterThan(texel, ivec2(N / 2))) * N;
    vec2 k = vec2(signedIndex) * twoPiOverSideLength;
    float waveNumber = length(k);
    float omega = sqrt(g * waveNumber);

    float phase = texelFetch(phaseTex, texel, 0).x + omega * dt;
    phase -= twoPi * floor(phase / twoPi);
    phase = phase >= twoPi ? 0.0 : phase;
    phaseOut = phase;

    vec2 h0 = texelFetch(aTex, texel, 0).xy;
    ivec2 mirror = (ivec2(N) - texel) & (N - 1);
    vec2 h0Mirror = texelFetch(aTex, mirror, 0).xy;
    vec2 turn = vec2(cos(phase), sin(phase));
    // Scaled by 1/sqrt 2 so that the height's expected variance is the sum of the spectrum.
    vec2 H = (multiply(h0, vec2(turn.x, -turn.y)) + multiply(vec2(h0Mirror.x, -h0Mirror.y), turn)) * 0.70710678;
    height = H;

    // The odd spectra would not be Hermitian on the Nyquist row and column (k and its mirror
    // share the index N/2 there), so they are zero there; at k = 0 there is no direction.
    bool nyquist = texel.x == N / 2 || texel.y == N / 2;
    vec2 direction = waveNumber > 0.0 ? k / waveNumber : vec2(0.0);
    vec2 iH = nyquist ? vec2(0.0) : timesI(H);
    displacements = vec4(iH * direction.x, iH * direction.y);
    slopes = vec4(iH * k.x, iH * k.y);
}
