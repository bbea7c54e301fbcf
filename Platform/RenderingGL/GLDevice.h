#pragma once

#include "EffectFileLoader.h"
#include "EglPlatform.h"
#include "GLBuffers.h"
#include "GLEffects.h"
#include "GLImmediateContext.h"
#include "GLRenderTargets.h"
#include "GLResources.h"
#include "GLStateCache.h"
#include "GLTextures.h"
#include "GLUploadContexts.h"

#include <Varn/Rendering/OpenGLDevice.h>
#include <memory>

namespace Varn
{
/// The OpenGL 4.5 device: owns the context (or borrows an adopted one) and every object it
/// hands out, and hands out its five interfaces.
class GLDevice : public IGraphicsDevice
{
public:
    /// A device on a new headless context or the adopted current one; null after one logged
    /// error when no OpenGL 4.5 context can be had.
    static std::unique_ptr<GLDevice> create(const OpenGLDeviceOptions& options);

    /// Releases what users left alive (with a warning), then the contexts of the device. Runs on
    /// the render thread after every loader thread has left its upload bracket.
    ~GLDevice() override;

    int getDeviceType() const override { return 2; }
    int getMaxTextureSize() const override { return resources.limits.maxTextureSize; }
    int getMaxSamples() const override { return resources.limits.maxSamples; }
    bool isSoftwareRasterizer() const override { return resources.limits.softwareRasterizer; }
    IContext* getImmediateContext() override { return &context; }
    IBuffers* getBuffers() override { return &buffers; }
    ITextures* getTextures() override { return &textures; }
    IRenderTargets* getRenderTargets() override { return &renderTargets; }
    IEffects* getEffects() override { return &effects; }

    /// Makes the calling thread's upload context current (a no-op on the render thread).
    void beginResourceUpload() override;
    void endResourceUpload() override;

    /// Safe to call from any thread.
    DeviceStatistics getStatistics() const override { return resources.getStatistics(); }

private:
    GLDevice(std::unique_ptr<EglPlatform> platform, const GLLimits& limits, const OpenGLDeviceOptions& options);

    /// Deletes the GL objects of every handle still alive.
    void releaseRemainingObjects();

    // Declared in construction order; the platform, holding the context, goes last.
    std::unique_ptr<EglPlatform> platform;
    GLResources resources;
    GLStateCache cache;
    EffectFileLoader effectFiles;
    GLUploadContexts uploads;
    GLBuffers buffers;
    GLTextures textures;
    GLRenderTargets renderTargets;
    GLEffects effects;
    GLImmediateContext context;
};
} // namespace Varn
