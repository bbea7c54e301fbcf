#pragma once

// Symbol visibility of Varn.Rendering and of the OpenGL device library.
#define VARN_RENDERING_API __attribute__((visibility("default")))
#define VARN_RENDERING_GL_API __attribute__((visibility("default")))
