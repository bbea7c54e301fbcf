/*
 * Imitates a graphics device and its contexts without drawing: calls are written down as text,
 * loads hand out numbered handles, and what was loaded is kept for a test to look at. Loads go
 * through create, releases through release and binding look-ups through lookUpBinding, which share
 * one call list. Faults of the caller go to a separate misuse list and do not stop the run. The
 * contexts write into the lists of their device, so calls from several threads end up in one
 * order. One mutex guards this state; it is not recursive, so the internal helpers expect it held
 * and never take it.
 */
#include "support/RecordingDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace Varn::Testing
{
namespace
{
// Six significant digits are kept: 0.1f widened to double prints as 0.1, and 1234567 as
// 1.23457e+06. Values that differ only beyond the sixth digit give the same call text.
std::string numberText(double value)
{
    // The longest %g text of a finite double, such as -1.79769e+308, has 13 characters, so it fits
    // with room to spare.
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%g", value);
    return buffer;
}

// Callers cast a size_t to uint64_t first: on a platform where the two are distinct types, the
// bare call would be ambiguous among these overloads.
std::string numberText(uint64_t value)
{
    return std::to_string(value);
}
// The signed overload keeps the minus sign, for example of a negative base vertex in drawIndexed.
std::string numberText(int32_t value)
{
    return std::to_string(value);
}
std::string numberText(uint32_t value)
{
    return std::to_string(value);
}

// The quotes keep an empty name visible in the call text. Quotes inside the text are not escaped.
std::string quoted(StringView text)
{
    return "\"" + std::string(text) + "\"";
}

// Only the presence of data goes into the text, because an address would change from run to run
// and spoil comparisons. The bytes are kept in the DeviceObject.
std::string dataText(const void* data)
{
    return data ? "data" : "null";
}

// The separator depends on the text so far and not on the part's position, so the first part must
// not be empty. The helpers here keep to that: an empty list prints as {} and an empty name as two
// quotes.
std::string join(std::initializer_list<std::string> parts)
{
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += ", ";
        text += part;
    }
    return text;
}

// Null and empty stay apart: a null pointer gives null whatever the count, while a count of 0
// gives {}. The print argument turns one element into text, so the handles 3 and 4 give {#3, #4}.
template <typename Value, typename Print> std::string listText(const Value* values, uint32_t count, Print print)
{
    if (!values)
        return "null";
    std::string text = "{";
    for (uint32_t i = 0; i < count; ++i) {
        if (i)
            text += ", ";
        text += print(values[i]);
    }
    return text + "}";
}

// Each float goes through the %g overload, so the colour 0, 0.5, 1, 1 reads {0, 0.5, 1, 1}.
std::string floatsText(const float* values, uint32_t count)
{
    return listText(values, count, [](float value) { return numberText(static_cast<double>(value)); });
}

std::string handlesText(const Handle* handles, uint32_t count)
{
    return listText(handles, count, [](Handle handle) { return RecordingDevice::handleText(handle); });
}

// An element prints as semantic, semantic index, format and offset, with enum values as plain
// numbers: semantic 0, index 1, format 2 and offset 12 give (0 1 2 12).
std::string vertexFormatText(const VertexFormat& format)
{
    std::string text = "{";
    for (uint32_t i = 0; i < format.count; ++i) {
        const VertexElement& element = format.elements[i];
        if (i)
            text += ", ";
        text += "(" + numberText(static_cast<uint32_t>(element.semantic)) + " " + numberText(element.semanticIndex) +
                " " + numberText(static_cast<uint32_t>(element.format)) + " " + numberText(element.offset) + ")";
    }
    return text + "}";
}

// The caller's order is kept, so the same definitions in another order give a different call text.
std::string definitionsText(const PreprocessorDefinitions& definitions)
{
    std::string text = "{";
    for (size_t i = 0; i < definitions.size(); ++i) {
        if (i)
            text += ", ";
        text += definitions[i].first + "=" + definitions[i].second;
    }
    return text + "}";
}

// The border colour is added after join as a nested list, so six numbers are followed by {r, g, b,
// a}. Reordering the fields changes the recorded text of loadSamplerState and what a failCall rule
// finds in it.
std::string samplerText(const SamplerStateDescription& d)
{
    return "{" +
           join({numberText(d.addressU), numberText(d.addressV), numberText(d.addressW), numberText(d.filter),
                 numberText(d.comparisonFunction), numberText(d.maxAnisotropy)}) +
           ", " + floatsText(d.borderColor, 4) + "}";
}

// The text carries no field names, so a reader has to count positions: the second number is the
// cull mode, the fifth to seventh are the depth biases and the eighth is the scissor flag.
std::string rasterizerText(const RasterizerStateDescription& d)
{
    return "{" +
           join({numberText(uint32_t(d.wireframe)), numberText(d.cullMode),
                 numberText(uint32_t(d.frontCounterClockwise)), numberText(uint32_t(d.depthClipEnable)),
                 numberText(double(d.depthBias)), numberText(double(d.depthBiasClamp)),
                 numberText(double(d.slopeScaledDepthBias)), numberText(uint32_t(d.scissorEnable)),
                 numberText(uint32_t(d.conservativeDepth))}) +
           "}";
}

std::string depthStencilText(const DepthStencilStateDescription& d)
{
    return "{" +
           join({numberText(uint32_t(d.depthEnable)), numberText(uint32_t(d.depthWriteEnable)),
                 numberText(d.comparisonFunction)}) +
           "}";
}

// The alpha fields are printed even when alphaSeparate is 0, so the text has nine numbers for any
// description and positions do not shift.
std::string blendText(const BlendStateDescription& d)
{
    return "{" +
           join({numberText(uint32_t(d.enable)), numberText(uint32_t(d.sourceBlend)),
                 numberText(uint32_t(d.destinationBlend)), numberText(uint32_t(d.operation)),
                 numberText(uint32_t(d.alphaSeparate)), numberText(uint32_t(d.sourceBlendAlpha)),
                 numberText(uint32_t(d.destinationBlendAlpha)), numberText(uint32_t(d.operationAlpha)),
                 numberText(uint32_t(d.writeMask))}) +
           "}";
}

// These names serve the misuse messages of release. There is no default label, so a compiler that
// checks switches over enums can point out a kind added later. Count and values outside the enum
// end at the neutral word after the switch.
const char* kindName(DeviceObjectKind kind)
{
    switch (kind) {
    case DeviceObjectKind::Texture:
        return "texture";
    case DeviceObjectKind::VertexBuffer:
        return "vertex buffer";
    case DeviceObjectKind::IndexBuffer:
        return "index buffer";
    case DeviceObjectKind::Buffer:
        return "buffer";
    case DeviceObjectKind::VertexFormat:
        return "vertex format";
    case DeviceObjectKind::InputLayout:
        return "input layout";
    case DeviceObjectKind::Effect:
        return "effect";
    case DeviceObjectKind::SamplerState:
        return "sampler state";
    case DeviceObjectKind::RasterizerState:
        return "rasterizer state";
    case DeviceObjectKind::DepthStencilState:
        return "depth-stencil state";
    case DeviceObjectKind::BlendState:
        return "blend state";
    case DeviceObjectKind::RenderTarget:
        return "render target";
    case DeviceObjectKind::DepthStencilTarget:
        return "depth-stencil target";
    case DeviceObjectKind::Count:
        break;
    }
    return "object";
}

// Bytes a texture's initial texels take: whole 4 x 4 blocks for block formats.
size_t textureBytes(int width, int height, Format format)
{
    // An unknown format or a size that is not positive gives 0, so a caller that copies this many
    // bytes reads nothing from the texels it was given.
    const FormatInfo* info = findFormat(format);
    if (!info || width <= 0 || height <= 0)
        return 0;
    // Rounding up gives a partly covered block its full size: 5 x 5 texels take 2 x 2 blocks,
    // which is 64 bytes at 16 per block.
    if (info->blockCompressed)
        return size_t((width + 3) / 4) * size_t((height + 3) / 4) * 16;
    return size_t(width) * size_t(height) * info->bytesPerTexel;
}

// A write-discard map hands out memory filled with this byte, so that a block the module did
// not write whole shows in the snapshot.
constexpr uint8_t DiscardedByte = 0xCD;
} // namespace

// --- RecordingDevice -------------------------------------------------------------------------

RecordingDevice::RecordingDevice() : immediate(std::make_unique<RecordingContext>(*this, "immediate")) {}

RecordingDevice::~RecordingDevice() = default;

// The two sentinels are spelled out so that a text shows which of them was passed; an ordinary
// handle 7 prints as #7. No shared state is read, so this may be called with or without the lock.
std::string RecordingDevice::handleText(Handle handle)
{
    if (handle == NoHandle)
        return "NoHandle";
    if (handle == InvalidHandle)
        return "InvalidHandle";
    return "#" + std::to_string(handle);
}

// This setter and the two after it take the same lock as the matching getters, so a test may
// change an answer while other threads use the device. The next query sees the new value.
void RecordingDevice::setDeviceType(int type)
{
    std::lock_guard<std::mutex> guard(lock);
    deviceType = type;
}

void RecordingDevice::setMaxTextureSize(int size)
{
    std::lock_guard<std::mutex> guard(lock);
    maxTextureSize = size;
}

void RecordingDevice::setSoftwareRasterizer(bool software)
{
    std::lock_guard<std::mutex> guard(lock);
    softwareRasterizer = software;
}

// Adds a rule to those already set. With operation loadBuffer, occurrence 2 and the argument text
// null, the second loadBuffer whose recorded arguments contain null fails, and later ones succeed
// again; occurrence 0 fails every match. Only operations that ask shouldFail can be failed: those
// that go through create or lookUpBinding, and updateTexture and map.
void RecordingDevice::failCall(const std::string& operation, Failure result, int occurrence,
                               const std::string& argumentsContain)
{
    std::lock_guard<std::mutex> guard(lock);
    // The trailing 0 is the rule's own match count, so calls made before the rule was added do not
    // count towards its occurrence.
    failRules.push_back(FailRule{operation, result, occurrence, argumentsContain, 0});
}

// Drops the rules and the numbered failure together. The count of fallible calls and the name of
// the last failed one stay as they are until failFallibleCall resets them.
void RecordingDevice::clearFailures()
{
    std::lock_guard<std::mutex> guard(lock);
    failRules.clear();
    failFallibleAt = 0;
}

// Numbers the fallible calls afresh from here, whatever their kind: n = 3 fails the third one from
// now. As the count is raised before it is compared, n = 0 matches no call and merely restarts the
// count.
void RecordingDevice::failFallibleCall(uint64_t n, Failure result)
{
    std::lock_guard<std::mutex> guard(lock);
    fallibleCallCount = 0;
    failFallibleAt = n;
    failFallibleResult = result;
    failedFallibleCall.clear();
}

// Counts since the last failFallibleCall, including calls that failed. A run with n = 0 thus tells
// how many values of n there are to try.
uint64_t RecordingDevice::fallibleCalls() const
{
    std::lock_guard<std::mutex> guard(lock);
    return fallibleCallCount;
}

// Stays empty until the call numbered by failFallibleCall is reached, which shows whether a run
// got that far. Failures caused by failCall rules are not noted here.
std::string RecordingDevice::failedCall() const
{
    std::lock_guard<std::mutex> guard(lock);
    return failedFallibleCall;
}

// Released objects remain in the map with their live flag cleared, so the size of the map would be
// too high. Bindings are kept elsewhere and do not count.
size_t RecordingDevice::liveObjectCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    size_t live = 0;
    for (const auto& [handle, object] : objects) {
        if (object.live)
            ++live;
    }
    return live;
}

// The context is held through a unique_ptr, so the returned reference stays valid when the vector
// grows. Scope depth and contextCallTexts go by name: two contexts with one name are treated as a
// single one.
RecordingContext& RecordingDevice::createContext(const std::string& name)
{
    std::lock_guard<std::mutex> guard(lock);
    contexts.push_back(std::make_unique<RecordingContext>(*this, name));
    return *contexts.back();
}

// Returns a copy, so a test can walk through it while other threads go on recording.
std::vector<RecordedCall> RecordingDevice::calls() const
{
    std::lock_guard<std::mutex> guard(lock);
    return callList;
}

// Takes no lock itself, since the overload it calls does and the mutex cannot be locked twice by
// one thread.
std::vector<RecordedCall> RecordingDevice::callsNamed(const std::string& name) const
{
    return callsNamed(std::vector<std::string>{name});
}

// The result follows the order of recording, not that of the names, so it also shows how calls of
// different names interleave. An empty list of names finds nothing, unlike in callTexts.
std::vector<RecordedCall> RecordingDevice::callsNamed(const std::vector<std::string>& names) const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<RecordedCall> found;
    for (const RecordedCall& call : callList) {
        if (std::find(names.begin(), names.end(), call.name) != names.end())
            found.push_back(call);
    }
    return found;
}

// An empty list of names means no filter here and gives the text of every recorded call.
std::vector<std::string> RecordingDevice::callTexts(const std::vector<std::string>& names) const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> texts;
    for (const RecordedCall& call : callList) {
        if (names.empty() || std::find(names.begin(), names.end(), call.name) != names.end()) {
            texts.push_back(call.text());
        }
    }
    return texts;
}

// Picks out one context's calls by its name, which keeps the result stable when several threads
// record on contexts of their own and their calls interleave differently on each run.
std::vector<std::string> RecordingDevice::contextCallTexts(const std::string& context) const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> texts;
    for (const RecordedCall& call : callList) {
        if (call.context == context)
            texts.push_back(call.text());
    }
    return texts;
}

// The name has to match exactly: setTexture does not count setTextureByName.
size_t RecordingDevice::count(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(lock);
    return size_t(
        std::count_if(callList.begin(), callList.end(), [&](const RecordedCall& call) { return call.name == name; }));
}

// Only the call list is emptied. Objects, misuses, open scopes and the failure counts carry on, so
// a test can clear the setup calls and still have later releases checked.
void RecordingDevice::clearCalls()
{
    std::lock_guard<std::mutex> guard(lock);
    callList.clear();
}

// Misuses pile up for the life of the device, since clearCalls does not touch them; an empty list
// at the end covers the whole run.
std::vector<std::string> RecordingDevice::misuses() const
{
    std::lock_guard<std::mutex> guard(lock);
    return misuseList;
}

// The depth of a context never drops below 0, because endScope reports a surplus end instead of
// counting it. A surplus on one context therefore cannot hide an open scope on another.
int RecordingDevice::openScopes() const
{
    std::lock_guard<std::mutex> guard(lock);
    int open = 0;
    for (const auto& [context, depth] : scopeDepth)
        open += depth;
    return open;
}

// Gives a copy that stays usable after the lock is gone. A released object is still returned with
// its contents and live flag cleared; an unknown handle gives a default DeviceObject.
DeviceObject RecordingDevice::object(Handle handle) const
{
    std::lock_guard<std::mutex> guard(lock);
    const DeviceObject* found = find(handle);
    return found ? *found : DeviceObject();
}

// An unknown handle and a released one both give false, and so does a binding handle, as bindings
// are not objects.
bool RecordingDevice::isLive(Handle handle) const
{
    std::lock_guard<std::mutex> guard(lock);
    const DeviceObject* found = find(handle);
    return found && found->live;
}

// Leaves out released objects, so what it returns after a teardown is what was not given back.
std::vector<Handle> RecordingDevice::liveHandles(DeviceObjectKind kind) const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Handle> found;
    for (const auto& [handle, object] : objects) {
        if (object.kind == kind && object.live)
            found.push_back(handle);
    }
    return found;
}

// Includes released objects, so a test can still find and read something that was created and
// dropped in between.
std::vector<Handle> RecordingDevice::handles(DeviceObjectKind kind) const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Handle> found;
    for (const auto& [handle, object] : objects) {
        if (object.kind == kind)
            found.push_back(handle);
    }
    return found;
}

// Holds one copy of the whole buffer for each unmap, oldest first, and can still be read after the
// buffer was released. An unknown handle gives an empty list, as does a buffer that was never
// unmapped.
std::vector<std::vector<uint8_t>> RecordingDevice::snapshots(BufferHandle buffer) const
{
    std::lock_guard<std::mutex> guard(lock);
    const DeviceObject* found = find(buffer);
    return found ? found->snapshots : std::vector<std::vector<uint8_t>>();
}

// Lets a test decide what a later map reads, since copyToBuffer moves no pixels. Do not call it
// between map and unmap: the byte vector is replaced, and the pointer that map returned would no
// longer refer to the buffer's memory.
void RecordingDevice::setBufferContents(BufferHandle buffer, std::vector<uint8_t> bytes, uint32_t rowPitch)
{
    std::lock_guard<std::mutex> guard(lock);
    DeviceObject* found = find(buffer);
    if (!found || found->kind != DeviceObjectKind::Buffer) {
        misuseList.push_back("setBufferContents: " + handleText(buffer) + " is not a buffer");
        return;
    }
    // The size is taken before the vector is moved away; afterwards bytes could no longer be
    // relied on to tell it.
    found->size = bytes.size();
    found->bytes = std::move(bytes);
    found->rowPitch = rowPitch;
}

// Turns a binding handle from a recorded call back into its effect and name: the variable World of
// effect #3 gives #3 "World". An unknown handle gives an empty string.
std::string RecordingDevice::bindingName(Handle binding) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto found = bindingNames.find(binding);
    return found == bindingNames.end() ? std::string() : found->second;
}

// --- Internals (lock held) ---------------------------------------------------------------------

void RecordingDevice::record(const std::string& name, std::string arguments, Handle result,
                             const std::string& context) const
{
    // Recording runs on the thread that made the call, so the id stored here is the caller's. The
    // position in the list is the order in which the calls got the lock.
    callList.push_back(RecordedCall{name, std::move(arguments), result, context, std::this_thread::get_id()});
}

// Decides whether a fallible call fails, and counts it, so it must be asked exactly once per call.
// On true, failedResult holds the sentinel to return; on false it is left as it was.
bool RecordingDevice::shouldFail(const std::string& name, const std::string& arguments, Handle& failedResult)
{
    // The numbered failure comes first. When it hits, the rules below are not looked at and their
    // match counts do not advance.
    if (++fallibleCallCount == failFallibleAt) {
        failedResult = failFallibleResult == Failure::NoHandle ? NoHandle : InvalidHandle;
        failedFallibleCall = name;
        return true;
    }
    for (FailRule& rule : failRules) {
        if (rule.operation != name)
            continue;
        // The search runs over the recorded argument text, so a rule can name a handle as #5 or a
        // quoted shader file. An empty filter accepts any arguments.
        if (!rule.argumentsContain.empty() && arguments.find(rule.argumentsContain) == std::string::npos)
            continue;
        ++rule.matched;
        // With occurrence 2 the first match brings the count to 1 and passes, the second fails,
        // and the third passes again. The first rule that fails the call ends the search, so later
        // rules do not count that call.
        if (rule.occurrence == 0 || rule.occurrence == rule.matched) {
            failedResult = rule.result == Failure::NoHandle ? NoHandle : InvalidHandle;
            return true;
        }
    }
    return false;
}

// Common end of the load and create methods. A failure drops the object and returns the chosen
// sentinel, but the call is recorded either way, with the handle the caller receives.
Handle RecordingDevice::create(const std::string& name, std::string arguments, DeviceObject object)
{
    Handle result = InvalidHandle;
    if (!shouldFail(name, arguments, result)) {
        // Objects and bindings draw from the same counter and numbers are not reused, so a stale
        // handle cannot come to mean a newer object.
        result = nextHandle++;
        objects.emplace(result, std::move(object));
    }
    record(name, std::move(arguments), result);
    return result;
}

// Marks an object as released without erasing it, which is how a second release or a later use can
// be recognised.
void RecordingDevice::release(const std::string& name, Handle handle, DeviceObjectKind kind)
{
    // Recorded before the checks, so the call list shows each release, including those of
    // sentinels and those that end up as misuses.
    record(name, handleText(handle));
    // Releasing "no object" is harmless, as on a real device.
    if (!HandleIsValid(handle))
        return;
    DeviceObject* found = find(handle);
    if (!found) {
        misuseList.push_back(name + ": unknown handle " + handleText(handle));
    } else if (found->kind != kind) {
        // The kind is checked before the live flag, and a mismatch leaves the object live: passing
        // a texture to releaseBuffer is reported and does not release the texture.
        misuseList.push_back(name + ": " + handleText(handle) + " is a " + kindName(found->kind) + ", not a " +
                             kindName(kind));
    } else if (!found->live) {
        misuseList.push_back(name + ": " + handleText(handle) + " already released");
    } else {
        found->live = false;
    }
}

void RecordingDevice::checkUse(const std::string& name, Handle handle)
{
    // Handles the device never made (a host's own targets, invented values) pass: only a use after
    // release is certainly a fault.
    const DeviceObject* found = find(handle);
    // The use is only reported. The calling method goes on and records its call as usual.
    if (found && !found->live)
        misuseList.push_back(name + ": " + handleText(handle) + " used after release");
}

Handle RecordingDevice::lookUpBinding(const std::string& name, EffectHandle effect, StringView bindingName,
                                      std::string arguments)
{
    // A released effect is reported here and then also fails the look-up below, while an unknown
    // one just gives InvalidHandle.
    checkUse(name, effect);
    Handle result = InvalidHandle;
    const DeviceObject* effectObject = find(effect);
    bool effectUsable = effectObject && effectObject->kind == DeviceObjectKind::Effect && effectObject->live;
    // A binding of an effect that does not exist does not exist either, as on a real device.
    if (effectUsable && !shouldFail(name, arguments, result)) {
        // The name of the look-up method is part of the key, so one name asked for as a variable
        // and as a texture gives two bindings. Asking again in the same way returns the first
        // handle, as long as shouldFail lets the call through.
        auto key = std::make_tuple(name, effect, std::string(bindingName));
        auto found = bindings.find(key);
        if (found == bindings.end()) {
            found = bindings.emplace(key, nextHandle++).first;
            // The reverse entry is written once, together with the new binding, and is what
            // bindingName reads.
            bindingNames[found->second] = handleText(effect) + " " + quoted(bindingName);
        }
        result = found->second;
    }
    // The arguments are moved only now, because shouldFail above still had to search them.
    record(name, std::move(arguments), result);
    return result;
}

// Released objects are found as well, so a caller that needs a live one has to check the flag.
// Unknown handles, bindings among them, give null.
DeviceObject* RecordingDevice::find(Handle handle)
{
    auto found = objects.find(handle);
    return found == objects.end() ? nullptr : &found->second;
}

const DeviceObject* RecordingDevice::find(Handle handle) const
{
    auto found = objects.find(handle);
    return found == objects.end() ? nullptr : &found->second;
}

// --- IGraphicsDevice ---------------------------------------------------------------------------

int RecordingDevice::getMaxTextureSize() const
{
    // This query and isSoftwareRasterizer leave no trace in the call list, unlike getDeviceType.
    std::lock_guard<std::mutex> guard(lock);
    return maxTextureSize;
}

bool RecordingDevice::isSoftwareRasterizer() const
{
    std::lock_guard<std::mutex> guard(lock);
    return softwareRasterizer;
}

int RecordingDevice::getDeviceType() const
{
    std::lock_guard<std::mutex> guard(lock);
    // A const method can record because record is const as well.
    record("getDeviceType", {});
    return deviceType;
}

IContext* RecordingDevice::getImmediateContext()
{
    std::lock_guard<std::mutex> guard(lock);
    record("getImmediateContext", {});
    // The device keeps ownership; the pointer is good for as long as the device lives, and each
    // call returns the same context.
    return immediate.get();
}

IBuffers* RecordingDevice::getBuffers()
{
    std::lock_guard<std::mutex> guard(lock);
    record("getBuffers", {});
    // The device implements the buffer, texture, render target and effect interfaces itself, so
    // these getters return the same object under different types and their calls share one list
    // and one lock.
    return this;
}

ITextures* RecordingDevice::getTextures()
{
    std::lock_guard<std::mutex> guard(lock);
    record("getTextures", {});
    return this;
}

IRenderTargets* RecordingDevice::getRenderTargets()
{
    std::lock_guard<std::mutex> guard(lock);
    record("getRenderTargets", {});
    return this;
}

IEffects* RecordingDevice::getEffects()
{
    std::lock_guard<std::mutex> guard(lock);
    record("getEffects", {});
    return this;
}

void RecordingDevice::beginResourceUpload()
{
    std::lock_guard<std::mutex> guard(lock);
    record("beginResourceUpload", {});
    // Depth is kept per thread, so uploads on a loader thread do not balance those of another
    // thread.
    ++uploadDepth[std::this_thread::get_id()];
}

void RecordingDevice::endResourceUpload()
{
    std::lock_guard<std::mutex> guard(lock);
    record("endResourceUpload", {});
    // A thread that never began an upload gets a new entry of 0 here, which then counts as a
    // misuse. Ending on another thread than the one that began is caught in the same way.
    int& depth = uploadDepth[std::this_thread::get_id()];
    if (depth == 0) {
        misuseList.push_back("endResourceUpload without beginResourceUpload");
    } else {
        --depth;
    }
}

// Worked out from the objects on each request, so it cannot drift from them. Not recorded as a
// call.
DeviceStatistics RecordingDevice::getStatistics() const
{
    std::lock_guard<std::mutex> guard(lock);
    DeviceStatistics statistics;
    for (const auto& [handle, object] : objects) {
        if (!object.live)
            continue;
        ++statistics.liveObjects[static_cast<uint32_t>(object.kind)];
        if (object.kind == DeviceObjectKind::Texture) {
            // Counts width x height x getBpp for each live texture and adds nothing for further
            // mip levels.
            statistics.textureBytes += uint64_t(object.width) * uint64_t(object.height) * getBpp(object.format);
        }
    }
    return statistics;
}

// --- IBuffers ----------------------------------------------------------------------------------

VertexBufferHandle RecordingDevice::loadVertexBuffer(const void* vertices, uint32_t vertexCount,
                                                     const VertexFormat& format)
{
    std::lock_guard<std::mutex> guard(lock);
    DeviceObject object;
    object.kind = DeviceObjectKind::VertexBuffer;
    object.elementCount = vertexCount;
    object.vertexFormats.push_back(format);
    // The stride follows from the format: 3 vertices of a 12-byte format make a size of 36 bytes.
    object.stride = getSize(format);
    object.size = size_t(vertexCount) * object.stride;
    // Without initial data, bytes stays empty although size tells the full length, so a test must
    // look at bytes before reading them.
    if (vertices) {
        const auto* bytes = static_cast<const uint8_t*>(vertices);
        object.bytes.assign(bytes, bytes + object.size);
    }
    return create("loadVertexBuffer", join({dataText(vertices), numberText(vertexCount), vertexFormatText(format)}),
                  std::move(object));
}

void RecordingDevice::releaseVertexBuffer(VertexBufferHandle buffer)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseVertexBuffer", buffer, DeviceObjectKind::VertexBuffer);
}

IndexBufferHandle RecordingDevice::loadIndexBuffer(const void* indices, uint32_t indexCount, uint32_t indexSize)
{
    std::lock_guard<std::mutex> guard(lock);
    DeviceObject object;
    object.kind = DeviceObjectKind::IndexBuffer;
    object.elementCount = indexCount;
    object.indexSize = indexSize;
    object.size = size_t(indexCount) * indexSize;
    // As for vertex buffers, null indices leave bytes empty while size is still set: 6 indices of
    // 2 bytes give 12.
    if (indices) {
        const auto* bytes = static_cast<const uint8_t*>(indices);
        object.bytes.assign(bytes, bytes + object.size);
    }
    return create("loadIndexBuffer", join({dataText(indices), numberText(indexCount), numberText(indexSize)}),
                  std::move(object));
}

void RecordingDevice::releaseIndexBuffer(IndexBufferHandle buffer)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseIndexBuffer", buffer, DeviceObjectKind::IndexBuffer);
}

VertexFormatHandle RecordingDevice::loadVertexFormat(const VertexElement* elements, uint32_t elementCount)
{
    std::lock_guard<std::mutex> guard(lock);
    DeviceObject object;
    object.kind = DeviceObjectKind::VertexFormat;
    object.elementCount = elementCount;
    VertexFormat format;
    // Null elements leave the default format, but the count as passed still goes into the object
    // and the call text.
    if (elements)
        format = VertexFormat(elements, elementCount);
    object.vertexFormats.push_back(format);
    return create("loadVertexFormat", join({vertexFormatText(format), numberText(elementCount)}), std::move(object));
}

void RecordingDevice::releaseVertexFormat(VertexFormatHandle format)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseVertexFormat", format, DeviceObjectKind::VertexFormat);
}

InputLayoutHandle RecordingDevice::loadInputLayout(const VertexFormat* formats, uint32_t formatCount,
                                                   EffectHandle effect)
{
    std::lock_guard<std::mutex> guard(lock);
    // A released effect is reported as a misuse, yet the layout is still made, so the rest of the
    // run can proceed.
    checkUse("loadInputLayout", effect);
    DeviceObject object;
    object.kind = DeviceObjectKind::InputLayout;
    object.elementCount = formatCount;
    object.effect = effect;
    if (formats)
        object.vertexFormats.assign(formats, formats + formatCount);
    // The formats appear in the text by content and not by address, so equal formats from
    // different places give equal texts.
    std::string arguments = listText(formats, formatCount, vertexFormatText);
    return create("loadInputLayout", join({arguments, numberText(formatCount), handleText(effect)}), std::move(object));
}

InputLayoutHandle RecordingDevice::loadInputLayoutFromFormats(const VertexFormatHandle* formats, uint32_t formatCount,
                                                              EffectHandle effect)
{
    std::lock_guard<std::mutex> guard(lock);
    checkUse("loadInputLayoutFromFormats", effect);
    DeviceObject object;
    object.kind = DeviceObjectKind::InputLayout;
    object.elementCount = formatCount;
    object.effect = effect;
    // The null test in the loop condition keeps a null array with a count from being read; the
    // call text then says null.
    for (uint32_t i = 0; formats && i < formatCount; ++i) {
        checkUse("loadInputLayoutFromFormats", formats[i]);
        const DeviceObject* format = find(formats[i]);
        // An unknown handle or one without a format adds a default format, so entry i still
        // belongs to formats[i]. The format is copied, so releasing its handle later does not
        // change the layout.
        object.vertexFormats.push_back(format && !format->vertexFormats.empty() ? format->vertexFormats.front()
                                                                                : VertexFormat());
    }
    return create("loadInputLayoutFromFormats",
                  join({handlesText(formats, formatCount), numberText(formatCount), handleText(effect)}),
                  std::move(object));
}

void RecordingDevice::releaseInputLayout(InputLayoutHandle layout)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseInputLayout", layout, DeviceObjectKind::InputLayout);
}

BufferHandle RecordingDevice::loadBuffer(const void* data, size_t size, uint32_t usage, uint32_t access,
                                         uint32_t binding, uint32_t stride)
{
    std::lock_guard<std::mutex> guard(lock);
    DeviceObject object;
    object.kind = DeviceObjectKind::Buffer;
    object.size = size;
    object.usage = usage;
    object.access = access;
    object.binding = binding;
    object.stride = stride;
    // The memory is there from the start, filled with zeros, since map hands out a pointer into
    // it. This differs from vertex and index buffers, which stay empty without data.
    object.bytes.assign(size, 0);
    if (data)
        std::memcpy(object.bytes.data(), data, size);
    return create("loadBuffer",
                  join({dataText(data), numberText(uint64_t(size)), numberText(usage), numberText(access),
                        numberText(binding), numberText(stride)}),
                  std::move(object));
}

void RecordingDevice::releaseBuffer(BufferHandle buffer)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseBuffer", buffer, DeviceObjectKind::Buffer);
}

// --- ITextures ---------------------------------------------------------------------------------

TextureHandle RecordingDevice::loadTexture(const void* texels, int width, int height, Format format, uint32_t flags)
{
    std::lock_guard<std::mutex> guard(lock);
    std::string arguments = join(
        {dataText(texels), numberText(width), numberText(height), numberText(uint32_t(format)), numberText(flags)});
    // The fault is only noted. The texture is still created, and textureBytes gives it a size of
    // 0, so the copy below takes nothing from the texels.
    if (width <= 0 || height <= 0 || !findFormat(format)) {
        misuseList.push_back("loadTexture(" + arguments + "): no such texture can be made");
    }
    DeviceObject object;
    object.kind = DeviceObjectKind::Texture;
    object.width = width;
    object.height = height;
    object.format = format;
    object.flags = flags;
    object.size = textureBytes(width, height, format);
    if (texels) {
        const auto* bytes = static_cast<const uint8_t*>(texels);
        // The texels must be packed without row padding, as the length comes from width, height
        // and format alone.
        object.bytes.assign(bytes, bytes + object.size);
    }
    return create("loadTexture", std::move(arguments), std::move(object));
}

void RecordingDevice::releaseTexture(TextureHandle texture)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseTexture", texture, DeviceObjectKind::Texture);
}

SamplerStateHandle RecordingDevice::loadSamplerState(const SamplerStateDescription& description)
{
    std::lock_guard<std::mutex> guard(lock);
    DeviceObject object;
    object.kind = DeviceObjectKind::SamplerState;
    object.samplerState = description;
    // Equal descriptions are not merged: each load gives a new handle that needs its own release.
    // The same goes for the depth-stencil, rasterizer and blend states below.
    return create("loadSamplerState", samplerText(description), std::move(object));
}

void RecordingDevice::releaseSamplerState(SamplerStateHandle sampler)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseSamplerState", sampler, DeviceObjectKind::SamplerState);
}

void RecordingDevice::generateMipmaps(TextureHandle texture)
{
    std::lock_guard<std::mutex> guard(lock);
    checkUse("generateMipmaps", texture);
    // No texture has no chain to rebuild: asking for one is the caller's fault.
    if (!HandleIsValid(texture))
        misuseList.push_back("generateMipmaps: no texture given (" + handleText(texture) + ")");
    record("generateMipmaps", handleText(texture));
}

bool RecordingDevice::updateTexture(TextureHandle texture, int level, const void* texels)
{
    std::lock_guard<std::mutex> guard(lock);
    checkUse("updateTexture", texture);
    std::string arguments = join({handleText(texture), numberText(level)});
    Handle failed = NoHandle;
    // Asked before the arguments are checked, so even a call that turns out to be a misuse counts
    // as a fallible call.
    const bool fails = shouldFail("updateTexture", arguments, failed);
    record("updateTexture", std::move(arguments));
    DeviceObject* found = find(texture);
    // A bad call returns false like an injected failure, but only the bad call adds a misuse; an
    // injected failure leaves the texels as they were.
    if (!found || found->kind != DeviceObjectKind::Texture || !texels || level < 0) {
        misuseList.push_back("updateTexture: no texture level to write (" + handleText(texture) + ")");
        return false;
    }
    if (fails)
        return false;
    // Only the texels of level 0 are kept. Writing a higher level succeeds and is recorded, but
    // leaves bytes alone.
    if (level == 0) {
        const auto* bytes = static_cast<const uint8_t*>(texels);
        // The length comes from the size the texture was created with, so the caller must supply
        // the whole level: 4 x 4 texels of 4 bytes are 64 bytes.
        found->bytes.assign(bytes, bytes + textureBytes(found->width, found->height, found->format));
    }
    return true;
}

void RecordingDevice::setDebugName(TextureHandle texture, StringView name)
{
    std::lock_guard<std::mutex> guard(lock);
    checkUse("setDebugName", texture);
    // A handle the device did not make has nowhere to keep a name; the call is recorded all the
    // same.
    if (DeviceObject* found = find(texture))
        found->debugName = std::string(name);
    record("setDebugName", join({handleText(texture), quoted(name)}));
}

// --- IRenderTargets ----------------------------------------------------------------------------

RenderTargetHandle RecordingDevice::createRenderTarget(TextureHandle texture)
{
    std::lock_guard<std::mutex> guard(lock);
    checkUse("createRenderTarget", texture);
    DeviceObject object;
    object.kind = DeviceObjectKind::RenderTarget;
    // The target notes the texture's handle but does not keep it alive: the texture can be
    // released first without a misuse being reported.
    object.textures.push_back(texture);
    return create("createRenderTarget", handleText(texture), std::move(object));
}

RenderTargetHandle RecordingDevice::createRenderTargets(const TextureHandle* textures, uint32_t count)
{
    std::lock_guard<std::mutex> guard(lock);
    DeviceObject object;
    object.kind = DeviceObjectKind::RenderTarget;
    // A null array is skipped whatever the count says. Otherwise each texture is checked for
    // itself, so two released ones give two misuses.
    for (uint32_t i = 0; textures && i < count; ++i) {
        checkUse("createRenderTargets", textures[i]);
        object.textures.push_back(textures[i]);
    }
    return create("createRenderTargets", join({handlesText(textures, count), numberText(count)}), std::move(object));
}

void RecordingDevice::releaseRenderTarget(RenderTargetHandle target)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseRenderTarget", target, DeviceObjectKind::RenderTarget);
}

DepthStencilTargetHandle RecordingDevice::createDepthStencilTarget(RenderTargetHandle target)
{
    std::lock_guard<std::mutex> guard(lock);
    checkUse("createDepthStencilTarget", target);
    DeviceObject object;
    object.kind = DeviceObjectKind::DepthStencilTarget;
    // Only the link to the render target is kept, so a test can follow it from there to the
    // textures through object.
    object.renderTarget = target;
    return create("createDepthStencilTarget", handleText(target), std::move(object));
}

void RecordingDevice::releaseDepthStencilTarget(DepthStencilTargetHandle target)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseDepthStencilTarget", target, DeviceObjectKind::DepthStencilTarget);
}

DepthStencilStateHandle RecordingDevice::loadDepthStencilState(const DepthStencilStateDescription& description)
{
    std::lock_guard<std::mutex> guard(lock);
    DeviceObject object;
    object.kind = DeviceObjectKind::DepthStencilState;
    object.depthStencilState = description;
    return create("loadDepthStencilState", depthStencilText(description), std::move(object));
}

void RecordingDevice::releaseDepthStencilState(DepthStencilStateHandle state)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseDepthStencilState", state, DeviceObjectKind::DepthStencilState);
}

RasterizerStateHandle RecordingDevice::loadRasterizerState(const RasterizerStateDescription& description)
{
    std::lock_guard<std::mutex> guard(lock);
    DeviceObject object;
    object.kind = DeviceObjectKind::RasterizerState;
    object.rasterizerState = description;
    return create("loadRasterizerState", rasterizerText(description), std::move(object));
}

void RecordingDevice::releaseRasterizerState(RasterizerStateHandle state)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseRasterizerState", state, DeviceObjectKind::RasterizerState);
}

BlendStateHandle RecordingDevice::loadBlendState(const BlendStateDescription& description)
{
    std::lock_guard<std::mutex> guard(lock);
    DeviceObject object;
    object.kind = DeviceObjectKind::BlendState;
    object.blendState = description;
    return create("loadBlendState", blendText(description), std::move(object));
}

void RecordingDevice::releaseBlendState(BlendStateHandle state)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseBlendState", state, DeviceObjectKind::BlendState);
}

// --- IEffects ----------------------------------------------------------------------------------

EffectHandle RecordingDevice::loadEffect(StringView vertexShaderFile, StringView pixelShaderFile,
                                         const PreprocessorDefinitions& definitions, uint32_t flags)
{
    std::lock_guard<std::mutex> guard(lock);
    DeviceObject object;
    object.kind = DeviceObjectKind::Effect;
    // The shader files are kept by name and never opened, so a wrong path does not fail here; a
    // test has to compare the names or use failCall.
    object.vertexShader = std::string(vertexShaderFile);
    object.pixelShader = std::string(pixelShaderFile);
    object.definitions = definitions;
    object.flags = flags;
    return create(
        "loadEffect",
        join({quoted(vertexShaderFile), quoted(pixelShaderFile), definitionsText(definitions), numberText(flags)}),
        std::move(object));
}

void RecordingDevice::releaseEffect(EffectHandle effect)
{
    std::lock_guard<std::mutex> guard(lock);
    release("releaseEffect", effect, DeviceObjectKind::Effect);
}

VariableBindingHandle RecordingDevice::getVariableBinding(EffectHandle effect, StringView name)
{
    std::lock_guard<std::mutex> guard(lock);
    // The look-up does not know what the shader declares, so any name gets a binding unless the
    // effect is unusable or a failure was asked for.
    return lookUpBinding("getVariableBinding", effect, name, join({handleText(effect), quoted(name)}));
}

ConstantBufferBindingHandle RecordingDevice::getConstantBufferBinding(EffectHandle effect, StringView name)
{
    std::lock_guard<std::mutex> guard(lock);
    return lookUpBinding("getConstantBufferBinding", effect, name, join({handleText(effect), quoted(name)}));
}

TextureBindingHandle RecordingDevice::getTextureBinding(EffectHandle effect, StringView name, uint32_t slot)
{
    std::lock_guard<std::mutex> guard(lock);
    // The slot shows in the call text but is not part of the key: the same name with another slot
    // returns the same binding.
    return lookUpBinding("getTextureBinding", effect, name, join({handleText(effect), quoted(name), numberText(slot)}));
}

SamplerStateBindingHandle RecordingDevice::getSamplerStateBinding(EffectHandle effect, StringView name, uint32_t slot)
{
    std::lock_guard<std::mutex> guard(lock);
    return lookUpBinding("getSamplerStateBinding", effect, name,
                         join({handleText(effect), quoted(name), numberText(slot)}));
}

// --- RecordingContext --------------------------------------------------------------------------

RecordingContext::RecordingContext(RecordingDevice& owner, std::string contextName)
    : device(owner), name(std::move(contextName))
{
}

void RecordingContext::beginScope(StringView scope)
{
    std::lock_guard<std::mutex> guard(device.lock);
    // Depth is kept per context name and not per thread, so scopes must balance on the context
    // that opened them.
    ++device.scopeDepth[name];
    device.record("beginScope", quoted(scope), NoHandle, name);
}

void RecordingContext::endScope()
{
    std::lock_guard<std::mutex> guard(device.lock);
    // A context that never began a scope starts at 0 here, so its first endScope is reported and
    // the depth does not turn negative.
    int& depth = device.scopeDepth[name];
    if (depth == 0) {
        device.misuseList.push_back("endScope without beginScope on " + name);
    } else {
        --depth;
    }
    device.record("endScope", {}, NoHandle, name);
}

void RecordingContext::setRenderTargets(RenderTargetHandle target, DepthStencilTargetHandle depthTarget)
{
    std::lock_guard<std::mutex> guard(device.lock);
    // Both handles are checked, so one call can report two misuses. Sentinels pass, as checkUse
    // finds no object for them.
    device.checkUse("setRenderTargets", target);
    device.checkUse("setRenderTargets", depthTarget);
    device.record("setRenderTargets",
                  join({RecordingDevice::handleText(target), RecordingDevice::handleText(depthTarget)}), NoHandle,
                  name);
}

void RecordingContext::setViewport(float x, float y, float width, float height)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.record(
        "setViewport",
        join({numberText(double(x)), numberText(double(y)), numberText(double(width)), numberText(double(height))}),
        NoHandle, name);
}

void RecordingContext::clearRenderTarget(const float color[4])
{
    std::lock_guard<std::mutex> guard(device.lock);
    // Four floats are read from the pointer, so the caller must supply four; null prints as null.
    device.record("clearRenderTarget", floatsText(color, 4), NoHandle, name);
}

void RecordingContext::clearDepth(float depth)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.record("clearDepth", numberText(double(depth)), NoHandle, name);
}

void RecordingContext::setDepthStencilState(DepthStencilStateHandle state)
{
    std::lock_guard<std::mutex> guard(device.lock);
    // Only the moment of setting is checked. The context keeps no bound state, so a draw is
    // recorded without a look at what was set before it.
    device.checkUse("setDepthStencilState", state);
    device.record("setDepthStencilState", RecordingDevice::handleText(state), NoHandle, name);
}

void RecordingContext::setBlendState(BlendStateHandle state, uint32_t sampleMask)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.checkUse("setBlendState", state);
    device.record("setBlendState", join({RecordingDevice::handleText(state), numberText(sampleMask)}), NoHandle, name);
}

void RecordingContext::setRasterizerState(RasterizerStateHandle state)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.checkUse("setRasterizerState", state);
    device.record("setRasterizerState", RecordingDevice::handleText(state), NoHandle, name);
}

void RecordingContext::setEffect(EffectHandle effect)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.checkUse("setEffect", effect);
    device.record("setEffect", RecordingDevice::handleText(effect), NoHandle, name);
}

void RecordingContext::setInputLayout(InputLayoutHandle layout)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.checkUse("setInputLayout", layout);
    device.record("setInputLayout", RecordingDevice::handleText(layout), NoHandle, name);
}

void RecordingContext::setVertexBuffers(const VertexBufferHandle* buffers, uint32_t count, const uint32_t* strides,
                                        const uint32_t* offsets)
{
    std::lock_guard<std::mutex> guard(device.lock);
    // Each buffer is checked for itself; a null array is skipped and shows as null in the text.
    for (uint32_t i = 0; buffers && i < count; ++i)
        device.checkUse("setVertexBuffers", buffers[i]);
    // numberText is overloaded, so its bare name cannot be passed to listText; the lambda picks
    // the uint32_t version.
    auto number = [](uint32_t value) { return numberText(value); };
    device.record("setVertexBuffers",
                  join({handlesText(buffers, count), numberText(count), listText(strides, count, number),
                        listText(offsets, count, number)}),
                  NoHandle, name);
}

void RecordingContext::setIndexBuffer(IndexBufferHandle buffer, uint32_t indexSize, uint32_t offset)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.checkUse("setIndexBuffer", buffer);
    device.record("setIndexBuffer",
                  join({RecordingDevice::handleText(buffer), numberText(indexSize), numberText(offset)}), NoHandle,
                  name);
}

void RecordingContext::setConstantBuffer(ConstantBufferBindingHandle binding, BufferHandle buffer, size_t offset,
                                         size_t size)
{
    std::lock_guard<std::mutex> guard(device.lock);
    // Only the buffer is checked. Bindings have no release call, so there is no such state to test
    // for them.
    device.checkUse("setConstantBuffer", buffer);
    device.record("setConstantBuffer",
                  join({RecordingDevice::handleText(binding), RecordingDevice::handleText(buffer),
                        numberText(uint64_t(offset)), numberText(uint64_t(size))}),
                  NoHandle, name);
}

void RecordingContext::setTexture(TextureBindingHandle binding, TextureHandle texture)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.checkUse("setTexture", texture);
    device.record("setTexture", join({RecordingDevice::handleText(binding), RecordingDevice::handleText(texture)}),
                  NoHandle, name);
}

void RecordingContext::setTextureByName(StringView textureName, uint32_t slot, TextureHandle texture)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.checkUse("setTextureByName", texture);
    // Here the call text holds the name and slot themselves, while setTexture records a binding
    // handle that bindingName has to translate.
    device.record("setTextureByName",
                  join({quoted(textureName), numberText(slot), RecordingDevice::handleText(texture)}), NoHandle, name);
}

void RecordingContext::setSamplerState(SamplerStateBindingHandle binding, SamplerStateHandle sampler)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.checkUse("setSamplerState", sampler);
    device.record("setSamplerState", join({RecordingDevice::handleText(binding), RecordingDevice::handleText(sampler)}),
                  NoHandle, name);
}

void RecordingContext::setSamplerStateByName(StringView samplerName, uint32_t slot, SamplerStateHandle sampler)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.checkUse("setSamplerStateByName", sampler);
    device.record("setSamplerStateByName",
                  join({quoted(samplerName), numberText(slot), RecordingDevice::handleText(sampler)}), NoHandle, name);
}

void RecordingContext::setVariableInt(VariableBindingHandle binding, int value)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.record("setVariableInt", join({RecordingDevice::handleText(binding), numberText(value)}), NoHandle, name);
}

void RecordingContext::setVariableFloat(VariableBindingHandle binding, float value)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.record("setVariableFloat", join({RecordingDevice::handleText(binding), numberText(double(value))}), NoHandle,
                  name);
}

void RecordingContext::setMatrix(StringView matrixName, const float matrix[16])
{
    std::lock_guard<std::mutex> guard(device.lock);
    // The 16 floats are written in memory order, so a transposed matrix gives a different text.
    device.record("setMatrix", join({quoted(matrixName), floatsText(matrix, 16)}), NoHandle, name);
}

void RecordingContext::setVector4(StringView vectorName, const float vector[4])
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.record("setVector4", join({quoted(vectorName), floatsText(vector, 4)}), NoHandle, name);
}

void RecordingContext::draw(uint32_t primitiveType, uint32_t startVertex, uint32_t vertexCount)
{
    std::lock_guard<std::mutex> guard(device.lock);
    // Nothing is drawn and no range is checked against the buffers; the numbers are there for the
    // test to compare.
    device.record("draw", join({numberText(primitiveType), numberText(startVertex), numberText(vertexCount)}), NoHandle,
                  name);
}

void RecordingContext::drawIndexed(uint32_t primitiveType, uint32_t startIndex, uint32_t indexCount, int32_t baseVertex)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.record(
        "drawIndexed",
        join({numberText(primitiveType), numberText(startIndex), numberText(indexCount), numberText(baseVertex)}),
        NoHandle, name);
}

void RecordingContext::copyToBuffer(BufferHandle buffer, int x, int y, int width, int height, uint32_t attachment)
{
    std::lock_guard<std::mutex> guard(device.lock);
    device.checkUse("copyToBuffer", buffer);
    // No pixels are copied. A test that wants a read-back to see something puts it there with
    // setBufferContents.
    device.record("copyToBuffer",
                  join({RecordingDevice::handleText(buffer), numberText(x), numberText(y), numberText(width),
                        numberText(height), numberText(attachment)}),
                  NoHandle, name);
}

// Returns a pointer into the buffer's own byte vector that the caller uses after the lock is gone.
// It must not be used past unmap, and null is returned for a handle that is not a live buffer and
// for an injected failure.
void* RecordingContext::map(BufferHandle buffer, uint32_t mode, uint32_t* rowPitch)
{
    std::lock_guard<std::mutex> guard(device.lock);
    std::string arguments = join({RecordingDevice::handleText(buffer), numberText(mode), rowPitch ? "pitch" : "null"});
    device.checkUse("map", buffer);
    DeviceObject* object = device.find(buffer);
    Handle failed = NoHandle;
    void* memory = nullptr;
    // Such a call is a misuse and does not reach shouldFail, so it does not count as a fallible
    // call.
    if (!object || object->kind != DeviceObjectKind::Buffer || !object->live) {
        device.misuseList.push_back("map: " + RecordingDevice::handleText(buffer) + " is not a live buffer");
    } else if (!device.shouldFail("map", arguments, failed)) {
        // A second map is reported but still succeeds, and then needs a second unmap.
        if (object->mapCount != 0) {
            device.misuseList.push_back("map: " + RecordingDevice::handleText(buffer) + " is already mapped");
        }
        ++object->mapCount;
        // The old contents are overwritten only in this mode; with others the caller sees what the
        // buffer held before.
        if (mode == MapWriteDiscard)
            std::fill(object->bytes.begin(), object->bytes.end(), DiscardedByte);
        // The pitch is written only for a successful map. It is the value last given to
        // setBufferContents, if that was called.
        if (rowPitch)
            *rowPitch = object->rowPitch;
        // Never null for a successful map, even of an empty buffer.
        static uint8_t emptyBuffer[1];
        memory = object->bytes.empty() ? emptyBuffer : object->bytes.data();
    }
    device.record("map", std::move(arguments), NoHandle, name);
    return memory;
}

void RecordingContext::unmap(BufferHandle buffer)
{
    std::lock_guard<std::mutex> guard(device.lock);
    DeviceObject* object = device.find(buffer);
    // A failed map does not raise the count, so unmapping after it is reported here.
    if (!object || object->mapCount == 0) {
        device.misuseList.push_back("unmap: " + RecordingDevice::handleText(buffer) + " is not mapped");
    } else {
        --object->mapCount;
        // The copy is taken at unmap, when the caller has finished writing; later maps of the same
        // memory cannot change it. Maps made only for reading add a snapshot too.
        object->snapshots.push_back(object->bytes);
    }
    device.record("unmap", RecordingDevice::handleText(buffer), NoHandle, name);
}

void RecordingContext::resetState()
{
    std::lock_guard<std::mutex> guard(device.lock);
    // There is no bound state to reset, so the call is only recorded; open scopes stay open.
    device.record("resetState", {}, NoHandle, name);
}
} // namespace Varn::Testing
