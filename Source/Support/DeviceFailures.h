#pragma once

#include <Varn/Foundation/Log.h>
#include <Varn/Rendering/GraphicsDevice.h>

namespace Varn
{
/// Reports, on the subsystem's log, a device object the device did not make: an error naming
/// what the object was for. Every object the module asks the device for passes here, so that a
/// device failure is never silent. Returns whether the handle names an object.
bool reportUnmade(const Log& log, Handle handle, const char* what);

/// The handle, after reportUnmade.
template <typename HandleType> HandleType made(const Log& log, HandleType handle, const char* what)
{
    reportUnmade(log, handle, what);
    return handle;
}

/// Reports, as a warning, a binding the effect does not have: what would be bound there is not.
/// Returns whether the binding names one.
bool reportUnbound(const Log& log, Handle binding, const char* name);

/// The binding, after reportUnbound.
template <typename HandleType> HandleType bound(const Log& log, HandleType binding, const char* name)
{
    reportUnbound(log, binding, name);
    return binding;
}

/// Maps a parameter block's buffer for a whole write (write-discard). A buffer the device never
/// made is not mapped (its failure was reported when it was not made); a map the device refuses
/// is reported. Null in both cases: the block is not written, and drawing goes on.
void* mapForWriting(IContext& context, BufferHandle buffer, const Log& log, const char* what);
} // namespace Varn
