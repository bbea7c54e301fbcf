#pragma once

#include <cstdint>

namespace Varn::Host
{
/// The memory of this process as the system counts it.
class ProcessMemory
{
public:
    /// The most resident memory the process has held so far (VmHWM), bytes; 0 when unknown.
    static uint64_t peakResidentBytes();
};
} // namespace Varn::Host
