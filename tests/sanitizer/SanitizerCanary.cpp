// Commits one fault of the kind named by its argument, so that the test suite can check that a
// sanitizer build turns each report into a failed test rather than a line in a log.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
void* volatile leaked = nullptr;

int overflow()
{
    volatile int index = 4;
    int* values = new int[4]();
    int value = values[index];
    delete[] values;
    return value;
}

int undefinedShift()
{
    volatile int shift = 40;
    return 1 << shift;
}

__attribute__((noinline)) void leakOneBlock()
{
    leaked = std::malloc(64);
    leaked = nullptr;
}

__attribute__((noinline)) void clearStack()
{
    volatile char scratch[8192];
    for (size_t i = 0; i < sizeof(scratch); ++i)
        scratch[i] = 0;
}

// The leak checker scans registers and stack conservatively: a single lost block can still look
// reachable through a stale copy of its address. Many blocks, and a cleared stack, make sure that
// some of them are reported.
int leak()
{
    for (int i = 0; i < 64; ++i)
        leakOneBlock();
    clearStack();
    return 0;
}

int race()
{
    static int shared = 0;
    std::thread writer([] {
        for (int i = 0; i < 1000; ++i)
            ++shared;
    });
    for (int i = 0; i < 1000; ++i)
        ++shared;
    writer.join();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const char* fault = argc > 1 ? argv[1] : "";
    int result = 0;
    if (!std::strcmp(fault, "overflow"))
        result = overflow();
    else if (!std::strcmp(fault, "undefined"))
        result = undefinedShift();
    else if (!std::strcmp(fault, "leak"))
        result = leak();
    else if (!std::strcmp(fault, "race"))
        result = race();
    std::printf("canary finished: %d\n", result);
    return 0;
}
