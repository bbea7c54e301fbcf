#include "Processors.h"

#include <algorithm>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <thread>

namespace Varn::Host
{
unsigned Processors::usable()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0)
            return unsigned(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

void Processors::limitRasterizerThreads()
{
    // An explicit setting, also 0 (rasterize on the calling thread), is the user's.
    if (std::getenv("LP_NUM_THREADS") != nullptr)
        return;
    setenv("LP_NUM_THREADS", std::to_string(usable()).c_str(), 0);
}
} // namespace Varn::Host
