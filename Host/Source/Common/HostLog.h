#pragma once

#include <Varn/Foundation/Log.h>

namespace Varn::Host
{
/// The host's own log ("Host"): loader failures and the host's progress notes.
extern const Log logHost;
} // namespace Varn::Host
