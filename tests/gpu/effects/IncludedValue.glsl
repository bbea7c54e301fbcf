// Shadowed by include/IncludedValue.glsl for files in include/.
float includedValue() { return -100.0; }
