#include "ProcessMemory.h"

#include <fstream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sstream>
#include <string>

namespace Varn::Host
{
uint64_t ProcessMemory::peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            uint64_t kibibytes = 0;
            fields >> kibibytes;
            return kibibytes * 1024;
        }
    }
    return 0;
}

void ProcessMemory::limitAllocatorArenas()
{
#if defined(__GLIBC__)
    // Two arenas: measured on `levels` over a 16384 x 16384 raster read by 15 loader threads and
    // 15 cell threads, the peak falls by about 50 MiB and the time does not grow.
    mallopt(M_ARENA_MAX, 2);
#endif
}
} // namespace Varn::Host
