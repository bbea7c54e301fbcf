#pragma once

#include <cstdint>
#include <epoxy/gl.h>

namespace Varn
{
/// Limits and optional features of the driver, read once when the device is made.
struct GLLimits
{
    GLint maxTextureSize = 0;
    GLint maxSamples = 1;      ///< of multisampled colour textures (also bounded by the depth buffers')
    GLint maxTextureUnits = 0; ///< combined texture image units
    GLint maxUniformBufferBindings = 0;
    GLint uniformBufferOffsetAlignment = 256;
    GLint maxColorAttachments = 0;
    GLint maxDrawBuffers = 0;
    GLint maxVertexAttributes = 0;
    GLint maxVertexBindings = 0;
    GLint maxLabelLength = 0;
    GLint maxDebugGroupDepth = 0;
    GLint maxDebugMessageLength = 0;
    float maxAnisotropy = 1; ///< 1: anisotropic filtering not available
    bool polygonOffsetClamp = false;
    /// The driver rasterizes on the processor (llvmpipe, softpipe or the software rasterizer):
    /// read from the renderer string once, here, so that no caller compares strings.
    bool softwareRasterizer = false;
    /// Internal formats of the format table the driver can make textures of, by table row.
    uint32_t supportedFormatRows = 0;
};
} // namespace Varn
