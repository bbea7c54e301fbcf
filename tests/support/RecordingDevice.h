#pragma once

#include <Varn/Rendering/GraphicsDevice.h>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace Varn::Testing
{
class RecordingDevice;

/// One call made on the recording device or one of its contexts.
struct RecordedCall
{
    std::string name;         ///< operation, e.g. "loadTexture"
    std::string arguments;    ///< the arguments as text, e.g. "data, 16, 16, 45, 2"
    Handle result = NoHandle; ///< the handle a load or lookup returned; NoHandle for other calls
    std::string context;      ///< name of the context a context call went to ("immediate", ...); empty otherwise
    std::thread::id thread;   ///< the calling thread

    /// "name(arguments)", the form most assertions compare against.
    std::string text() const { return name + "(" + arguments + ")"; }
};

/// What a failed load or lookup returns.
enum class Failure
{
    InvalidHandle,
    NoHandle,
};

/// Everything the device knows about one object it handed out. Fields that do not apply to the
/// object's kind keep their defaults.
struct DeviceObject
{
    DeviceObjectKind kind = DeviceObjectKind::Count;
    bool live = true;

    // Textures.
    int width = 0;
    int height = 0;
    Format format = Format::Unknown;
    uint32_t flags = 0;
    std::string debugName;

    // Constant and read-back buffers (also the bytes of vertex and index buffers and textures).
    size_t size = 0;
    uint32_t usage = 0;
    uint32_t access = 0;
    uint32_t binding = 0;
    uint32_t stride = 0;
    uint32_t rowPitch = 0;                       ///< reported by map; set by the test for read-back buffers
    std::vector<uint8_t> bytes;                  ///< initial texels, vertices, indices; a buffer's memory
    std::vector<std::vector<uint8_t>> snapshots; ///< a buffer's bytes at every unmap, in order
    uint32_t mapCount = 0;                       ///< maps not yet unmapped

    // Vertex and index buffers, vertex formats, input layouts.
    uint32_t elementCount = 0; ///< vertices, indices or vertex elements
    uint32_t indexSize = 0;
    std::vector<VertexFormat> vertexFormats; ///< one per stream (vertex buffers: their own format)
    Handle effect = NoHandle;                ///< the effect of an input layout

    // Effects.
    std::string vertexShader;
    std::string pixelShader;
    PreprocessorDefinitions definitions;

    // States and targets.
    SamplerStateDescription samplerState;
    RasterizerStateDescription rasterizerState;
    DepthStencilStateDescription depthStencilState;
    BlendStateDescription blendState;
    std::vector<TextureHandle> textures;        ///< the textures a render target draws into
    RenderTargetHandle renderTarget = NoHandle; ///< the render target a depth-stencil target goes with
};

/// A drawing context of the recording device. Its calls go into the device's call list under the
/// context's name.
class RecordingContext : public IContext
{
public:
    RecordingContext(RecordingDevice& owner, std::string contextName);

    const std::string& getName() const { return name; }

    void beginScope(StringView name) override;
    void endScope() override;
    void setRenderTargets(RenderTargetHandle target, DepthStencilTargetHandle depthTarget) override;
    void setViewport(float x, float y, float width, float height) override;
    void clearRenderTarget(const float color[4]) override;
    void clearDepth(float depth) override;
    void setDepthStencilState(DepthStencilStateHandle state) override;
    void setBlendState(BlendStateHandle state, uint32_t sampleMask) override;
    void setRasterizerState(RasterizerStateHandle state) override;
    void setEffect(EffectHandle effect) override;
    void setInputLayout(InputLayoutHandle layout) override;
    void setVertexBuffers(const VertexBufferHandle* buffers, uint32_t count, const uint32_t* strides,
                          const uint32_t* offsets) override;
    void setIndexBuffer(IndexBufferHandle buffer, uint32_t indexSize, uint32_t offset) override;
    void setConstantBuffer(ConstantBufferBindingHandle binding, BufferHandle buffer, size_t offset,
                           size_t size) override;
    void setTexture(TextureBindingHandle binding, TextureHandle texture) override;
    void setTextureByName(StringView name, uint32_t slot, TextureHandle texture) override;
    void setSamplerState(SamplerStateBindingHandle binding, SamplerStateHandle sampler) override;
    void setSamplerStateByName(StringView name, uint32_t slot, SamplerStateHandle sampler) override;
    void setVariableInt(VariableBindingHandle binding, int value) override;
    void setVariableFloat(VariableBindingHandle binding, float value) override;
    void setMatrix(StringView name, const float matrix[16]) override;
    void setVector4(StringView name, const float vector[4]) override;
    void draw(uint32_t primitiveType, uint32_t startVertex, uint32_t vertexCount) override;
    void drawIndexed(uint32_t primitiveType, uint32_t startIndex, uint32_t indexCount, int32_t baseVertex) override;
    void copyToBuffer(BufferHandle buffer, int x, int y, int width, int height, uint32_t attachment) override;
    void* map(BufferHandle buffer, uint32_t mode, uint32_t* rowPitch) override;
    void unmap(BufferHandle buffer) override;
    void resetState() override;

private:
    RecordingDevice& device;
    std::string name;
};

/// A graphics device for unit tests. It draws nothing: it hands out fresh handles, keeps what each
/// object was made with, records every call with its arguments in order, and can be told to fail
/// chosen calls. Buffers get real memory, so a test can read what the module wrote through map,
/// and every unmap keeps a snapshot of the bytes. Safe to call from several threads at once.
///
/// Argument text: handles print as "#N", NoHandle as "NoHandle", InvalidHandle as
/// "InvalidHandle"; strings in double quotes; data pointers as "data" or "null"; arrays in braces.
class RecordingDevice : public IGraphicsDevice,
                        public IBuffers,
                        public ITextures,
                        public IRenderTargets,
                        public IEffects
{
public:
    RecordingDevice();
    ~RecordingDevice() override;

    // --- Test controls ---------------------------------------------------------------------

    /// The value getDeviceType returns (2 by default). getStatistics is the one call not recorded:
    /// it is the tests' own view of the device.
    void setDeviceType(int type);
    /// The value getMaxTextureSize returns (16384 by default); like getStatistics, not recorded.
    void setMaxTextureSize(int size);
    /// The value isSoftwareRasterizer returns (false by default); not recorded.
    void setSoftwareRasterizer(bool software);

    /// Makes a call fail: loads and lookups named `operation` return `result`, `map` returns null.
    /// `occurrence` 0 fails every matching call, n fails only the n-th (counted from 1, from now).
    /// With `argumentsContain`, only calls whose argument text contains it match (e.g. a binding name).
    void failCall(const std::string& operation, Failure result = Failure::InvalidHandle, int occurrence = 0,
                  const std::string& argumentsContain = {});
    /// Forgets every failCall rule and the failFallibleCall setting.
    void clearFailures();
    /// Makes the n-th call that can fail (a load, a lookup or a map, counted from 1 from now,
    /// whatever its operation) fail as failCall would; 0 fails none. For sweeps that fail every
    /// call of a session in turn.
    void failFallibleCall(uint64_t n, Failure result = Failure::InvalidHandle);
    /// Calls that could fail, counted since the last failFallibleCall (or since construction).
    uint64_t fallibleCalls() const;
    /// The name of the call failFallibleCall made fail; empty while none did.
    std::string failedCall() const;

    /// A further context, e.g. the one a frame record carries; owned by the device.
    RecordingContext& createContext(const std::string& name);
    /// The immediate context, named "immediate".
    RecordingContext& immediateContext() { return *immediate; }

    // --- What happened ---------------------------------------------------------------------

    /// Every call so far, in order.
    std::vector<RecordedCall> calls() const;
    /// The calls named `name`, in order.
    std::vector<RecordedCall> callsNamed(const std::string& name) const;
    /// The calls whose name is one of `names`, in order.
    std::vector<RecordedCall> callsNamed(const std::vector<std::string>& names) const;
    /// The text ("name(arguments)") of every call, optionally only of the calls named in `names`.
    std::vector<std::string> callTexts(const std::vector<std::string>& names = {}) const;
    /// The text of every call made on the named context.
    std::vector<std::string> contextCallTexts(const std::string& context) const;
    /// How many calls named `name` were made.
    size_t count(const std::string& name) const;
    /// Forgets the calls recorded so far (objects, failures and misuses stay).
    void clearCalls();

    /// Faults of the caller: releasing a handle that is unknown, of another kind or already
    /// released; using a released handle; unbalanced scopes, maps or resource uploads.
    std::vector<std::string> misuses() const;
    /// Scopes opened and not closed, on every context.
    int openScopes() const;

    /// A copy of what the device knows about `handle`; a default object when it never handed it out.
    DeviceObject object(Handle handle) const;
    /// True when the device handed out `handle` and it is still live.
    bool isLive(Handle handle) const;
    /// Objects handed out and not released yet, of every kind.
    size_t liveObjectCount() const;
    /// The live handles of one kind, in creation order.
    std::vector<Handle> liveHandles(DeviceObjectKind kind) const;
    /// Every handle of one kind ever handed out, in creation order.
    std::vector<Handle> handles(DeviceObjectKind kind) const;
    /// The bytes of a buffer at each unmap, in order.
    std::vector<std::vector<uint8_t>> snapshots(BufferHandle buffer) const;
    /// Fills a buffer's memory (e.g. a read-back buffer before the module maps it) and the row
    /// pitch that map will report. The buffer takes the size of `bytes`.
    void setBufferContents(BufferHandle buffer, std::vector<uint8_t> bytes, uint32_t rowPitch = 0);

    /// The (effect, name) a binding handle was looked up with; empty when unknown.
    std::string bindingName(Handle binding) const;

    /// "#N", "NoHandle" or "InvalidHandle": how handles appear in argument text.
    static std::string handleText(Handle handle);

    // --- IGraphicsDevice ---------------------------------------------------------------------
    int getDeviceType() const override;
    int getMaxTextureSize() const override;
    bool isSoftwareRasterizer() const override;
    IContext* getImmediateContext() override;
    IBuffers* getBuffers() override;
    ITextures* getTextures() override;
    IRenderTargets* getRenderTargets() override;
    IEffects* getEffects() override;
    void beginResourceUpload() override;
    void endResourceUpload() override;
    DeviceStatistics getStatistics() const override;

    // --- IBuffers ------------------------------------------------------------------------------
    VertexBufferHandle loadVertexBuffer(const void* vertices, uint32_t vertexCount,
                                        const VertexFormat& format) override;
    void releaseVertexBuffer(VertexBufferHandle buffer) override;
    IndexBufferHandle loadIndexBuffer(const void* indices, uint32_t indexCount, uint32_t indexSize) override;
    void releaseIndexBuffer(IndexBufferHandle buffer) override;
    VertexFormatHandle loadVertexFormat(const VertexElement* elements, uint32_t elementCount) override;
    void releaseVertexFormat(VertexFormatHandle format) override;
    InputLayoutHandle loadInputLayout(const VertexFormat* formats, uint32_t formatCount, EffectHandle effect) override;
    InputLayoutHandle loadInputLayoutFromFormats(const VertexFormatHandle* formats, uint32_t formatCount,
                                                 EffectHandle effect) override;
    void releaseInputLayout(InputLayoutHandle layout) override;
    BufferHandle loadBuffer(const void* data, size_t size, uint32_t usage, uint32_t access, uint32_t binding,
                            uint32_t stride) override;
    void releaseBuffer(BufferHandle buffer) override;

    // --- ITextures -----------------------------------------------------------------------------
    TextureHandle loadTexture(const void* texels, int width, int height, Format format, uint32_t flags) override;
    void releaseTexture(TextureHandle texture) override;
    SamplerStateHandle loadSamplerState(const SamplerStateDescription& description) override;
    void releaseSamplerState(SamplerStateHandle sampler) override;
    void generateMipmaps(TextureHandle texture) override;
    /// Recorded as "updateTexture(#texture, level)"; fails (false) like a load under failCall.
    /// Level 0's texels replace the texture's bytes.
    bool updateTexture(TextureHandle texture, int level, const void* texels) override;
    void setDebugName(TextureHandle texture, StringView name) override;

    // --- IRenderTargets ------------------------------------------------------------------------
    RenderTargetHandle createRenderTarget(TextureHandle texture) override;
    RenderTargetHandle createRenderTargets(const TextureHandle* textures, uint32_t count) override;
    void releaseRenderTarget(RenderTargetHandle target) override;
    DepthStencilTargetHandle createDepthStencilTarget(RenderTargetHandle target) override;
    void releaseDepthStencilTarget(DepthStencilTargetHandle target) override;
    DepthStencilStateHandle loadDepthStencilState(const DepthStencilStateDescription& description) override;
    void releaseDepthStencilState(DepthStencilStateHandle state) override;
    RasterizerStateHandle loadRasterizerState(const RasterizerStateDescription& description) override;
    void releaseRasterizerState(RasterizerStateHandle state) override;
    BlendStateHandle loadBlendState(const BlendStateDescription& description) override;
    void releaseBlendState(BlendStateHandle state) override;

    // --- IEffects ------------------------------------------------------------------------------
    EffectHandle loadEffect(StringView vertexShaderFile, StringView pixelShaderFile,
                            const PreprocessorDefinitions& definitions, uint32_t flags) override;
    void releaseEffect(EffectHandle effect) override;
    VariableBindingHandle getVariableBinding(EffectHandle effect, StringView name) override;
    ConstantBufferBindingHandle getConstantBufferBinding(EffectHandle effect, StringView name) override;
    TextureBindingHandle getTextureBinding(EffectHandle effect, StringView name, uint32_t slot) override;
    SamplerStateBindingHandle getSamplerStateBinding(EffectHandle effect, StringView name, uint32_t slot) override;

private:
    friend class RecordingContext;

    struct FailRule
    {
        std::string operation;
        Failure result = Failure::InvalidHandle;
        int occurrence = 0;
        std::string argumentsContain;
        int matched = 0;
    };

    // Every private helper below expects `lock` to be held.
    void record(const std::string& name, std::string arguments, Handle result = NoHandle,
                const std::string& context = {}) const;
    bool shouldFail(const std::string& name, const std::string& arguments, Handle& failedResult);
    Handle create(const std::string& name, std::string arguments, DeviceObject object);
    void release(const std::string& name, Handle handle, DeviceObjectKind kind);
    void checkUse(const std::string& name, Handle handle);
    Handle lookUpBinding(const std::string& name, EffectHandle effect, StringView bindingName, std::string arguments);
    DeviceObject* find(Handle handle);
    const DeviceObject* find(Handle handle) const;

    mutable std::mutex lock;
    int deviceType = 2;
    int maxTextureSize = 16384;
    bool softwareRasterizer = false;
    Handle nextHandle = 1;
    mutable std::vector<RecordedCall> callList; // getDeviceType is const and recorded too
    std::map<Handle, DeviceObject> objects;
    std::map<std::tuple<std::string, Handle, std::string>, Handle> bindings;
    std::map<Handle, std::string> bindingNames;
    std::vector<FailRule> failRules;
    uint64_t fallibleCallCount = 0;
    uint64_t failFallibleAt = 0;
    Failure failFallibleResult = Failure::InvalidHandle;
    std::string failedFallibleCall;
    std::vector<std::string> misuseList;
    std::map<std::thread::id, int> uploadDepth;
    std::map<std::string, int> scopeDepth;
    std::unique_ptr<RecordingContext> immediate;
    std::vector<std::unique_ptr<RecordingContext>> contexts; ///< created by createContext
};
} // namespace Varn::Testing
