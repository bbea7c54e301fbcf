/*
 * Finds the process's peak resident memory by scanning the Linux status file line by line for its
 * VmHWM entry.
 */
#include "ProcessMemory.h"

#include <fstream>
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
            // The kernel's kB are units of 1024 bytes.
            return kibibytes * 1024;
        }
    }
    return 0;
}
} // namespace Varn::Host
