#pragma once

#include <Varn/Foundation/StringView.h>
#include <Varn/Rendering/GraphicsDevice.h>

namespace Varn
{
/// A named profiling scope on a drawing context, open for the life of the object: every exit path
/// of a frame step closes what it opened, an exception from a host callback included.
class ProfileScope
{
public:
    ProfileScope(IContext& scopeContext, StringView name) : context(&scopeContext) { scopeContext.beginScope(name); }
    ~ProfileScope() { close(); }

    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

    /// Closes the scope before the object goes; later calls do nothing.
    void close()
    {
        if (context) {
            context->endScope();
            context = nullptr;
        }
    }

private:
    IContext* context;
};
} // namespace Varn
