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

    /// Holds the C library's allocator to a few arenas for the whole process. Without it every
    /// thread that allocates gets an arena of its own and keeps what it frees there: the loader
    /// threads and the threads that read a large raster's cells each keep tens of MiB of freed
    /// read buffers and decoded blocks, which the peak counts. Called first thing in main, before
    /// any thread starts; does nothing where the allocator has no such setting.
    static void limitAllocatorArenas();
};
} // namespace Varn::Host
