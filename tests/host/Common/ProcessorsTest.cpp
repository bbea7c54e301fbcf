// The processors the host counts: those of the affinity mask, not the machine's, for the loader
// threads of --threads 0 and for the software rasterizer's threads.
#include <Common/Processors.h>
#include <Loading/LoaderPool.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>

using namespace Varn::Host;

namespace
{
TEST(Processors, TheAffinityMaskSetsTheCountAndTheLoaderThreadsOfZero)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
    EXPECT_EQ(Processors::usable(), unsigned(CPU_COUNT(&mask)));
    // A thread held to the first processor of the mask (as a process under taskset -c would be).
    int first = 0;
    while (!CPU_ISSET(first, &mask))
        ++first;
    unsigned seen = 0, loaders = 0;
    std::thread held([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (pthread_setaffinity_np(pthread_self(), sizeof(one), &one) != 0)
            return;
        seen = Processors::usable();
        LoaderPool pool(0);
        loaders = pool.getThreadCount();
    });
    held.join();
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(loaders, 1u);
}

TEST(Processors, TheRasterizerThreadsFollowTheMaskUnlessTheEnvironmentSetsThem)
{
    const char* before = std::getenv("LP_NUM_THREADS");
    const std::string kept = before ? before : "";
    unsetenv("LP_NUM_THREADS");
    Processors::limitRasterizerThreads();
    ASSERT_NE(std::getenv("LP_NUM_THREADS"), nullptr);
    EXPECT_EQ(std::string(std::getenv("LP_NUM_THREADS")), std::to_string(Processors::usable()));
    setenv("LP_NUM_THREADS", "3", 1);
    Processors::limitRasterizerThreads();
    EXPECT_EQ(std::string(std::getenv("LP_NUM_THREADS")), "3");
    if (before)
        setenv("LP_NUM_THREADS", kept.c_str(), 1);
    else
        unsetenv("LP_NUM_THREADS");
}
} // namespace
