#pragma once

namespace Varn::Host
{
/// The processors this process may run on.
class Processors
{
public:
    /// The processors of the process's affinity mask (sched_getaffinity): a container or a
    /// `taskset` that grants 2 of 16 processors gets 2, where the machine's count would start 16
    /// threads to share them. The machine's count where the mask cannot be read; at least 1.
    static unsigned usable();

    /// Sets the software rasterizer's thread count (LP_NUM_THREADS) to the usable processors
    /// unless the environment already sets it: the driver otherwise counts every processor of
    /// the machine. Called first thing in main, before any OpenGL context exists.
    static void limitRasterizerThreads();
};
} // namespace Varn::Host
