#include "HostLog.h"

namespace Varn::Host
{
const Log logHost("Host");
} // namespace Varn::Host
