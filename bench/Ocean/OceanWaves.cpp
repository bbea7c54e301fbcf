// The ocean's per-frame work: the inverse transform of a 256 x 256 grid on the OpenGL device
// against the same transform on one processor core by FFTW (single precision, one thread) and by
// the module's own radix-2 transform, and the wave spectrum's whole update per frame (dispersion,
// three transforms, packing, mip levels) by the device route and by the processor route with its
// uploads, on the OpenGL device and, for the module's own CPU cost, on a device that draws
// nothing. Device timings end with a read-back of one texel, so that the drawing has finished.
#include "Ocean/CpuFourierTransform.h"
#include "Ocean/FourierTransform.h"
#include "Ocean/FullScreenPass.h"
#include "Ocean/WaveSpectrum.h"
#include "support/SilentDevice.h"

#include <Varn/Rendering/OpenGLDevice.h>
#include <Varn/Terrain.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <complex>
#include <fftw3.h>
#include <memory>
#include <random>
#include <vector>

namespace
{
using namespace Varn;

constexpr int Log2Size = 8;
constexpr int Size = 1 << Log2Size;

IGraphicsDevice* getDevice()
{
    static std::unique_ptr<IGraphicsDevice> device = createOpenGLDevice(OpenGLDeviceOptions{});
    return device.get();
}

/// Waits for the device: copies one texel of `target` into a read-back buffer and maps it.
void finish(IGraphicsDevice& device, RenderTargetHandle target, BufferHandle readback)
{
    IContext& context = *device.getImmediateContext();
    context.setRenderTargets(target, NoHandle);
    context.copyToBuffer(readback, 0, 0, 1, 1, 0);
    benchmark::DoNotOptimize(context.map(readback, MapRead, nullptr));
    context.unmap(readback);
    context.setRenderTargets(NoHandle, NoHandle);
}

/// A transform of a random 256 x 256 grid of one complex value per texel on the OpenGL device.
struct DeviceTransform
{
    explicit DeviceTransform(IGraphicsDevice& graphicsDevice) : device(graphicsDevice)
    {
        pass.initialize(device);
        transform.initialize(device, pass.vertexFormat);
        transform.resize(Log2Size);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        std::vector<float> texels(size_t(Size) * Size * 2);
        for (float& texel : texels)
            texel = value(random);
        ITextures& textures = *device.getTextures();
        source = textures.loadTexture(texels.data(), Size, Size, Format::R32G32_FLOAT, TextureRenderTarget);
        destination = textures.loadTexture(nullptr, Size, Size, Format::R32G32_FLOAT, TextureRenderTarget);
        destinationTarget = device.getRenderTargets()->createRenderTarget(destination);
        readback = device.getBuffers()->loadBuffer(nullptr, 8, UsageStaging, AccessRead, BindNone, 0);
        record.device = &device;
        record.context = device.getImmediateContext();
    }
    ~DeviceTransform()
    {
        device.getBuffers()->releaseBuffer(readback);
        device.getRenderTargets()->releaseRenderTarget(destinationTarget);
        device.getTextures()->releaseTexture(destination);
        device.getTextures()->releaseTexture(source);
        transform.release();
        pass.release(device);
    }
    void run()
    {
        transform.transform(record, pass, destinationTarget, source, false);
        finish(device, destinationTarget, readback);
    }

    IGraphicsDevice& device;
    FullScreenPass pass;
    FourierTransform transform;
    TextureHandle source = InvalidHandle, destination = InvalidHandle;
    RenderTargetHandle destinationTarget = InvalidHandle;
    BufferHandle readback = InvalidHandle;
    FrameRecord record;
};

/// The same transform by FFTW, planned once.
struct CpuTransform
{
    CpuTransform()
    {
        input = fftwf_alloc_complex(size_t(Size) * Size);
        output = fftwf_alloc_complex(size_t(Size) * Size);
        plan = fftwf_plan_dft_2d(Size, Size, input, output, FFTW_BACKWARD, FFTW_MEASURE);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (size_t n = 0; n < size_t(Size) * Size; ++n)
            input[n][0] = value(random), input[n][1] = value(random);
    }
    ~CpuTransform()
    {
        fftwf_destroy_plan(plan);
        fftwf_free(input);
        fftwf_free(output);
    }
    void run()
    {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(output[0][0]);
    }

    fftwf_complex* input = nullptr;
    fftwf_complex* output = nullptr;
    fftwf_plan plan = nullptr;
};

/// The module's own transform of the same grid on one core.
struct OwnTransform
{
    OwnTransform()
    {
        transform.resize(Log2Size);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        real.resize(size_t(Size) * Size);
        imaginary.resize(size_t(Size) * Size);
        for (size_t n = 0; n < real.size(); ++n)
            real[n] = value(random), imaginary[n] = value(random);
    }
    void run()
    {
        transform.inverse(real.data(), imaginary.data());
        benchmark::DoNotOptimize(real[0]);
    }

    CpuFourierTransform transform;
    std::vector<float> real, imaginary;
};

void transformOnDevice(benchmark::State& state)
{
    IGraphicsDevice* device = getDevice();
    if (!device) {
        state.SkipWithError("no OpenGL 4.5 context");
        return;
    }
    DeviceTransform transform(*device);
    transform.run();
    for (auto _ : state)
        transform.run();
}
BENCHMARK(transformOnDevice)->Name("InverseTransform/256x256/OpenGL")->UseRealTime()->Unit(benchmark::kMicrosecond);

void transformOnCpu(benchmark::State& state)
{
    CpuTransform transform;
    for (auto _ : state)
        transform.run();
}
BENCHMARK(transformOnCpu)->Name("InverseTransform/256x256/FFTW")->UseRealTime()->Unit(benchmark::kMicrosecond);

void transformOwn(benchmark::State& state)
{
    OwnTransform transform;
    for (auto _ : state)
        transform.run();
}
BENCHMARK(transformOwn)->Name("InverseTransform/256x256/Radix2")->UseRealTime()->Unit(benchmark::kMicrosecond);

// Both transforms alternately in one run; the counters give their medians and the ratio.
void transformRatio(benchmark::State& state)
{
    IGraphicsDevice* device = getDevice();
    if (!device) {
        state.SkipWithError("no OpenGL 4.5 context");
        return;
    }
    DeviceTransform onDevice(*device);
    CpuTransform onCpu;
    OwnTransform own;
    onDevice.run();
    onCpu.run();
    own.run();
    std::vector<double> deviceSeconds, cpuSeconds, ownSeconds;
    auto seconds = [](auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        deviceSeconds.push_back(seconds([&] { onDevice.run(); }));
        cpuSeconds.push_back(seconds([&] { onCpu.run(); }));
        ownSeconds.push_back(seconds([&] { own.run(); }));
    }
    auto median = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    const double deviceMedian = median(deviceSeconds), cpuMedian = median(cpuSeconds), ownMedian = median(ownSeconds);
    state.counters["openglMicroseconds"] = deviceMedian * 1e6;
    state.counters["fftwMicroseconds"] = cpuMedian * 1e6;
    state.counters["radix2Microseconds"] = ownMedian * 1e6;
    state.counters["openglOverFftw"] = deviceMedian / cpuMedian;
    state.counters["openglOverRadix2"] = deviceMedian / ownMedian;
}
BENCHMARK(transformRatio)->Name("InverseTransform/256x256/OpenGLOverFFTW")->Iterations(200)->UseRealTime();

// One frame of the sea on the OpenGL device: dispersion, three transforms and packing with mips.
// Arguments: the grid exponent; the route, 0 the device's passes, 1 the processor with uploads
// (the route the module takes on llvmpipe).
void spectrumUpdateOnDevice(benchmark::State& state)
{
    IGraphicsDevice* device = getDevice();
    if (!device) {
        state.SkipWithError("no OpenGL 4.5 context");
        return;
    }
    WaveSpectrum spectrum;
    spectrum.initialize(*device);
    spectrum.setProcessorRoute(state.range(1) != 0);
    spectrum.resize(static_cast<int>(state.range(0)));
    spectrum.generate(WaveSpectrumParameters{});
    BufferHandle readback = device->getBuffers()->loadBuffer(nullptr, 16, UsageStaging, AccessRead, BindNone, 0);
    FrameRecord record;
    record.device = device;
    record.context = device->getImmediateContext();
    spectrum.update(record, 1.0f / 60.0f);
    finish(*device, spectrum.packingTarget, readback);
    for (auto _ : state) {
        spectrum.update(record, 1.0f / 60.0f);
        finish(*device, spectrum.packingTarget, readback);
    }
    device->getBuffers()->releaseBuffer(readback);
    spectrum.release();
}
BENCHMARK(spectrumUpdateOnDevice)
    ->Name("WaveSpectrumUpdate/OpenGL")
    ->ArgNames({"grid", "processor"})
    ->Args({6, 0})
    ->Args({8, 0})
    ->Args({6, 1})
    ->Args({8, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The module's own CPU work of a frame of the sea, on a device that draws nothing: the device
// route's calls (argument 0), or the whole processor route without its uploads (1).
void spectrumUpdateCalls(benchmark::State& state)
{
    Testing::SilentDevice device;
    device.softwareRasterizer = state.range(0) != 0;
    WaveSpectrum spectrum;
    spectrum.initialize(device);
    spectrum.resize(Log2Size);
    spectrum.generate(WaveSpectrumParameters{});
    FrameRecord record;
    record.device = &device;
    record.context = &device;
    for (auto _ : state)
        spectrum.update(record, 1.0f / 60.0f);
    spectrum.release();
}
BENCHMARK(spectrumUpdateCalls)
    ->Name("WaveSpectrumUpdate/256x256/calls")
    ->ArgName("processor")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// Building the spectrum and its random amplitudes, when the options change.
void spectrumGenerate(benchmark::State& state)
{
    Testing::SilentDevice device;
    WaveSpectrum spectrum;
    spectrum.initialize(device);
    spectrum.resize(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(spectrum.generate(WaveSpectrumParameters{}));
    spectrum.release();
}
BENCHMARK(spectrumGenerate)->Name("WaveSpectrumGenerate")->Arg(8)->Arg(10)->Unit(benchmark::kMillisecond);
} // namespace
