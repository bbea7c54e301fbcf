#version 450 core
// Its output and value come from included files: "include/IncludedOutput.glsl" beside this file
// includes "IncludedValue.glsl" beside itself (a file of that name in this folder, on the search
// path, must not be taken), and the second include of it is kept out by its guard.
#include "include/IncludedOutput.glsl"
#include "include/IncludedOutput.glsl" // a comment may follow the name

void main()
{
    colour = vec4(includedValue() + float(__LINE__)); // line 10 of this file
}
