/*
 * Implements a graphics device that renders nothing and instead keeps a table of the handles it
 * gives out, so that wrong use by the caller becomes a text in a fault list. Load, create and
 * lookup calls go through create, which may fail on purpose; release calls go through release, and
 * calls that take a handle as an argument mostly go through use. The state they share is guarded
 * by one mutex that is not recursive: the public methods take it, and the private helpers run with
 * it held and must not take it again. A fault is recorded and the call goes on or returns; nothing
 * throws or aborts. Texture bindings are also remembered, so that a draw can find one whose
 * texture was released after it was set.
 */
#include "CheckingDevice.h"

#include <cstring>
#include <functional>
#include <thread>

namespace Varn::Fuzzing
{
namespace
{
// Turns the calling thread's id into an integer that can key uploadDepth. A thread gets the same
// key on each call, so its begin and end calls meet in one counter.
uint64_t threadKey()
{
    return std::hash<std::thread::id>()(std::this_thread::get_id());
}

// Kinds are stored as plain integers because BindingKind lies just past the enum's own values.
constexpr uint32_t kindOf(DeviceObjectKind kind)
{
    return static_cast<uint32_t>(kind);
}

std::string handleText(Handle handle)
{
    return "#" + std::to_string(handle);
}
} // namespace

CheckingDevice::CheckingDevice() = default;

// Entries of released objects are kept until this call, which is what lets release tell a second
// release from an unknown handle. A live buffer that is still mapped keeps its mapped flag and
// goes on counting in openBrackets.
void CheckingDevice::reset()
{
    std::lock_guard<std::mutex> guard(lock);
    for (auto position = objects.begin(); position != objects.end();) {
        // The iterator moves on in one branch and is replaced by the result of erase in the other;
        // advancing it after an erase would use an invalid iterator.
        if (position->second.live)
            ++position;
        else
            position = objects.erase(position);
    }
    failPeriod = 0;
    fallibleCalls = 0;
    uploadDepth.clear();
    scopeDepth = 0;
    currentEffect = NoHandle;
    boundTextures.clear();
    faultList.clear();
}

// The count restarts with the period, so the first failure comes exactly `period` fallible calls
// after this one, whatever ran before.
void CheckingDevice::failEvery(uint32_t period)
{
    std::lock_guard<std::mutex> guard(lock);
    failPeriod = period;
    fallibleCalls = 0;
}

std::vector<std::string> CheckingDevice::faults() const
{
    std::lock_guard<std::mutex> guard(lock);
    return faultList;
}

// Bindings are left out because the interface has no call to release them one by one; they end
// with their effect, and counting them would make a caller that released everything appear to
// leak.
size_t CheckingDevice::liveObjects() const
{
    std::lock_guard<std::mutex> guard(lock);
    size_t live = 0;
    for (const auto& [handle, object] : objects)
        live += object.live && object.kind != BindingKind ? 1 : 0;
    return live;
}

// Adds up three kinds of open work. No depth ever drops below zero, so a surplus end on one thread
// cannot cancel a missing end on another.
int CheckingDevice::openBrackets() const
{
    std::lock_guard<std::mutex> guard(lock);
    int open = scopeDepth;
    for (const auto& [thread, depth] : uploadDepth)
        open += depth;
    for (const auto& [handle, object] : objects)
        open += object.mapped ? 1 : 0;
    return open;
}

// Keeps the first 64 texts and drops later ones, so a fault repeated in a loop cannot grow the
// list without bound and the earliest cause stays in it.
void CheckingDevice::fault(std::string text)
{
    if (faultList.size() < 64)
        faultList.push_back(std::move(text));
}

// Counts the call and decides whether it fails; `failed` is written only when the result is true.
// With a period of 3, calls 1 and 2 succeed, call 3 gives 3 / 3 = 1, which is odd, so
// InvalidHandle, and call 6 gives 2, so NoHandle. Callers thus meet both forms of a failed handle.
bool CheckingDevice::fails(Handle& failed)
{
    ++fallibleCalls;
    if (failPeriod == 0 || fallibleCalls % failPeriod != 0)
        return false;
    failed = (fallibleCalls / failPeriod) % 2 ? InvalidHandle : NoHandle;
    return true;
}

// Each successful load, creation or lookup ends here. A planned failure returns before a handle is
// taken or an entry made, so a failed call leaves nothing to release.
Handle CheckingDevice::create(uint32_t kind, size_t bytes, Handle effect)
{
    Handle failed = InvalidHandle;
    if (fails(failed))
        return failed;
    const Handle handle = nextHandle++;
    Object& object = objects[handle];
    object.kind = kind;
    object.effect = effect;
    // One byte at least, so that a map of an empty buffer has memory to point at. The bytes are
    // made when the buffer is loaded with data or first mapped: most buffers (the depth
    // read-backs of a terrain that draws no depth pass) never are, and zeroing a megabyte per
    // terrain was a fuzz input's largest cost.
    if (kind == kindOf(DeviceObjectKind::Buffer))
        object.size = bytes ? bytes : 1;
    return handle;
}

// Accepts a handle that HandleIsValid rejects without a fault, so a caller may release the result
// of a failed load. The checks run from unknown handle to wrong kind, already released and still
// mapped, and the first that matches is the one reported. After a fault the object is unchanged: a
// buffer released while mapped stays live and still counts in liveObjects.
void CheckingDevice::release(const char* operation, Handle handle, uint32_t kind)
{
    if (!HandleIsValid(handle))
        return;
    auto found = objects.find(handle);
    if (found == objects.end()) {
        fault(std::string(operation) + ": unknown handle " + handleText(handle));
    } else if (found->second.kind != kind) {
        fault(std::string(operation) + ": " + handleText(handle) + " is of another kind");
    } else if (!found->second.live) {
        fault(std::string(operation) + ": " + handleText(handle) + " released twice");
    } else if (found->second.mapped) {
        fault(std::string(operation) + ": " + handleText(handle) + " released while mapped");
    } else {
        // The entry is marked dead rather than erased, so that later uses and releases of the
        // handle can still be recognised.
        found->second.live = false;
        found->second.memory = {};
        // An effect takes its bindings with it.
        if (kind == kindOf(DeviceObjectKind::Effect)) {
            // Bindings record the effect they came from, and this scan of the whole table finds
            // them. Without it, setting a variable through a binding of a released effect would
            // pass as correct.
            for (auto& [other, object] : objects) {
                if (object.kind == BindingKind && object.effect == handle)
                    object.live = false;
            }
        }
    }
}

// Only notes the fault and returns nothing, so callers carry on: a load given a dead effect still
// returns a new handle. Callers pass false for `mayBeNone` where the operation makes no sense
// without an object.
void CheckingDevice::use(const char* operation, Handle handle, uint32_t kind, bool mayBeNone)
{
    if (!HandleIsValid(handle)) {
        if (!mayBeNone)
            fault(std::string(operation) + ": no object given");
        return;
    }
    auto found = objects.find(handle);
    if (found == objects.end() || found->second.kind != kind || !found->second.live)
        fault(std::string(operation) + ": " + handleText(handle) + " is not a live object of its kind");
}

// Depth is counted for each thread, so brackets may nest and threads may upload at the same time
// without closing each other's brackets.
void CheckingDevice::beginResourceUpload()
{
    std::lock_guard<std::mutex> guard(lock);
    ++uploadDepth[threadKey()];
}

void CheckingDevice::endResourceUpload()
{
    std::lock_guard<std::mutex> guard(lock);
    // Indexing the map creates a zero entry for a thread that never began an upload, so its first
    // end call reads 0 and is reported.
    int& depth = uploadDepth[threadKey()];
    if (depth == 0)
        fault("endResourceUpload without beginResourceUpload");
    else
        --depth;
}

DeviceStatistics CheckingDevice::getStatistics() const
{
    std::lock_guard<std::mutex> guard(lock);
    DeviceStatistics statistics;
    for (const auto& [handle, object] : objects) {
        // BindingKind equals DeviceObjectKind::Count, so this test also keeps the index within the
        // device's own kinds.
        if (object.live && object.kind < BindingKind)
            ++statistics.liveObjects[object.kind];
    }
    return statistics;
}

// --- Objects ---------------------------------------------------------------------------------

VertexBufferHandle CheckingDevice::loadVertexBuffer(const void*, uint32_t, const VertexFormat&)
{
    std::lock_guard<std::mutex> guard(lock);
    return create(kindOf(DeviceObjectKind::VertexBuffer));
}

void CheckingDevice::releaseVertexBuffer(VertexBufferHandle buffer)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseVertexBuffer", buffer, kindOf(DeviceObjectKind::VertexBuffer));
}

IndexBufferHandle CheckingDevice::loadIndexBuffer(const void*, uint32_t, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    return create(kindOf(DeviceObjectKind::IndexBuffer));
}

void CheckingDevice::releaseIndexBuffer(IndexBufferHandle buffer)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseIndexBuffer", buffer, kindOf(DeviceObjectKind::IndexBuffer));
}

VertexFormatHandle CheckingDevice::loadVertexFormat(const VertexElement*, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    return create(kindOf(DeviceObjectKind::VertexFormat));
}

void CheckingDevice::releaseVertexFormat(VertexFormatHandle format)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseVertexFormat", format, kindOf(DeviceObjectKind::VertexFormat));
}

// Checks the effect alone; the vertex formats come as plain descriptions, not handles, so the
// table has nothing to compare them with.
InputLayoutHandle CheckingDevice::loadInputLayout(const VertexFormat*, uint32_t, EffectHandle effect)
{
    std::lock_guard<std::mutex> guard(lock);
    use("loadInputLayout", effect, kindOf(DeviceObjectKind::Effect));
    return create(kindOf(DeviceObjectKind::InputLayout));
}

InputLayoutHandle CheckingDevice::loadInputLayoutFromFormats(const VertexFormatHandle* formats, uint32_t count,
                                                             EffectHandle effect)
{
    std::lock_guard<std::mutex> guard(lock);
    // A null array skips the loop whatever `count` says, and an entry that holds no handle passes,
    // because `mayBeNone` is true by default.
    for (uint32_t i = 0; formats && i < count; ++i)
        use("loadInputLayoutFromFormats", formats[i], kindOf(DeviceObjectKind::VertexFormat));
    use("loadInputLayoutFromFormats", effect, kindOf(DeviceObjectKind::Effect));
    return create(kindOf(DeviceObjectKind::InputLayout));
}

void CheckingDevice::releaseInputLayout(InputLayoutHandle layout)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseInputLayout", layout, kindOf(DeviceObjectKind::InputLayout));
}

// The given bytes are copied, so the caller's data need not outlive the call and a later map shows
// them. Without data, or with size 0, no memory is made here and map fills it in.
BufferHandle CheckingDevice::loadBuffer(const void* data, size_t size, uint32_t, uint32_t, uint32_t, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    const Handle handle = create(kindOf(DeviceObjectKind::Buffer), size);
    // The handle is tested first because indexing `objects` with a failed handle would insert an
    // entry for an object that was never created.
    if (HandleIsValid(handle) && data && size) {
        Object& object = objects[handle];
        object.memory.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    return handle;
}

void CheckingDevice::releaseBuffer(BufferHandle buffer)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseBuffer", buffer, kindOf(DeviceObjectKind::Buffer));
}

// A width or height of zero or less is noted as a fault, yet a texture is still handed out, so the
// caller's later calls are checked as usual.
TextureHandle CheckingDevice::loadTexture(const void*, int width, int height, Format, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    if (width <= 0 || height <= 0)
        fault("loadTexture: size " + std::to_string(width) + " x " + std::to_string(height));
    return create(kindOf(DeviceObjectKind::Texture));
}

void CheckingDevice::releaseTexture(TextureHandle texture)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseTexture", texture, kindOf(DeviceObjectKind::Texture));
}

SamplerStateHandle CheckingDevice::loadSamplerState(const SamplerStateDescription&)
{
    std::lock_guard<std::mutex> guard(lock);
    return create(kindOf(DeviceObjectKind::SamplerState));
}

void CheckingDevice::releaseSamplerState(SamplerStateHandle sampler)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseSamplerState", sampler, kindOf(DeviceObjectKind::SamplerState));
}

void CheckingDevice::generateMipmaps(TextureHandle texture)
{
    std::lock_guard<std::mutex> guard(lock);
    use("generateMipmaps", texture, kindOf(DeviceObjectKind::Texture), false);
}

void CheckingDevice::setDebugName(TextureHandle texture, StringView)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setDebugName", texture, kindOf(DeviceObjectKind::Texture));
}

// The texture must be live at this moment, but the target keeps no link to it, so the two may be
// released in either order.
RenderTargetHandle CheckingDevice::createRenderTarget(TextureHandle texture)
{
    std::lock_guard<std::mutex> guard(lock);
    use("createRenderTarget", texture, kindOf(DeviceObjectKind::Texture), false);
    return create(kindOf(DeviceObjectKind::RenderTarget));
}

// One target handle covers the whole set of textures. Each entry must name a live texture; an
// empty slot is a fault here.
RenderTargetHandle CheckingDevice::createRenderTargets(const TextureHandle* textures, uint32_t count)
{
    std::lock_guard<std::mutex> guard(lock);
    for (uint32_t i = 0; textures && i < count; ++i)
        use("createRenderTargets", textures[i], kindOf(DeviceObjectKind::Texture), false);
    return create(kindOf(DeviceObjectKind::RenderTarget));
}

void CheckingDevice::releaseRenderTarget(RenderTargetHandle target)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseRenderTarget", target, kindOf(DeviceObjectKind::RenderTarget));
}

// Takes a render target, not a texture, so the render target has to be created first and still be
// live.
DepthStencilTargetHandle CheckingDevice::createDepthStencilTarget(RenderTargetHandle target)
{
    std::lock_guard<std::mutex> guard(lock);
    use("createDepthStencilTarget", target, kindOf(DeviceObjectKind::RenderTarget), false);
    return create(kindOf(DeviceObjectKind::DepthStencilTarget));
}

void CheckingDevice::releaseDepthStencilTarget(DepthStencilTargetHandle target)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseDepthStencilTarget", target, kindOf(DeviceObjectKind::DepthStencilTarget));
}

DepthStencilStateHandle CheckingDevice::loadDepthStencilState(const DepthStencilStateDescription&)
{
    std::lock_guard<std::mutex> guard(lock);
    return create(kindOf(DeviceObjectKind::DepthStencilState));
}

void CheckingDevice::releaseDepthStencilState(DepthStencilStateHandle state)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseDepthStencilState", state, kindOf(DeviceObjectKind::DepthStencilState));
}

RasterizerStateHandle CheckingDevice::loadRasterizerState(const RasterizerStateDescription&)
{
    std::lock_guard<std::mutex> guard(lock);
    return create(kindOf(DeviceObjectKind::RasterizerState));
}

void CheckingDevice::releaseRasterizerState(RasterizerStateHandle state)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseRasterizerState", state, kindOf(DeviceObjectKind::RasterizerState));
}

BlendStateHandle CheckingDevice::loadBlendState(const BlendStateDescription&)
{
    std::lock_guard<std::mutex> guard(lock);
    return create(kindOf(DeviceObjectKind::BlendState));
}

void CheckingDevice::releaseBlendState(BlendStateHandle state)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseBlendState", state, kindOf(DeviceObjectKind::BlendState));
}

EffectHandle CheckingDevice::loadEffect(StringView, StringView, const PreprocessorDefinitions&, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    return create(kindOf(DeviceObjectKind::Effect));
}

void CheckingDevice::releaseEffect(EffectHandle effect)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseEffect", effect, kindOf(DeviceObjectKind::Effect));
}

// The name is not looked at: asking twice for the same name gives two different handles. The
// effect is stored with the binding so that releaseEffect can end it and checkDraw can tell whose
// it is.
VariableBindingHandle CheckingDevice::getVariableBinding(EffectHandle effect, StringView)
{
    std::lock_guard<std::mutex> guard(lock);
    use("getVariableBinding", effect, kindOf(DeviceObjectKind::Effect), false);
    return create(BindingKind, 0, effect);
}

// The four lookups share BindingKind, so use checks that a handle is a live binding, not which
// lookup it came from.
ConstantBufferBindingHandle CheckingDevice::getConstantBufferBinding(EffectHandle effect, StringView)
{
    std::lock_guard<std::mutex> guard(lock);
    use("getConstantBufferBinding", effect, kindOf(DeviceObjectKind::Effect), false);
    return create(BindingKind, 0, effect);
}

TextureBindingHandle CheckingDevice::getTextureBinding(EffectHandle effect, StringView, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    use("getTextureBinding", effect, kindOf(DeviceObjectKind::Effect), false);
    return create(BindingKind, 0, effect);
}

SamplerStateBindingHandle CheckingDevice::getSamplerStateBinding(EffectHandle effect, StringView, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    use("getSamplerStateBinding", effect, kindOf(DeviceObjectKind::Effect), false);
    return create(BindingKind, 0, effect);
}

// --- Drawing ---------------------------------------------------------------------------------

void CheckingDevice::beginScope(StringView)
{
    std::lock_guard<std::mutex> guard(lock);
    ++scopeDepth;
}

// Scopes have a single depth for all threads, unlike uploads. At zero the depth is left alone, so
// one surplus end gives one fault and the scopes that follow still balance.
void CheckingDevice::endScope()
{
    std::lock_guard<std::mutex> guard(lock);
    if (scopeDepth == 0)
        fault("endScope without beginScope");
    else
        --scopeDepth;
}

// Either target may be none, for example in a pass that writes depth alone.
void CheckingDevice::setRenderTargets(RenderTargetHandle target, DepthStencilTargetHandle depthTarget)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setRenderTargets", target, kindOf(DeviceObjectKind::RenderTarget));
    use("setRenderTargets", depthTarget, kindOf(DeviceObjectKind::DepthStencilTarget));
}

void CheckingDevice::clearRenderTarget(const float*) {}

void CheckingDevice::setDepthStencilState(DepthStencilStateHandle state)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setDepthStencilState", state, kindOf(DeviceObjectKind::DepthStencilState));
}

void CheckingDevice::setBlendState(BlendStateHandle state, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setBlendState", state, kindOf(DeviceObjectKind::BlendState));
}

void CheckingDevice::setRasterizerState(RasterizerStateHandle state)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setRasterizerState", state, kindOf(DeviceObjectKind::RasterizerState));
}

// The effect becomes current even when a fault was noted. It decides which entries of
// boundTextures checkDraw looks at, so it must be set before the draw that relies on it.
void CheckingDevice::setEffect(EffectHandle effect)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setEffect", effect, kindOf(DeviceObjectKind::Effect));
    currentEffect = effect;
}

void CheckingDevice::setInputLayout(InputLayoutHandle layout)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setInputLayout", layout, kindOf(DeviceObjectKind::InputLayout));
}

void CheckingDevice::setVertexBuffers(const VertexBufferHandle* buffers, uint32_t count, const uint32_t*,
                                      const uint32_t*)
{
    std::lock_guard<std::mutex> guard(lock);
    for (uint32_t i = 0; buffers && i < count; ++i)
        use("setVertexBuffers", buffers[i], kindOf(DeviceObjectKind::VertexBuffer));
}

void CheckingDevice::setIndexBuffer(IndexBufferHandle buffer, uint32_t, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setIndexBuffer", buffer, kindOf(DeviceObjectKind::IndexBuffer));
}

void CheckingDevice::setConstantBuffer(ConstantBufferBindingHandle binding, BufferHandle buffer, size_t, size_t)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setConstantBuffer", binding, BindingKind);
    use("setConstantBuffer", buffer, kindOf(DeviceObjectKind::Buffer));
}

// Nothing is reported when a bound texture is released, since the caller may still replace it
// before the next draw. The binding is stored for checkDraw, and it survives a switch to another
// effect and back.
void CheckingDevice::setTexture(TextureBindingHandle binding, TextureHandle texture)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setTexture", binding, BindingKind);
    use("setTexture", texture, kindOf(DeviceObjectKind::Texture));
    // Storing a texture handle that is none overwrites the earlier one, which is how a caller
    // unbinds a texture before releasing it.
    if (HandleIsValid(binding))
        boundTextures[binding] = texture;
}

// Suppose binding 5 of effect 4 was set to texture 7 and 7 was then released: a draw with effect 4
// current is a fault, while a draw with another effect is not. Setting binding 5 to a live texture
// or to none ends the fault.
void CheckingDevice::checkDraw(const char* operation)
{
    for (const auto& [binding, texture] : boundTextures) {
        if (!HandleIsValid(texture))
            continue;
        // Bindings of other effects are passed over, because a stale texture there does not take
        // part in this draw.
        auto owner = objects.find(binding);
        if (owner == objects.end() || owner->second.effect != currentEffect)
            continue;
        auto found = objects.find(texture);
        if (found == objects.end() || !found->second.live)
            fault(std::string(operation) + ": the effect's binding " + handleText(binding) + " still names texture " +
                  handleText(texture) + ", which is gone");
    }
}

void CheckingDevice::draw(uint32_t, uint32_t, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    checkDraw("draw");
}

void CheckingDevice::drawIndexed(uint32_t, uint32_t, uint32_t, int32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    checkDraw("drawIndexed");
}

// Checks the texture but does not remember it: there is no binding handle to store it under, so
// checkDraw does not see textures set by name.
void CheckingDevice::setTextureByName(StringView, uint32_t, TextureHandle texture)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setTextureByName", texture, kindOf(DeviceObjectKind::Texture));
}

void CheckingDevice::setSamplerState(SamplerStateBindingHandle binding, SamplerStateHandle sampler)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setSamplerState", binding, BindingKind);
    use("setSamplerState", sampler, kindOf(DeviceObjectKind::SamplerState));
}

void CheckingDevice::setSamplerStateByName(StringView, uint32_t, SamplerStateHandle sampler)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setSamplerStateByName", sampler, kindOf(DeviceObjectKind::SamplerState));
}

void CheckingDevice::setVariableInt(VariableBindingHandle binding, int)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setVariableInt", binding, BindingKind);
}

void CheckingDevice::setVariableFloat(VariableBindingHandle binding, float)
{
    std::lock_guard<std::mutex> guard(lock);
    use("setVariableFloat", binding, BindingKind);
}

// The buffer is required here, and it need not be unmapped at the time.
void CheckingDevice::copyToBuffer(BufferHandle buffer, int, int, int, int, uint32_t)
{
    std::lock_guard<std::mutex> guard(lock);
    use("copyToBuffer", buffer, kindOf(DeviceObjectKind::Buffer), false);
}

// Misuse is tested before the planned failure, so a wrong call returns null with a fault and does
// not advance the failure count, while a planned failure returns null without a fault. In both
// cases the mapped state is unchanged and no unmap is owed for the call.
void* CheckingDevice::map(BufferHandle buffer, uint32_t, uint32_t* rowPitch)
{
    std::lock_guard<std::mutex> guard(lock);
    auto found = objects.find(buffer);
    if (!HandleIsValid(buffer) || found == objects.end() || found->second.kind != kindOf(DeviceObjectKind::Buffer) ||
        !found->second.live) {
        fault("map: " + handleText(buffer) + " is not a live buffer");
        return nullptr;
    }
    if (found->second.mapped) {
        fault("map: " + handleText(buffer) + " is mapped already");
        return nullptr;
    }
    Handle failed = InvalidHandle;
    if (fails(failed))
        return nullptr;
    if (rowPitch)
        *rowPitch = 0;
    found->second.mapped = true;
    // Runs on the first map of a buffer loaded without data. Since `size` is at least 1, the
    // vector is not empty afterwards and the pointer is not null; later maps find the bytes
    // written before.
    if (found->second.memory.empty())
        found->second.memory.assign(found->second.size, 0);
    return found->second.memory.data();
}

// A call after a failed map is a fault, because that map never set the flag. The bytes stay in
// place, so the next map returns the same contents.
void CheckingDevice::unmap(BufferHandle buffer)
{
    std::lock_guard<std::mutex> guard(lock);
    auto found = objects.find(buffer);
    if (found == objects.end() || !found->second.mapped)
        fault("unmap: " + handleText(buffer) + " is not mapped");
    else
        found->second.mapped = false;
}
} // namespace Varn::Fuzzing
